#pragma once
// Media for the engine's end-to-end tests, made by ffmpeg at test time and
// served by a real nginx: a progressive clip, an HLS master with two variants
// and an audio rendition under AES-128, a long lone HLS playlist, and the
// checks that compare a download with its source frame by frame.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine.h"
#include "core/runtime/sleeper.h"

namespace tavro::testkit {

// The 16 bytes of the key every encrypted set uses, and its hexadecimal form.
extern const std::string kEngineMediaKey;

// Each throws std::runtime_error when a tool fails.
// A clip of `seconds` with video and audio, "moov" first.
void makeProgressiveClip(const std::filesystem::path& file, int seconds, const std::string& size = "320x240");
// dir/master.m3u8 with two variants (320x240 and 160x120, stream_0 and
// stream_1) sharing the audio rendition stream_2, every segment under
// AES-128 with dir/key.bin; dir/source.mp4 is what was segmented.
void makeEncryptedHlsMaster(const std::filesystem::path& dir);
// dir/index.m3u8, a lone VOD playlist of about `segments` plain TS
// segments of a second, from dir/source.mp4.
void makeLongHlsPlaylist(const std::filesystem::path& dir, int segments);

// Per stream index ("0", "1"), the size and digest of every decoded frame
// of `input` (a file or a URL), as ffmpeg's framemd5 gives them.
std::map<std::string, std::vector<std::string>> decodedFrames(const std::string& input);
// The frames of `input`'s video and audio streams, whichever index each has.
struct TrackFrames {
    std::vector<std::string> video;
    std::vector<std::string> audio;
};
TrackFrames trackFrames(const std::string& input);
// True when `shorter` is the start of `longer`, which may have at most
// `extra` frames more (what -shortest may cut).
bool isFramePrefix(const std::vector<std::string>& shorter, const std::vector<std::string>& longer, std::size_t extra);

// An engine as the application builds it, on a direct (proxy-free) system
// client, the real ffmpeg (or `ffmpeg` for its joins and thumbnails),
// yt-dlp when `ytDlp`, and no waits between retries.
Engine makeServedEngine(const std::filesystem::path& scratchRoot, bool ytDlp = false,
                        std::shared_ptr<Sleeper> sleeper = nullptr,
                        const std::filesystem::path& ffmpeg = "/usr/bin/ffmpeg");

// An in-process server that announces a body and closes the connection
// halfway through it, whatever path is asked for.
class MidBodyClosingServer {
public:
    MidBodyClosingServer();
    ~MidBodyClosingServer();
    MidBodyClosingServer(const MidBodyClosingServer&) = delete;
    MidBodyClosingServer& operator=(const MidBodyClosingServer&) = delete;
    std::string url(const std::string& path) const;
    int requests() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Access-log lines of the general nginx launcher.
struct AccessLine {
    std::string connection;
    std::string method;
    std::string uri;
    int status = 0;
};
std::vector<AccessLine> parseAccessLog(const std::string& log);

// The access log once every request answered before this call is in it: a
// marker request on a fresh connection is sent and waited for (nginx logs a
// request when it ends, a moment after the client has its answer). `lines`
// stop before the marker; connections numbered above `markerConnection` were
// opened after this call.
// The path every marker request starts with.
inline constexpr std::string_view accessLogMarkerPrefix = "/tavro-log-marker-";
struct SettledLog {
    std::vector<AccessLine> lines;
    long markerConnection = 0;
};
class NginxServer;
SettledLog settleAccessLog(const NginxServer& server);

}  // namespace tavro::testkit
