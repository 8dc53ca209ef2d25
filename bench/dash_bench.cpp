// Speed and memory of reading and planning large DASH manifests, side by
// side with ffprobe opening the same manifests from the same local nginx:
// a 100,000-entry SegmentTimeline and a 100,000-entry SegmentList. Our side
// runs as a fresh process that fetches the manifest, reads it and plans it;
// ffprobe fetches it, reads it and probes the first segment. Wall time and
// peak resident memory of each process are compared; the ratios are printed
// as counters (below 1 means we are faster or smaller). The in-process loop
// times the read and plan alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/dash/dash_manifest_reader.h"
#include "core/dash/dash_plan.h"
#include "core/http/system_http_client.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int segmentCount = 100000;
constexpr const char* childVariable = "TAVRO_DASH_BENCH_CHILD_URL";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void readAndPlan(const std::string& text, const tavro::Url& base) {
    const tavro::DashMPD mpd = tavro::DashParser::parse(text, base);
    const tavro::SegmentPlan plan = tavro::DashParser::plan(mpd, tavro::Selection{}, base);
    if (plan.video.size() != segmentCount) throw std::runtime_error("unexpected plan");
    benchmark::DoNotOptimize(plan);
}

// Run as a child of this very program: fetch (through the client a download
// uses, as ffprobe fetches through its own), read and plan one manifest in a
// fresh process whose peak memory is comparable with ffprobe's.
const bool ranAsChild = [] {
    const char* url = std::getenv(childVariable);
    if (!url) return false;
    const tavro::Url base = *tavro::Url::parse(url);
    tavro::SystemHTTPClient client;
    const tavro::HTTPResponse response =
        client.data(tavro::HTTPRequest{base, {}, std::nullopt, "GET", std::nullopt}, {});
    if (response.status != 200) std::_Exit(1);
    readAndPlan(response.data, base);
    std::_Exit(0);
}();

struct ProcessCost {
    double seconds = 0;
    double peakMiB = 0;
};

// Peak memory through /usr/bin/time: a child spawned straight from this
// process would inherit this process's high-water mark in its report.
ProcessCost measureProcess(const std::vector<std::string>& command, const std::vector<std::string>& env) {
    char pattern[] = "/tmp/tavro-dash-time-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", pattern};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string report = readFile(pattern);
    unlink(pattern);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command[0] + " failed");
    return {seconds, std::stod(report) / 1024.0};
}

ProcessCost median(std::vector<ProcessCost> runs) {
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

// A one-second DASH rendition by ffmpeg, two 100,000-segment manifests over
// it (every entry names the one real segment, with a distinct query that
// nginx ignores), and nginx serving the folder.
struct ServedManifests {
    tavro::testing::TempFolder dir{"tavro-dash-bench"};
    tavro::testing::NginxServer server{{.root = dir.path(), .mediaTypes = true, .accessLog = false}};
    std::string timelineText;
    std::string listText;

    ServedManifests() {
        measureProcess({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25:duration=1",
                        "-c:v", "libx264", "-g", "25", "-f", "dash", "-seg_duration", "1", "-use_template", "1",
                        "-use_timeline", "1", (dir / "source.mpd").string()},
                       {});
        const std::string head = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                                 "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" "
                                 "mediaPresentationDuration=\"PT" + std::to_string(segmentCount) + "S\">\n<Period>\n"
                                 "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">\n"
                                 "<Representation id=\"0\" bandwidth=\"100000\" width=\"64\" height=\"64\" codecs=\"avc1.64000a\">\n";
        const std::string tail = "</Representation>\n</AdaptationSet>\n</Period>\n</MPD>\n";
        timelineText = head + "<SegmentTemplate timescale=\"1000\" initialization=\"init-stream0.m4s\" "
                              "media=\"chunk-stream0-00001.m4s?n=$Number%05d$\" startNumber=\"1\">\n<SegmentTimeline>\n";
        for (int i = 0; i < segmentCount; ++i) timelineText += i == 0 ? "<S t=\"0\" d=\"1000\"/>\n" : "<S d=\"1000\"/>\n";
        timelineText += "</SegmentTimeline>\n</SegmentTemplate>\n" + tail;
        listText = head + "<SegmentList timescale=\"1000\" duration=\"1000\">\n<Initialization sourceURL=\"init-stream0.m4s\"/>\n";
        for (int i = 0; i < segmentCount; ++i) {
            listText += "<SegmentURL media=\"chunk-stream0-00001.m4s?n=" + std::to_string(i + 1) + "\"/>\n";
        }
        listText += "</SegmentList>\n" + tail;
        std::ofstream(dir / "timeline.mpd", std::ios::binary) << timelineText;
        std::ofstream(dir / "list.mpd", std::ios::binary) << listText;
    }


    std::string url(const std::string& name) const { return server.url("/" + name); }
};

ServedManifests& served() {
    static ServedManifests manifests;
    return manifests;
}

void compareWithFfprobe(benchmark::State& state, const std::string& name, const std::string& text) {
    const std::string url = served().url(name);
    const tavro::Url base = *tavro::Url::parse(url);
    for (auto _ : state) readAndPlan(text, base);

    std::error_code error;
    const std::string self = fs::read_symlink("/proc/self/exe", error).string();
    std::vector<ProcessCost> ours;
    std::vector<ProcessCost> peer;
    for (int i = 0; i < 5; ++i) {
        ours.push_back(measureProcess({self}, {std::string(childVariable) + "=" + url}));
        peer.push_back(measureProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", url}, {}));
    }
    const ProcessCost mine = median(ours);
    const ProcessCost theirs = median(peer);
    state.counters["process_s"] = mine.seconds;
    state.counters["peak_MiB"] = mine.peakMiB;
    state.counters["ffprobe_s"] = theirs.seconds;
    state.counters["ffprobe_peak_MiB"] = theirs.peakMiB;
    state.counters["time_ratio"] = mine.seconds / theirs.seconds;
    state.counters["memory_ratio"] = mine.peakMiB / theirs.peakMiB;
}

// A failure is reported on the benchmark rather than thrown, so the served
// folder and nginx are still cleaned up when the program ends.
void measured(benchmark::State& state, const std::string& name, const std::string ServedManifests::*text) {
    try {
        compareWithFfprobe(state, name, served().*text);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_DashTimeline100kVsFfprobe(benchmark::State& state) {
    measured(state, "timeline.mpd", &ServedManifests::timelineText);
}
BENCHMARK(BM_DashTimeline100kVsFfprobe)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DashSegmentList100kVsFfprobe(benchmark::State& state) {
    measured(state, "list.mpd", &ServedManifests::listText);
}
BENCHMARK(BM_DashSegmentList100kVsFfprobe)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
