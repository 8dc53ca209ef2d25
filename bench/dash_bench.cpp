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
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/dash/dash_manifest_reader.h"
#include "core/dash/dash_plan.h"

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

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// The body of GET http://127.0.0.1:<port><path>, over HTTP/1.0.
std::string httpGet(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect");
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("send failed");
    }
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    const std::size_t head = answer.find("\r\n\r\n");
    if (head == std::string::npos || answer.compare(9, 3, "200") != 0) throw std::runtime_error("bad answer");
    return answer.substr(head + 4);
}

// Run as a child of this very program: fetch, read and plan one manifest in
// a fresh process whose peak memory is comparable with ffprobe's.
const bool ranAsChild = [] {
    const char* url = std::getenv(childVariable);
    if (!url) return false;
    const tavro::Url base = *tavro::Url::parse(url);
    readAndPlan(httpGet(*base.port, base.path), base);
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
    fs::path dir;
    int port = 0;
    pid_t nginx = -1;
    std::string timelineText;
    std::string listText;

    ServedManifests() {
        char pattern[] = "/tmp/tavro-dash-bench-XXXXXX";
        dir = mkdtemp(pattern);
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
        startNginx();
    }

    void startNginx() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        port = ntohs(address.sin_port);
        const fs::path state = dir / "nginx";
        fs::create_directories(state);
        std::ofstream(state / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (state / "pid").string() << ";\n"
            << "error_log " << (state / "error.log").string() << " warn;\nevents { worker_connections 64; }\n"
            << "http {\n  access_log off;\n  client_body_temp_path " << (state / "body").string() << ";\n"
            << "  proxy_temp_path " << (state / "proxy").string() << ";\n  fastcgi_temp_path " << (state / "fcgi").string()
            << ";\n  uwsgi_temp_path " << (state / "uwsgi").string() << ";\n  scgi_temp_path " << (state / "scgi").string()
            << ";\n  types { application/dash+xml mpd; video/mp4 m4s; }\n"
            << "  server { listen 127.0.0.1:" << port << "; root " << dir.string() << "; }\n}\n";
        std::vector<std::string> argv = {"/usr/sbin/nginx", "-p", state.string() + "/", "-c", (state / "nginx.conf").string(),
                                         "-e", (state / "startup.log").string()};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&nginx, args[0], nullptr, nullptr, args.data(), environ) != 0) throw std::runtime_error("nginx");
        for (int i = 0; i < 100; ++i) {
            const int probe = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in target = loopback(port);
            const bool up = connect(probe, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
            close(probe);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("nginx did not start");
    }

    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }

    ~ServedManifests() {
        if (nginx > 0) {
            kill(nginx, SIGTERM);
            waitpid(nginx, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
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
