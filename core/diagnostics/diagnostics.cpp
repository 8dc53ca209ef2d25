#include "core/diagnostics/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "core/util/redaction.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

using std::chrono::system_clock;

constexpr std::string_view kPrefix = "tavro-";
constexpr std::string_view kExtension = ".jsonl";

// The byte length of the line break starting at `i`, or 0. Breaks are those
// of Unicode text: LF, VT, FF, CR, CR LF, NEL, LS and PS.
std::size_t lineBreakLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    switch (byte(i)) {
        case '\n': case '\v': case '\f': return 1;
        case '\r': return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        case 0xC2: return (i + 1 < s.size() && byte(i + 1) == 0x85) ? 2 : 0;
        case 0xE2:
            return (i + 2 < s.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
                       ? 3
                       : 0;
        default: return 0;
    }
}

// Splits at every line break; a final break ends the last line rather than
// starting an empty one. Works on bytes, so a damaged file still splits.
std::vector<std::string_view> splitLines(std::string_view text, bool keepEmpty) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t breakLength = lineBreakLength(text, i);
        if (breakLength == 0) {
            ++i;
            continue;
        }
        if (keepEmpty || i > start) lines.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    // The stream throws when a read fails (a folder opens, then cannot be
    // read); callers treat that as a file that could not be read.
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Only plain files are read back: a folder, pipe or link that carries a log
// name would throw, block the reader or lead it elsewhere.
bool isPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

bool hasLogExtension(const std::filesystem::path& path) { return path.extension() == kExtension; }

system_clock::time_point toTimePoint(const statx_timestamp& ts) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                           std::chrono::nanoseconds(ts.tv_nsec)));
}

// When the file was created. File systems without birth times give the last
// modification instead: a log file is appended to for one day only, so that
// is within a day of its creation and the file still ages out.
std::optional<system_clock::time_point> creationDate(const std::filesystem::path& path) {
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    if (info.stx_mask & STATX_BTIME) return toTimePoint(info.stx_btime);
    if (info.stx_mask & STATX_MTIME) return toTimePoint(info.stx_mtime);
    return std::nullopt;
}

std::optional<system_clock::time_point> modificationDate(const std::filesystem::path& path) {
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME, &info) != 0 || !(info.stx_mask & STATX_MTIME))
        return std::nullopt;
    return toTimePoint(info.stx_mtime);
}

// Two weeks before `now` on the calendar of the user's time zone; `now` itself
// when that cannot be computed.
system_clock::time_point retentionCutoff(system_clock::time_point now) {
    const double millis =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    if (U_FAILURE(status)) return now;
    calendar.setTime(millis, status);
    calendar.add(UCAL_DATE, -DiagnosticsLimits::retentionDays, status);
    const UDate cutoff = calendar.getTime(status);
    if (U_FAILURE(status)) return now;
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(cutoff))));
}

std::string formatTimestamp(system_clock::time_point time) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return buffer;
}

// Slashes are written "\/" like the rest of the system's JSON, and the three
// Unicode line breaks that JSON allows raw are escaped, so a title holding
// them cannot cut a record in two for a reader that splits on them.
std::string escapeForLine(const std::string& json) {
    std::string out;
    out.reserve(json.size() + 16);
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        if (byte == '/') {
            out += "\\/";
        } else if (byte == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x85) {
            out += "\\u0085";
            ++i;
        } else if (byte == 0xE2 && i + 2 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(json[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(json[i]);
        }
    }
    return out;
}

void writeAllIgnoringErrors(int fd, std::string_view bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Creates the folder and its missing parents owner-only: the log holds URLs,
// titles and paths.
void createPrivateFolder(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& component : directory) {
        partial /= component;
        if (partial.empty() || partial == partial.root_path()) continue;
        ::mkdir(partial.c_str(), 0700);
    }
}

// A folder or day file that an earlier build, a copy or a restore left
// readable by others is made owner-only again once it is open. The mode is
// changed on the descriptor itself, and neither is opened through a link, so
// a link put in place of either never redirects the change.
void makeOwnerOnly(int fd, mode_t mode) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return;
    if ((info.st_mode & 07777) != mode) ::fchmod(fd, mode);
}

void openPrivateFolder(const std::filesystem::path& directory) {
    createPrivateFolder(directory);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    makeOwnerOnly(fd, 0700);
    ::close(fd);
}

}  // namespace

Diagnostics::Diagnostics(std::filesystem::path directory, bool debugEnabled, const WallClock& clock)
    : directory_(std::move(directory)), clock_(clock), debugEnabled_(debugEnabled) {
    openPrivateFolder(directory_);
}

Diagnostics::Diagnostics(std::filesystem::path directory, bool debugEnabled)
    : directory_(std::move(directory)), clock_(systemClock_), debugEnabled_(debugEnabled) {
    openPrivateFolder(directory_);
}

