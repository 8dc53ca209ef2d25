// Reads arbitrary bytes as the stage state file read back from the support
// folder and as the extension's "manifest.json". A state that decodes must
// survive writing and reading back unchanged; neither reader may throw.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/update/browser_extension_stager.h"
#include "core/update/extension_stage_state.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto state = tavro::ExtensionStageState::decode(text)) {
        require(tavro::ExtensionStageState::decode(state->encode()) == state);
    }
    if (const auto version = tavro::BrowserExtensionStager::manifestVersion(text)) {
        require(text.find('{') != std::string_view::npos);
    }
    return 0;
}
