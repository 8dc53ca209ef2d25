// What trimming costs on top of ffmpeg itself: 10 seconds cut from the
// middle of a 10-minute 1080p file, as a keyframe copy and frame-accurately.
// Our side is the program trim_media, the application's trim: ffprobe of
// the source, ffmpeg into a hidden temporary, ffprobe of the clip, a
// no-replace move; so two ffprobe runs and a rename more than the peer. The
// peer is the bare ffmpeg command with the same arguments (taken from the
// core, so they cannot drift apart), writing to the same path. Both are
// programs started the same way, alternating over several pairs; every
// clip's packets (framemd5) must equal those of the first clip cut, and
// nothing else may be left in the output folder. The ratio above 1 is the
// cost of the checks; no goal is named for it.
// The source is made by ffmpeg in a folder under TMPDIR, removed at the end,
// also when the run is interrupted.

#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/output_checks.h"
#include "bench/process_race.h"
#include "core/media/segment_export.h"
#include "core/media/trim_range.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 5;
constexpr double kStartSeconds = 300;
constexpr double kEndSeconds = 310;

// The 10-minute source, made once per run.
class TrimRace {
public:
    TrimRace() : scratch_("tavro-trim-bench") {
        scratch_.holdTemporaryFiles();
        fs::create_directories(out());
        tavro::bench::runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc2=duration=600:size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                   "sine=duration=600", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a",
                                   "aac", "-shortest", source().string()},
                                  scratch_.path());
    }

    fs::path source() const { return scratch_.path() / "source.mp4"; }
    fs::path out() const { return scratch_.path() / "out"; }
    const fs::path& scratch() const { return scratch_.path(); }

private:
    tavro::bench::ScratchFolder scratch_;
};

TrimRace& trimRace() {
    static TrimRace instance;
    return instance;
}

void raceTrim(benchmark::State& state, tavro::TrimAccuracy accuracy, const char* work) {
    try {
        TrimRace& race = trimRace();
        const std::string raw(tavro::rawValue(accuracy));
        const tavro::bench::Command ours{tavro::bench::benchProgram("trim_media"), race.source().string(),
                                         race.out().string(), std::to_string(kStartSeconds),
                                         std::to_string(kEndSeconds), raw};
        // The first clip names the path both sides write and holds the
        // packets every later clip must have.
        const std::string printed = tavro::bench::runMeasured(ours, race.scratch()).output;
        const fs::path clipPath = printed.substr(0, printed.find('\n'));
        const tavro::bench::StreamPackets expected = tavro::bench::streamPackets(clipPath, race.scratch());
        fs::remove(clipPath);

        std::vector<std::string> peer = {"ffmpeg"};
        const auto arguments = tavro::MediaEditor::segmentExportArguments(
            race.source(), clipPath, clipPath.extension().string().substr(1), std::nullopt,
            tavro::TrimRange{kStartSeconds, kEndSeconds}, accuracy, tavro::MediaEditor::VideoEncoder::preferred);
        peer.insert(peer.end(), arguments.begin(), arguments.end());

        const auto check = [&](const std::string& side) {
            return [&, side](const std::string&) {
                const tavro::bench::StreamPackets packets = tavro::bench::streamPackets(clipPath, race.scratch());
                fs::remove(clipPath);
                if (!fs::is_empty(race.out())) throw std::runtime_error(side + " left files beside its clip");
                if (packets != expected) throw std::runtime_error(side + "'s clip differs from the first clip");
            };
        };
        for (auto _ : state) {
            const auto [ourRuns, peerRuns] =
                tavro::bench::race(ours, peer, kPairs, race.scratch(), check("trim_media"), check("ffmpeg"));
            const auto f = tavro::bench::figuresOf(ourRuns, peerRuns);
            state.counters["s"] = f.ours.median;
            state.counters["ffmpeg_s"] = f.peer.median;
            state.counters["time_ratio"] = f.ratio.median;
            tavro::bench::printTimeRow(work, "bare `ffmpeg`", f, kPairs, std::nullopt);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_KeyframeTrimVsFfmpeg(benchmark::State& state) {
    raceTrim(state, tavro::TrimAccuracy::fastKeyframeCopy, "10 s keyframe copy from a 10-minute 1080p file");
}
BENCHMARK(BM_KeyframeTrimVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FrameAccurateTrimVsFfmpeg(benchmark::State& state) {
    raceTrim(state, tavro::TrimAccuracy::frameAccurate, "10 s frame-accurate cut from a 10-minute 1080p file");
}
BENCHMARK(BM_FrameAccurateTrimVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