void Diagnostics::setDebugEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    debugEnabled_ = enabled;
}

std::string Diagnostics::redact(std::string_view text) { return redaction::redact(text); }
std::string Diagnostics::redactURL(std::string_view text) { return redaction::redactURL(text); }

std::string Diagnostics::fileName(system_clock::time_point time) {
    return std::string(kPrefix) + formatTimestamp(time).substr(0, 10) + std::string(kExtension);
}

bool Diagnostics::isDayFileName(std::string_view name) {
    constexpr std::size_t dateLength = 10;  // yyyy-MM-dd
    if (name.size() != kPrefix.size() + dateLength + kExtension.size()) return false;
    if (!name.starts_with(kPrefix) || !name.ends_with(kExtension)) return false;
    const std::string_view date = name.substr(kPrefix.size(), dateLength);
    for (std::size_t i = 0; i < date.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
    }
    return true;
}

std::optional<std::string> Diagnostics::encode(const LogEvent& event) {
    try {
        Json object = Json::object();
        object["ts"] = formatTimestamp(event.ts);
        object["level"] = std::string(rawValue(event.level));
        object["event"] = event.event;
        object["message"] = redaction::redact(event.message);
        if (event.jobId) object["jobId"] = redaction::redact(*event.jobId);
        if (event.code) object["code"] = redaction::redact(*event.code);
        const auto extra = redaction::sanitizeExtra(event.extra);
        if (!extra.empty()) object["extra"] = extra;
        // Names given by callers are not redacted and may hold invalid UTF-8.
        std::string line = escapeForLine(object.dump(-1, ' ', false, Json::error_handler_t::replace));
        line.push_back('\n');
        return line;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Diagnostics::log(const LogEvent& event) {
    std::lock_guard lock(mutex_);
    if (event.level == LogLevel::debug && !debugEnabled_) return;
    try {
        const system_clock::time_point now = clock_.now();
        rotateIfNeeded(now);
        const std::filesystem::path file = directory_ / fileName(now);
        const auto line = encode(event);
        if (!line) return;
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 &&
            static_cast<std::uintmax_t>(info.st_size) >= DiagnosticsLimits::trimThresholdBytes)
            trimOldest(file);
        // O_APPEND puts every record whole at the end, whoever else appends.
        // A link in place of the day's file is not written through.
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        makeOwnerOnly(fd, 0600);
        writeAllIgnoringErrors(fd, *line);
        ::close(fd);
    } catch (const std::exception&) {
        // The log never fails its callers.
    }
}

void Diagnostics::rotateIfNeeded(system_clock::time_point now) {
    // A sweep reads the whole folder and a busy download logs many records a
    // second: the folder is swept at most once a minute of the log's clock
    // (and again whenever that clock goes back).
    if (lastSweep_ && now >= *lastSweep_ && now - *lastSweep_ < std::chrono::minutes(1)) return;
    lastSweep_ = now;
    const system_clock::time_point cutoff = retentionCutoff(now);
    std::error_code error;
    std::filesystem::directory_iterator it(directory_, error);
    if (error) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return;
        const std::filesystem::path path = it->path();
        if (!hasLogExtension(path)) continue;
        const auto created = creationDate(path);
        if (created && *created < cutoff) ::unlink(path.c_str());
    }
}

void Diagnostics::trimOldest(const std::filesystem::path& file) {
    const auto content = readWholeFile(file);
    if (!content) return;
    const auto lines = splitLines(*content, true);
    const std::size_t n = lines.size();
    const std::size_t drop = n >= 4 ? n / 4 : (n >= 2 ? 1 : n);
    std::string kept;
    kept.reserve(content->size());
    for (std::size_t i = drop; i < n; ++i) {
        kept.append(lines[i]);
        kept.push_back('\n');
    }
    try {
        writePrivateSnapshot(kept, file);
    } catch (const std::exception&) {
        // The day's file stays as it was; the next append tries again.
    }
}

std::string Diagnostics::lastLines(std::size_t count) {
    std::lock_guard lock(mutex_);
    struct Entry {
        std::filesystem::path path;
        system_clock::time_point modified;
    };
    std::vector<Entry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(directory_, error);
    if (!error) {
        for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (error) break;
            if (!hasLogExtension(it->path()) || !isPlainFile(it->path())) continue;
            entries.push_back({it->path(), modificationDate(it->path()).value_or(system_clock::time_point::min())});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified < b.modified; });

    std::vector<std::string> contents;
    std::vector<std::string_view> lines;
    contents.reserve(entries.size());
    for (const auto& entry : entries) {
        contents.push_back(readWholeFile(entry.path).value_or(std::string()));
        const auto fileLines = splitLines(contents.back(), false);
        lines.insert(lines.end(), fileLines.begin(), fileLines.end());
    }
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined.push_back('\n');
        joined.append(lines[i]);
    }
    return joined;
}

}  // namespace tavro
