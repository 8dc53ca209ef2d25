#pragma once
// What the extractor program's error text means for a download: each known
// kind of trouble becomes its own EngineError case so the engine can tell a
// protected page from a sign-in wall or an outdated extractor.

#include <string>
#include <string_view>

#include "core/model/engine_error.h"

namespace tavro::PageExtractorErrors {

inline constexpr std::string_view missingHelpersMessage =
    "Extractor helpers are missing. Check the Tavro installation guide.";

// Classifies the tool's standard-error text. Cases that carry the text carry
// it exactly as given. Never fails.
EngineError map(std::string_view message);

// As map(), but a carried text is first stripped of credentials and secret
// URL parts, so it can be shown, stored in a row or logged. The class is
// decided on the text as the tool wrote it.
EngineError mapRedacted(std::string_view message);

}  // namespace tavro::PageExtractorErrors
