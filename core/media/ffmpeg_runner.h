#pragma once
// Every ffmpeg command of the media tool runs here. Unlike the short-run
// wrapper, ffmpeg's own error text matters: the last bytes of its standard
// error become the failure's detail, cleaned so that no address or login it
// echoed reaches the user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::FFmpegRunner {

// ffmpeg's standard error kept per run; enough for the lines that explain a
// failure however long the run.
inline constexpr std::int64_t stderrTailBytes = 16384;
// The cleaned detail is cut to its end: the reason is in the last lines.
inline constexpr std::size_t detailCharacters = 240;

// Runs `ffmpeg` with `arguments` as they are (no shell); standard input is the
// null device and standard output is discarded. Returns when ffmpeg itself
// exits with status 0. Throws CancellationError when `token` is stopped
// before or during the run, EngineError::remux "could not start ffmpeg: ..."
// when it cannot start, "ffmpeg timed out" past `timeoutSeconds`, "ffmpeg exit
// N[: detail]" for an exit status or signal N, and "ffmpeg exit status
// unknown[: detail]" when the status cannot be known (something else in the
// program reaped the child), and "The download folder is full." (with the
// exit text as its diagnostic) when ffmpeg says a write found no space,
// whatever its exit status. The child never outlives the call.
// `passedDescriptors` become ffmpeg's descriptors 3, 4, … (inputs "pipe:3", …).
void run(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
         std::optional<double> timeoutSeconds, std::stop_token token,
         const std::vector<int>& passedDescriptors = {});

// The same, keeping the last `standardOutputBytes` of ffmpeg's standard
// output (where "-progress pipe:1" reports) and returning them.
std::string runKeepingOutput(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
                             std::optional<double> timeoutSeconds, std::stop_token token,
                             std::int64_t standardOutputBytes);

// The output time of the last "out_time_us=" line of ffmpeg's progress
// report, in seconds; none when there is none, or it is not a positive
// number of microseconds ("N/A" before anything was written).
std::optional<double> progressOutputSeconds(std::string_view progress);

// Whitespace collapsed, addresses and credentials masked, last 240 characters.
std::string sanitizeStderr(std::string_view text);

// "file:" + the absolute form of `path`: an input named this way is always read
// as a local file, never as another protocol, whatever its name holds.
std::string inputArgument(const std::filesystem::path& path);

}  // namespace tavro::FFmpegRunner
