/*
 * Generates media with ffmpeg, builds an engine that fetches it over real connections, and offers
 * the evidence to judge the result. Comparison goes through decoded frames: `decodedFrames` hashes
 * each frame, `trackFrames` sorts the hashes into video and audio, and `isFramePrefix` compares
 * two such lists. Request checks go through `settleAccessLog`, which waits until nginx has logged
 * a marker before trusting the log. Tool failures in the generators surface as exceptions carrying
 * the tool's error output.
 */
#include "tests/support/engine_media.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/extract/page_extractor_substitutes.h"
#include "core/extract/yt_dlp_extractor.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "tests/support/engine_test_support.h"
#include "core/util/crypto.h"
#include "tests/support/tool_run.h"
#include "tests/support/nginx_server.h"

namespace tavro::testkit {
namespace {

namespace fs = std::filesystem;

void run(const std::vector<std::string>& argv) {
    const ToolResult result = runTool(argv);
    if (result.exitStatus != 0) throw std::runtime_error(argv.at(0) + " failed: " + result.err);
}

// `-nostdin` keeps ffmpeg from reading the test runner's input, and `-y` overwrites existing
// output instead of asking.
std::vector<std::string> ffmpeg(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// ffprobe prints one line per stream, such as "0,video"; for index "0" this returns "video". An
// index that is not listed gives an empty string.
std::string streamType(const std::string& input, const std::string& index) {
    const ToolResult result = runTool({"ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type",
                                             "-of", "csv=p=0", input});
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma != std::string::npos && line.substr(0, comma) == index) return line.substr(comma + 1);
    }
    return {};
}

}  // namespace

// The explicit length is needed because the first byte is zero: built from the pointer alone, the
// string would end there and be empty.
const std::string kEngineMediaKey("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);

void makeProgressiveClip(const fs::path& file, int seconds, const std::string& size) {
    fs::create_directories(file.parent_path());
    // Both generated inputs are endless, so `-t` is what sets the clip's length.
    run(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags",
                "+faststart", file.string()}));
}

void makeEncryptedHlsMaster(const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path source = dir / "source.mp4";
    makeProgressiveClip(source, 4);
    writeBytes(dir / "key.bin", kEngineMediaKey);
    // The URI line is written into the playlists as it stands; each media
    // playlist lives one folder down.
    writeBytes(dir / "keyinfo", "../key.bin\n" + (dir / "key.bin").string() + "\n");
    // Video is mapped twice because each variant in the stream map needs its own output stream. At
    // 25 frames per second, `-g 25` without scene-cut keyframes puts a keyframe at every second in
    // both variants, so one-second segments can be cut at the same places. Audio is copied, not
    // encoded again, so its frames can still be compared with those of the source.
    run(ffmpeg({"-i", source.string(), "-map", "0:v", "-map", "0:v", "-map", "0:a", "-c:v", "libx264", "-preset",
                "ultrafast", "-g", "25", "-sc_threshold", "0", "-s:v:0", "320x240", "-b:v:0", "300k", "-s:v:1",
                "160x120", "-b:v:1", "100k", "-c:a", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                "vod", "-hls_key_info_file", (dir / "keyinfo").string(), "-var_stream_map",
                "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,language:en", "-master_pl_name", "master.m3u8",
                "-hls_segment_filename", (dir / "stream_%v" / "seg%03d.ts").string(),
                (dir / "stream_%v" / "index.m3u8").string()}));
}

void makeLongHlsPlaylist(const fs::path& dir, int segments) {
    fs::create_directories(dir);
    const fs::path source = dir / "source.mp4";
    // One second of source per wanted segment: 60 segments need a 60-second clip. The fixed
    // keyframe interval below lets the muxer cut at each second.
    makeProgressiveClip(source, segments, "160x120");
    run(ffmpeg({"-i", source.string(), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-keyint_min", "25",
                "-sc_threshold", "0", "-c:a", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                "-hls_segment_filename", (dir / "seg%04d.ts").string(), (dir / "index.m3u8").string()}));
}

std::map<std::string, std::vector<std::string>> decodedFrames(const std::string& input) {
    const ToolResult result =
        runTool({"ffmpeg", "-hide_banner", "-v", "error", "-i", input, "-map", "0", "-f", "framemd5", "-"});
    if (result.exitStatus != 0) throw std::runtime_error("framemd5 of " + input + ": " + result.err);
    std::map<std::string, std::vector<std::string>> byStream;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with '#' are framemd5's header, not frames.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        // Columns are padded with spaces for alignment, so leading blanks are cut to make stream
        // indexes usable as keys.
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell.substr(cell.find_first_not_of(' ')));
        // The six fields are stream, dts, pts, duration, size and hash. Keeping the last two
        // leaves timestamps out, so the same frames match even when another container shifts their
        // times.
        if (fields.size() == 6) byStream[fields[0]].push_back(fields[4] + " " + fields[5]);
    }
    return byStream;
}

