#pragma once
// The tool locations of one extractor run, looked up anew for every run so a
// tool installed or updated in between is used by the next one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

struct YtDlpHelpers {
    std::filesystem::path executable;                 // the yt-dlp program that is started
    std::optional<std::filesystem::path> ffmpeg;      // yt-dlp is given its folder
    std::optional<std::string> jsRuntimeName;         // "deno" or "node"
    std::optional<std::filesystem::path> jsRuntime;   // the JavaScript runtime program

    bool operator==(const YtDlpHelpers&) const = default;
};

namespace YtDlpVersions {
// The first release that knows "--js-runtimes"; older releases refuse to run
// when given an option they lack.
inline constexpr std::string_view jsRuntimesSince = "2025.10.22";
}  // namespace YtDlpVersions

// Whether a version text of the form YYYY.MM.DD[.N] is at least `since`;
// false for text of any other form.
bool ytDlpVersionAtLeast(std::string_view version, std::string_view since);

}  // namespace tavro
