// The trim shortcut action against the bare ffmpeg command the issue names:
// `ffmpeg -ss S -to E -i SOURCE -c copy OUT` on one 10-minute 1080p file.
// Our side is shortcut_trim, the command-line action that `Tavro trim FILE
// --start S --end E --fast` runs: tool lookup, one ffprobe of the source,
// one ffmpeg run into a hidden temporary (with the clip's index moved to the
// front; ffmpeg's own progress report proves the clip holds media time), a
// no-replace move. Both are programs started the same
// way on the same file and disk, alternating over several pairs; each
// output is probed with ffprobe and must hold the clip's length (both cut
// from the same keyframe) and the source's two streams. Two lengths are
// raced, a short clip where the fixed costs show and a long one where the
// copying does.
// The source is made by ffmpeg once and kept under the bench's temporary
// folder (TMPDIR/tavro-trim-bench-source/source.mp4), so later runs reuse it.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_race.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 7;

struct Probed {
    double duration = 0;
    int streams = 0;
};

// Format duration and stream count as ffprobe reads them.
Probed probe(const fs::path& media, const fs::path& scratch) {
    const std::string text =
        tavro::bench::runMeasured({"ffprobe", "-v", "error", "-show_entries", "format=duration,nb_streams", "-of",
                                   "default=noprint_wrappers=1", media.string()},
                                  scratch)
            .output;
    Probed probed;
    const auto value = [&](const std::string& key) -> std::string {
        const auto at = text.find(key + "=");
        if (at == std::string::npos) throw std::runtime_error("ffprobe gave no " + key + " for " + media.string());
        const auto start = at + key.size() + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    probed.duration = std::stod(value("duration"));
    probed.streams = std::stoi(value("nb_streams"));
    return probed;
}

class TrimSource {
public:
    TrimSource() : scratch_("tavro-trim-bench") {
        const char* tmp = std::getenv("TMPDIR");
        cacheFolder_ = fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") / "tavro-trim-bench-source";
        scratch_.holdTemporaryFiles();
        fs::create_directories(out());
        fs::create_directories(cacheFolder_);
        if (!fs::exists(cached())) {
            const fs::path partial = cacheFolder_ / "partial.mp4";
            tavro::bench::runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=duration=600:size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                       "sine=duration=600", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                                       "-c:a", "aac", "-shortest", partial.string()},
                                      scratch_.path());
            fs::rename(partial, cached());
        }
        // The race works on a link to it in its own folder, where our side
        // writes its clip beside the source as the action does.
        std::error_code linkFailed;
        fs::create_hard_link(cached(), source(), linkFailed);
        if (linkFailed) fs::copy_file(cached(), source());
    }

    fs::path cached() const { return cacheFolder_ / "source.mp4"; }
    fs::path source() const { return scratch_.path() / "source.mp4"; }
    fs::path out() const { return scratch_.path() / "out"; }
    const fs::path& scratch() const { return scratch_.path(); }

private:
    tavro::bench::ScratchFolder scratch_;
    fs::path cacheFolder_;
};

TrimSource& trimSource() {
    static TrimSource instance;
    return instance;
}

std::string seconds(double value) { return std::to_string(static_cast<long long>(value)); }

void raceTrim(benchmark::State& state, double start, double end, const char* work) {
    try {
        TrimSource& source = trimSource();
        const tavro::bench::Command ours{tavro::bench::benchProgram("shortcut_trim"), "trim", source.source().string(),
                                         "--start", seconds(start), "--end", seconds(end), "--fast"};
        const fs::path peerOutput = source.out() / "peer.mp4";
        const tavro::bench::Command peer{"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", seconds(start), "-to",
                                         seconds(end), "-i", source.source().string(), "-c", "copy",
                                         peerOutput.string()};
        const double wanted = end - start;
        const auto checked = [&](const fs::path& clip, const std::string& side) {
            const Probed probed = probe(clip, source.scratch());
            fs::remove(clip);
            // The source has a keyframe every 2 s and the start lies on one.
            if (std::abs(probed.duration - wanted) > 0.5) {
                throw std::runtime_error(side + "'s clip lasts " + std::to_string(probed.duration) + " s");
            }
            if (probed.streams != 2) throw std::runtime_error(side + "'s clip lost a stream");
        };
        const auto ourCheck = [&](const std::string& printed) {
            checked(fs::path(printed.substr(0, printed.find('\n'))), "shortcut_trim");
        };
        const auto peerCheck = [&](const std::string&) { checked(peerOutput, "ffmpeg"); };
        for (auto _ : state) {
            const auto [ourRuns, peerRuns] =
                tavro::bench::race(ours, peer, kPairs, source.scratch(), ourCheck, peerCheck);
            // Nothing but the source may remain beside it.
            for (const auto& entry : fs::directory_iterator(source.scratch())) {
                const auto name = entry.path().filename();
                if (name != "source.mp4" && name != "out") {
                    throw std::runtime_error("left behind: " + entry.path().string());
                }
            }
            const auto f = tavro::bench::figuresOf(ourRuns, peerRuns);
            state.counters["s"] = f.ours.median;
            state.counters["ffmpeg_s"] = f.peer.median;
            state.counters["time_ratio"] = f.ratio.median;
            tavro::bench::printTimeRow(work, "bare `ffmpeg -ss -to -c copy`", f, kPairs, 1.2);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_ShortClipTrimVsFfmpeg(benchmark::State& state) {
    raceTrim(state, 300, 310, "`Tavro trim --fast`, 10 s from a 10-minute 1080p file");
}
BENCHMARK(BM_ShortClipTrimVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LongClipTrimVsFfmpeg(benchmark::State& state) {
    raceTrim(state, 120, 420, "`Tavro trim --fast`, 5 minutes from a 10-minute 1080p file");
}
BENCHMARK(BM_LongClipTrimVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
