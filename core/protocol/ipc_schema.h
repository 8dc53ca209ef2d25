#pragma once
// The check both bridge programs run on every payload a browser hands them,
// before they connect to the application: a browser may use the ordinary
// commands but never the desktop workspace (named queues and categories,
// destinations, library review by job identifiers, folder rechecks, file-size
// queries). Everything else passes unchanged; the application's command
// schema checks the forwarded message in full.

#include <array>
#include <string_view>

namespace tavro::IPCSchema {

inline constexpr std::array<std::string_view, 4> desktopOnlyCommands{"listWorkspace", "editWorkspace",
                                                                     "recheckFolder", "fileSize"};

// Throws IPCProtocolError malformedJSON when the bytes are not one JSON object
// (parsed by the protocol's one reader, so a key written twice is refused
// here as it would be by the application), and
// IPCSchemaError::invalidField("desktopWorkspace") for every desktop-only
// request. Only the presence of keys counts, not their values.
void validateBrowserHostPayload(std::string_view payload);

}  // namespace tavro::IPCSchema
