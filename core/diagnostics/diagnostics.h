#pragma once
// The application's diagnostics log: a folder of JSON-lines files, one per UTC
// day ("tavro-yyyy-MM-dd.jsonl"), each line one compact JSON object whose
// free-text fields have passed the redactor. Files older than two weeks are
// deleted, and a day's file loses its oldest quarter when it reaches 20 MiB.
// The log never reports a failure: a trace that cannot be written is dropped
// and the caller carries on. Any thread may call any operation.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/log_event.h"
#include "core/runtime/log_sink.h"
#include "core/util/clock.h"

namespace tavro {

namespace DiagnosticsLimits {
// A day's file at or above this size is trimmed before the next append.
inline constexpr std::uintmax_t trimThresholdBytes = 20'971'520;
// Files created longer ago than this many calendar days are deleted.
inline constexpr int retentionDays = 14;
}  // namespace DiagnosticsLimits

class Diagnostics final : public LogSink {
public:
    // Creates `directory` (mode 0700) with any missing parents, or makes an
    // existing one owner-only; a failure is ignored. An existing day file is
    // made owner-only (0600) when a record is appended; a symbolic link in
    // place of the folder or a day file is never changed, and a day file
    // that is a link is not written. `clock` decides which day's file a record goes to and when a
    // file has aged out; it must outlive the log.
    Diagnostics(std::filesystem::path directory, bool debugEnabled, const WallClock& clock);
    Diagnostics(std::filesystem::path directory, bool debugEnabled);

    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // The log folder, for the user to export.
    const std::filesystem::path& exportURL() const { return directory_; }

    void setDebugEnabled(bool enabled);

    // Appends one record, synchronously. Debug records are dropped while debug
    // logging is off.
    void log(const LogEvent& event) override;

    // The newest `count` lines across all log files, oldest first, joined by
    // line feeds without one at the end.
    std::string lastLines(std::size_t count);

    static std::string redact(std::string_view text);
    static std::string redactURL(std::string_view text);

    // The file name of the day that `time` falls on in UTC.
    static std::string fileName(std::chrono::system_clock::time_point time);
    // Whether `name` is such a day file's name ("tavro-yyyy-MM-dd.jsonl").
    static bool isDayFileName(std::string_view name);
    // The line of a record, line feed included; absent when it cannot be encoded.
    static std::optional<std::string> encode(const LogEvent& event);

private:
    void rotateIfNeeded(std::chrono::system_clock::time_point now);
    void trimOldest(const std::filesystem::path& file);

    const std::filesystem::path directory_;
    SystemWallClock systemClock_;
    const WallClock& clock_;
    std::mutex mutex_;
    bool debugEnabled_;
    std::optional<std::chrono::system_clock::time_point> lastSweep_;
};

}  // namespace tavro
