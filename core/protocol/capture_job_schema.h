#pragma once
// The capture-job rules of the command schema: the keys a "probe",
// "download" or "downloadLater" message carries at its top level (kind,
// page, source with its credentials and extra headers, quality selection,
// output choice, destination, queue and category), after the message's own
// allow-list and desktop-workspace gating have passed.

#include <nlohmann/json_fwd.hpp>

namespace tavro::CaptureJobSchema {

// Throws IPCSchemaError at the first broken rule; a failure of the output
// choice's decoding (JsonDecodeError) or of its check against the kind
// (EngineError unsupported) is passed on unchanged.
void check(const nlohmann::json& message);

// A destination object: "collision" required, "folder" and "filename"
// optional; paths "destination", "destination.collision", ...
void destination(const nlohmann::json* value);

}  // namespace tavro::CaptureJobSchema