// Streams are told apart by a separate ffprobe run for each index, so their order in the file does
// not matter. If two streams share a type, the later one in the map's order replaces the earlier.
TrackFrames trackFrames(const std::string& input) {
    TrackFrames tracks;
    for (auto& [index, frames] : decodedFrames(input)) {
        const std::string type = streamType(input, index);
        if (type == "video") tracks.video = std::move(frames);
        if (type == "audio") tracks.audio = std::move(frames);
    }
    return tracks;
}

bool isFramePrefix(const std::vector<std::string>& shorter, const std::vector<std::string>& longer, std::size_t extra) {
    // An empty `shorter` is refused, so a download without frames cannot pass as a prefix. The
    // length test comes before the subtraction, which would otherwise wrap around. With `extra` 2,
    // 98 frames against 100 go on to the comparison, while 97 fail here.
    if (shorter.empty() || shorter.size() > longer.size() || longer.size() - shorter.size() > extra) return false;
    return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

Engine makeServedEngine(const fs::path& scratchRoot, bool ytDlp, std::shared_ptr<Sleeper> sleeper,
                        const fs::path& ffmpeg) {
    EngineParts parts;
    // The resolver always answers "direct", so proxy settings of the machine running the tests
    // have no effect on requests to the local servers.
    parts.client = std::make_shared<SystemHTTPClient>(
        HTTPSessionConfiguration{}, [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    parts.remuxer = std::make_shared<FFmpegRemuxer>(ffmpeg);
    parts.sleeper = sleeper ? std::move(sleeper) : std::make_shared<NoSleeper>();
    if (ytDlp) {
        YtDlpExtractorOptions options;
        // The work folder lies beside the scratch root, not inside it, so the extractor's files do
        // not mix with the engine's scratch content.
        options.workBase = scratchRoot.parent_path() / "extractor-work";
        // yt-dlp's time limits never run out: on a loaded machine a run may
        // take longer than they allow in real time.
        options.clock = std::make_shared<ManualMonotonicClock>();
        parts.pageExtractor = std::make_shared<YtDlpExtractor>(
            YtDlpHelpers{"/usr/bin/yt-dlp", fs::path("/usr/bin/ffmpeg"), std::nullopt, std::nullopt},
            [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); }, options);
    }
    return makeTestEngine(scratchRoot, parts);
}

struct MidBodyClosingServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Atomic because the handler counts on the server's threads while the test reads from its own.
    std::atomic<int> requests{0};
};

MidBodyClosingServer::MidBodyClosingServer() : state_(std::make_unique<State>()) {
    constexpr std::size_t announced = 1'000'000;
    // The response announces 1,000,000 bytes, but the provider returns false once 500,000 are out,
    // which makes the library drop the connection. The client thus sees a body shorter than its
    // Content-Length.
    state_->server.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& response) {
        ++state_->requests;
        response.set_content_provider(announced, "application/octet-stream",
                                      [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          if (offset >= announced / 2) return false;  // hang up
                                          // Capped so that no chunk crosses the halfway point: at
                                          // offset 499,000 at most 1,000 bytes are sent.
                                          const std::string chunk(std::min(length, announced / 2 - offset), 'x');
                                          return sink.write(chunk.data(), chunk.size());
                                      });
    });
    state_->port = state_->server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) throw std::runtime_error("no port for the closing server");
    // Binding has already fixed the port, so only the accept loop runs on the thread. The wait
    // that follows ensures that a `stop()` soon after construction reaches a running server.
    state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
    while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MidBodyClosingServer::~MidBodyClosingServer() {
    // Stopping ends the listen loop, so the join can return; destroying a thread that is still
    // joinable would terminate the program.
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string MidBodyClosingServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + path;
}

int MidBodyClosingServer::requests() const { return state_->requests.load(); }

SettledLog settleAccessLog(const NginxServer& server) {
    // A new UUID for each call keeps markers left in the log by earlier calls from being mistaken
    // for this one.
    const std::string marker = std::string(accessLogMarkerPrefix) + makeUuid();
    SystemHTTPClient client(HTTPSessionConfiguration{},
                            [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    client.data(HTTPRequest{.url = *Url::parse(server.url(marker))}, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Rebuilt on every pass, because the whole log is parsed again and lines kept from the
        // last pass would appear twice.
        SettledLog settled;
        for (auto& line : parseAccessLog(server.accessLog())) {
            if (line.uri == marker) {
                settled.markerConnection = std::stol(line.connection);
                return settled;
            }
            settled.lines.push_back(std::move(line));
        }
        // Checked after a scan, so the log is read at least once; between scans the loop pauses
        // for 5 ms.
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the marker request was never logged");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<AccessLine> parseAccessLog(const std::string& log) {
    std::vector<AccessLine> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        AccessLine entry;
        std::string requests;
        // Fields are separated by white space in this order: "7 2 GET /clip.mp4 206" gives
        // connection "7", method GET, that path and status 206. The second field is read just to
        // step over it. Fields absent from a short line keep their defaults, so its status is 0.
        fields >> entry.connection >> requests >> entry.method >> entry.uri >> entry.status;
        lines.push_back(entry);
    }
    return lines;
}

}  // namespace tavro::testkit
