// Reads arbitrary bytes as the extractor's JSON dump. Any answer must keep
// the probe's bounds; anything else must be one of the reader's declared
// failures.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/extract/extractor_dump.h"
#include "core/model/engine_error.h"
#include "core/util/json_fields.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view dump(reinterpret_cast<const char*>(data), size);
    try {
        const tavro::ProbeResult result = tavro::ExtractorDump::probeResult(dump);
        require(!result.formats.empty() && result.formats.size() <= 512);
        require(result.subtitles.size() <= 256);
        for (const auto& format : result.formats) require(format.kind == tavro::MediaKind::page);
        require(nlohmann::json(result).dump().size() <= 1024 * 1024 - 4096);
    } catch (const tavro::EngineError&) {
    } catch (const tavro::JsonDecodeError&) {
    }
    return 0;
}
