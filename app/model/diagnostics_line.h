#pragma once
// The line that tells the user how far the application's tools and files
// can be trusted: which external tools were found, whether the bridge host
// program is installed and whether the host socket exists; and the one-line
// file status of a job that the library shows under it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/job_summary.h"

namespace tavro {

class AppPaths;
struct HostInstallLayout;

namespace DiagnosticsTexts {
inline constexpr std::string_view version = "v1.1.0";
inline constexpr std::string_view ffprobeFound = "ffprobe: found";
inline constexpr std::string_view ffprobeMissing = "ffprobe: missing (duration check skipped)";
inline constexpr std::string_view ffmpegFound = "ffmpeg: found";
inline constexpr std::string_view ffmpegMissing =
    "ffmpeg: missing (HLS/DASH remux will fail; progressive files still work)";
inline constexpr std::string_view ytdlpMissing = "yt-dlp: missing (see the installation guide)";
inline constexpr std::string_view ytdlpNoRuntime = "yt-dlp: found (no JS runtime \u2014 see the installation guide)";
inline constexpr std::string_view hostMissing = "host: not found \u2014 install the Tavro package or build TavroHost (scripts/build)";
inline constexpr std::string_view socketPresent = "socket: present (check connection in the extension)";
inline constexpr std::string_view socketAbsent = "socket: not listening";
// Joins the segments of every one-line summary.
inline constexpr std::string_view separator = " \u00B7 ";
}  // namespace DiagnosticsTexts

// What the line reports, looked up afresh each time.
struct DiagnosticsFindings {
    bool ffprobe = false;
    bool ffmpeg = false;
    bool ytdlp = false;
    std::optional<std::string> jsRuntimeName;  // looked up only with yt-dlp
    std::optional<std::string> hostPath;       // the installed TavroHost
    bool socketPresent = false;

    // The tools of `paths`, the host of `layout`, and whether a file exists
    // at `hostSocket` (not whether anything listens on it); no socket path
    // reads as not listening.
    static DiagnosticsFindings lookUp(const AppPaths& paths, const HostInstallLayout& layout,
                                      const std::optional<std::filesystem::path>& hostSocket);
};

// "v1.1.0 · ffprobe: found · ffmpeg: found · yt-dlp: found (node) · host: … · socket: …"
std::string diagnosticsLine(const DiagnosticsFindings& findings);

// A finished job: its confidence word, its size when known, its duration
// when verified, and its compact message, joined by " · "; any other job
// (failed ones too): its progress label.
std::string fileStatusLine(const JobSummary& job, bool isChecking);

}  // namespace tavro
