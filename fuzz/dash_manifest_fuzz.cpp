// Reads arbitrary bytes as a DASH manifest, then lists and plans whatever was
// read, as the engine does with a fetched manifest. Only EngineError may
// escape the reader and planner; anything else (a crash, a sanitizer report,
// another exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dash/dash_manifest_reader.h"
#include "core/dash/dash_plan.h"
#include "core/dash/dash_segment_base_resolver.h"
#include "core/model/engine_error.h"
#include "core/util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    static const Url base = *Url::parse("https://fuzz.example/path/manifest.mpd");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DashMPD mpd;
    try {
        mpd = DashParser::parse(text, base);
    } catch (const EngineError&) {
        return 0;
    }
    try {
        DashParser::formats(mpd);
    } catch (const EngineError&) {
    }
    for (const Selection::Mode mode : {Selection::Mode::best, Selection::Mode::audioOnly}) {
        try {
            const SegmentPlan plan = DashParser::plan(mpd, Selection{mode, std::nullopt, std::nullopt}, base);
            // Every planned piece must be a fetchable URL.
            for (const PlannedSegment& segment : plan.allMedia()) {
                const std::optional<Url> url = Url::parse(segment.url.view());
                if (!url || url->toString() != segment.url) __builtin_trap();
                const std::string scheme = url->lowercasedScheme();
                if (scheme != "http" && scheme != "https") __builtin_trap();
            }
        } catch (const EngineError&) {
        }
    }
    try {
        DashSegmentBaseResolver::segmentBaseCandidates(mpd, base);
    } catch (const EngineError&) {
    }
    return 0;
}
