// Races of the DASH reader and planner against ffprobe, each printing its
// row of the performance table: a manifest with a 100,000-entry
// SegmentTimeline (goal: at most 0.1 s and 50 MiB), and one with 100,000
// SegmentURL entries, read from a local file. Our side is the small program
// plan_manifest, started exactly like ffprobe (through /usr/bin/time, on the
// same file), alternating over several pairs; wall time and peak resident
// memory are compared. Every output is checked: the plan's piece count and
// first and last URL, and ffprobe's stream list.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_race.h"

namespace {

namespace fs = std::filesystem;
using tavro::bench::describe;
using tavro::bench::spreadOf;

constexpr int kPairs = 7;
// Each entry lasts one second, so this is also the presentation's length in seconds. The expected
// plan in raceWithFfprobe is built from it too, but its last URL is spelled out there and has to
// change with it.
constexpr int kSegments = 100000;
// Segment names in the manifests are relative; the expected plan has them resolved against this
// URL, with manifest.mpd replaced by the segment's name.
constexpr const char* kBaseURL = "https://media.example/show/manifest.mpd";

// One folder for both races, created on first use, so the media made for the first race serves the
// second.
tavro::bench::ScratchFolder& scratch() {
    static tavro::bench::ScratchFolder folder("tavro-dash-bench");
    return folder;
}

// Three one-second fragmented MP4 segments and their initialization section
// by ffmpeg, named as both manifests name them; ffprobe reads the manifest,
// the initialization section and the first segment.
void writeMedia(const fs::path& folder) {
    // The initialization section stands for the whole set: once it exists, ffmpeg is not run
    // again.
    if (fs::exists(folder / "init-stream0.m4s")) return;
    // At 25 frames per second, a key frame every 25 frames lets ffmpeg cut at each full second.
    // Representation 0 and number 1 give chunk-stream0-00001.m4s, the first name in both
    // manifests.
    tavro::bench::runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                               "testsrc=size=64x64:rate=25:duration=3", "-c:v", "libx264", "-g", "25", "-f", "dash",
                               "-seg_duration", "1", "-use_template", "1", "-use_timeline", "1", "-init_seg_name",
                               "init-stream$RepresentationID$.m4s", "-media_seg_name",
                               "chunk-stream$RepresentationID$-$Number%05d$.m4s", (folder / "source.mpd").string()},
                              folder);
}

// Wraps either form of addressing in the same single-representation document, so the two races
// differ only in how segments are listed. The duration, PT100000S, agrees with 100,000 entries of
// 1000 ticks at a timescale of 1000.
std::string manifest(const std::string& addressing) {
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" mediaPresentationDuration=\"PT" +
           std::to_string(kSegments) +
           "S\">\n<Period>\n<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">\n"
           "<Representation id=\"0\" bandwidth=\"100000\" width=\"64\" height=\"64\" codecs=\"avc1.64000a\">\n" +
           addressing + "</Representation>\n</AdaptationSet>\n</Period>\n</MPD>\n";
}

fs::path writeTimeline(const fs::path& folder) {
    std::string addressing = "<SegmentTemplate timescale=\"1000\" initialization=\"init-stream0.m4s\" "
                             "media=\"chunk-stream0-$Number%05d$.m4s\" startNumber=\"1\">\n<SegmentTimeline>\n";
    // No entry uses a repeat count, so the reader has to go through all 100,000 elements. Only the
    // first gives a start time; the others follow on from the one before, the second starting at
    // 1000.
    for (int i = 0; i < kSegments; ++i) addressing += i == 0 ? "<S t=\"0\" d=\"1000\"/>\n" : "<S d=\"1000\"/>\n";
    addressing += "</SegmentTimeline>\n</SegmentTemplate>\n";
    const fs::path file = folder / "timeline.mpd";
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary) << manifest(addressing);
    return file;
}

fs::path writeList(const fs::path& folder) {
    std::string addressing = "<SegmentList timescale=\"1000\" duration=\"1000\">\n"
                             "<Initialization sourceURL=\"init-stream0.m4s\"/>\n";
    // The longest entry, with the six-digit number 100000, takes 47 characters and the terminator,
    // so it fits.
    char entry[80];
    for (int i = 0; i < kSegments; ++i) {
        // File names count from 1, and %05d pads without cutting: the first is 00001 and the last
        // 100000, the same names the timeline's template yields.
        std::snprintf(entry, sizeof entry, "<SegmentURL media=\"chunk-stream0-%05d.m4s\"/>\n", i + 1);
        addressing += entry;
    }
    addressing += "</SegmentList>\n";
    const fs::path file = folder / "list.mpd";
    std::ofstream(file, std::ios::binary) << manifest(addressing);
    return file;
}

