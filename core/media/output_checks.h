#pragma once
// Is a saved file a complete, playable media file? Size limits and a duration
// probe by ffprobe, and a guard that a check made while the file changed is
// not trusted. Nothing here throws: every failure becomes a check.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "core/model/file_check.h"
#include "core/util/clock.h"

namespace tavro::Completeness {

// The smallest media file taken as complete.
inline constexpr std::int64_t minimumBytes = 16'384;
// The shortest time a duration probe is given, whatever the caller asks.
inline constexpr double minimumProbeSeconds = 0.01;
// What the probe may write: its answer is one line; its errors are only
// searched for the markers of unreadable media, which end its output.
inline constexpr std::int64_t probeOutputLimit = 65'536;
inline constexpr std::int64_t probeErrorTailBytes = 16'384;

inline constexpr const char* toolUnavailableReason =
    "Media check unavailable. The saved output is kept; recheck when the media tool is available.";
inline constexpr const char* symbolicLinkReason = "Symbolic links are not checked. Select a regular saved file.";
inline constexpr const char* changedFileReason = "File changed or could not be identified. Recheck this file.";

// What a duration probe found.
struct ProbeResult {
    enum class Kind { duration, unreadable, unavailable };
    Kind kind = Kind::unavailable;
    double seconds = 0;  // for `duration`; any sign

    bool operator==(const ProbeResult&) const = default;
};

// The check used when the media check cannot run: no duration, complete when
// the file exists, the tool-unavailable reason, inconclusive.
FileCheck inconclusive(bool exists, std::int64_t bytes);

// Checks the file at `path` (a final symbolic link is never followed): its
// type, its size against `minimumBytes` and, when `probe` names ffprobe, its
// duration within `probeTimeoutSeconds`. The result carries the identity of
// the file checked and is revalidated against the file now at the path.
// Stopping `token` ends a running probe; the check then says it could not
// decide.
FileCheck inspect(const std::filesystem::path& path, const std::optional<std::filesystem::path>& probe,
                  std::int64_t minimumBytes, double probeTimeoutSeconds, std::stop_token token = {});
// As above with the probe's deadline measured on `clock`.
FileCheck inspect(const std::filesystem::path& path, const std::optional<std::filesystem::path>& probe,
                  std::int64_t minimumBytes, double probeTimeoutSeconds, std::stop_token token,
                  const MonotonicClock& clock);

// `check` when the file at `path` still has the identity it was checked
// with, else a check saying the file changed.
FileCheck revalidated(const FileCheck& check, const std::filesystem::path& path);

// Asks ffprobe for the container duration of `path`. ffprobe may open only
// local files and is handed the path as a file URL, so a downloaded "media"
// file that is really a playlist cannot make it fetch anything.
ProbeResult probeDuration(const std::filesystem::path& path, const std::filesystem::path& probe,
                          double timeoutSeconds, std::stop_token token = {});
ProbeResult probeDuration(const std::filesystem::path& path, const std::filesystem::path& probe,
                          double timeoutSeconds, std::stop_token token, const MonotonicClock& clock);

}  // namespace tavro::Completeness
