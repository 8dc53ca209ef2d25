// Feeds arbitrary text to the playlist reader and, when it yields a playlist,
// to track choice and the planner, which must answer or throw EngineError and
// never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/hls/hls_parser.h"
#include "core/model/engine_error.h"
#include "core/hls/segment_planner.h"
#include "core/hls/track_picker.h"

// Parses the input once, then follows one of two paths by the kind of playlist it gives: a master
// has its formats listed and its required playlists chosen, a media playlist is planned directly.
// An EngineError inside the loops ends just that attempt, while one from parsing or format listing
// ends the whole input. Other exceptions escape to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    // Built on the first input and reused after that.
    static const Url base = *Url::parse("https://fuzz.example/a/b/index.m3u8?q=1");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const HlsPlaylist playlist = HlsParser::parse(text, base);
        const Selection selections[] = {
            Selection{},
            Selection{Selection::Mode::height, 720, {}},
            Selection{Selection::Mode::heightLimit, 480, {}},
            Selection{Selection::Mode::audioOnly, {}, {}},
        };
        if (const auto* master = std::get_if<HlsMaster>(&playlist)) {
            const auto formats = TrackPicker::formats(*master);
            for (const auto& selection : selections) {
                // Caught per selection, so a refused 720 still lets 480 and audioOnly run.
                try {
                    SegmentPlanner::requiredPlaylists(*master, selection);
                } catch (const EngineError&) {
                }
            }
            // These ids derive from the input itself, so the fixed selections above cannot cover
            // them.
            for (const auto& format : formats) {
                try {
                    SegmentPlanner::requiredPlaylists(*master,
                                                      Selection{Selection::Mode::format, {}, format.id});
                } catch (const EngineError&) {
                }
            }
        } else {
            // An alternative other than HlsMedia would throw std::bad_variant_access, which no
            // handler here catches.
            const auto& media = std::get<HlsMedia>(playlist);
            for (const auto& selection : selections) {
                try {
                    SegmentPlanner::planHLS(std::nullopt, media, std::nullopt, selection, base);
                } catch (const EngineError&) {
                }
            }
        }
    } catch (const EngineError&) {
    }
    return 0;
}