// Reads the output line by line and throws on a stream type other than video. Empty lines are
// passed over, but output without a single video line fails as well.
void checkFfprobeSawVideo(const std::string& output) {
    bool video = false;
    std::size_t start = 0;
    while (start < output.size()) {
        // A last line without a newline makes find return npos, which the minimum turns into the
        // end of the text; start then moves past it and the loop ends.
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        if (!line.empty() && line != "video") throw std::runtime_error("ffprobe found " + line);
        video = video || line == "video";
        start = end + 1;
    }
    if (!video) throw std::runtime_error("ffprobe found no video stream");
}

// Runs one race from input to table row: writes the manifest with the given function, times both
// programs, then reports medians and per-pair ratios. A failed check or program throws, which ends
// the race before its row is printed.
void raceWithFfprobe(benchmark::State& state, const std::string& work, bool hasGoal,
                     fs::path (*write)(const fs::path&)) {
    try {
        const fs::path& folder = scratch().path();
        writeMedia(folder);
        const fs::path file = write(folder);
        // The plan must match this line exactly, including the spaces and the final newline: piece
        // count, first URL, last URL.
        const std::string expected = std::to_string(kSegments) + " https://media.example/show/chunk-stream0-00001.m4s " +
                                     "https://media.example/show/chunk-stream0-100000.m4s\n";
        const auto checkPlan = [&](const std::string& output) {
            if (output != expected) throw std::runtime_error("unexpected plan: " + output);
        };
        std::vector<tavro::bench::ProcessRun> ours;
        std::vector<tavro::bench::ProcessRun> peer;
        for (auto _ : state) {
            std::tie(ours, peer) = tavro::bench::race(
                {tavro::bench::benchProgram("plan_manifest"), "dash", file.string(), kBaseURL},
                {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file.string()},
                kPairs, folder, checkPlan, checkFfprobeSawVideo);
        }
        std::vector<double> ourSeconds, ourMiB, peerSeconds, peerMiB, ratios;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            ourSeconds.push_back(ours[i].seconds);
            ourMiB.push_back(ours[i].peakMiB);
            peerSeconds.push_back(peer[i].seconds);
            peerMiB.push_back(peer[i].peakMiB);
            // Each ratio divides the two runs of one pair, so a slow spell of the machine that
            // covers both largely cancels out: 0.05 s against 0.5 s and 0.08 s against 0.8 s both
            // give 0.1.
            ratios.push_back(ours[i].seconds / peer[i].seconds);
        }
        const auto time = spreadOf(ourSeconds);
        const auto memory = spreadOf(ourMiB);
        const auto ratio = spreadOf(ratios);
        state.counters["s"] = time.median;
        state.counters["peak_MiB"] = memory.median;
        state.counters["ffprobe_s"] = spreadOf(peerSeconds).median;
        state.counters["ffprobe_peak_MiB"] = spreadOf(peerMiB).median;
        state.counters["time_ratio"] = ratio.median;

        std::string goal = "none named";
        if (hasGoal) {
            goal = "≤ 0.1 s and ≤ 50 MiB: met";
            // Both medians must be within their limits, and a value equal to its limit passes. The
            // amounts over are clamped at zero: 0.13 s and 42 MiB report 0.030 s and 0.0 MiB over.
            if (time.median > 0.1 || memory.median > 50) {
                char over[120];
                std::snprintf(over, sizeof over, "≤ 0.1 s and ≤ 50 MiB: not met: %.3f s and %.1f MiB over",
                              std::max(0.0, time.median - 0.1), std::max(0.0, memory.median - 50));
                goal = over;
            }
        }
        tavro::bench::printTableHead();
        std::printf("| %s | %s s, %s MiB | ffprobe %s s, %s MiB | %s | %s |\n", work.c_str(), describe(time, 3).c_str(),
                    describe(memory, 1).c_str(), describe(spreadOf(peerSeconds), 3).c_str(),
                    describe(spreadOf(peerMiB), 1).c_str(), describe(ratio, 2).c_str(), goal.c_str());
        std::printf("(median (lowest–highest) of %d alternating pairs; ratio: our time over ffprobe's per pair)\n",
                    kPairs);
    } catch (const std::exception& error) {
        // Marks only this benchmark as failed, so the other one can still run.
        state.SkipWithError(error.what());
    }
}

void BM_ReadAndPlan100kEntryTimelineVsFfprobe(benchmark::State& state) {
    raceWithFfprobe(state, "read + plan a 100,000-entry DASH timeline", true, writeTimeline);
}
// One iteration is enough because the race repeats the work itself in pairs. Real time is used
// because the work happens in child processes, which this process's CPU time would not show.
BENCHMARK(BM_ReadAndPlan100kEntryTimelineVsFfprobe)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Passes no goal, so the row reads "none named" whatever the times are.
void BM_ReadAndPlan100kEntrySegmentListVsFfprobe(benchmark::State& state) {
    raceWithFfprobe(state, "read + plan a 100,000-entry DASH SegmentList", false, writeList);
}
BENCHMARK(BM_ReadAndPlan100kEntrySegmentListVsFfprobe)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
