#pragma once
// Short tool runs whose standard output is the answer (ffprobe inspections,
// the extractor's collection preview). Every limit that is hit ends in one
// EngineError with a fixed sentence, so callers never show the child's own
// error text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/util/clock.h"

namespace tavro::MediaProcess {

// The standard-error bytes a run may produce; they are kept only to enforce
// this cap and are never returned, logged or shown.
inline constexpr std::int64_t standardErrorLimit = 8192;

inline constexpr const char* exceededMessage = "The media helper exceeded its preview limit.";
inline constexpr const char* notClosedMessage =
    "The media helper output did not close within its preview limit.";
inline constexpr const char* failedMessage =
    "The media helper could not complete this request. Check the source and installed helpers.";

// Runs `executable` with `arguments` and returns its standard output.
// `timeoutSeconds` counts from the start, in whole milliseconds (truncated;
// negative or NaN counts as 0). `environment`, when given, is the child's
// whole environment. Throws std::system_error when the program cannot be
// started, CancellationError when `token` is stopped, and
// EngineError::unsupported with one of the sentences above when the output
// goes over `maximumBytes`, standard error over its cap, the deadline passes,
// the pipes stay open after exit, or the exit status is not 0.
std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                double timeoutSeconds, std::int64_t maximumBytes,
                const std::optional<std::map<std::string, std::string>>& environment,
                std::stop_token token = {});

// As above with the deadline measured on `clock`.
std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                double timeoutSeconds, std::int64_t maximumBytes,
                const std::optional<std::map<std::string, std::string>>& environment,
                std::stop_token token, const MonotonicClock& clock);

// The millisecond count of a timeout given in seconds.
std::chrono::milliseconds timeoutMilliseconds(double seconds);

}  // namespace tavro::MediaProcess
