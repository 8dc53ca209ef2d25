/*
 * Checks the diagnostics log, which writes each record as one JSON line into a file named after
 * the day. A record passes the level filter, is redacted and encoded, and is appended to the day's
 * file, which is trimmed when it grows too large; old files are removed along the way. Folders and
 * files are kept private to their owner, and links are not followed. Time comes from an injected
 * clock, so tests can move across midnight or by weeks without waiting. Failures to write must
 * stay silent.
 */
#include "core/diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/clock.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using testkit::TempFolder;
using testkit::readFile;
using testkit::writeFile;

// 2024-03-10T12:00:00Z
const system_clock::time_point kNoon{std::chrono::sys_days{std::chrono::year{2024} / 3 / 10} + 12h};

// Uses the info level because debug records are dropped unless debug logging is on. The timestamp
// is fixed at noon, whatever the test's clock says.
LogEvent infoEvent(std::string message) {
    return LogEvent{.ts = kNoon, .level = LogLevel::info, .event = "app.start", .message = std::move(message)};
}

// Splits at newlines only: empty lines and carriage returns are kept, and a last line without a
// newline still counts.
std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A directory is listed in no particular order, so names are sorted before they are compared.
std::vector<std::string> sortedNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// stat follows links, so for a link this reports the mode of its target. The mask also keeps the
// set-user, set-group and sticky bits, so a stray one fails the comparison.
mode_t permissionBits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(DiagnosticsTest, CreatesOwnerOnlyFolderAndFiles) {
    TempFolder root;
    // Neither level exists yet; the constructor must create both, each for the owner alone.
    const fs::path logs = root / "Tavro" / "logs";
    ManualWallClock clock(kNoon);
    Diagnostics diagnostics(logs, false, clock);
    EXPECT_EQ(diagnostics.exportURL(), logs);
    EXPECT_EQ(permissionBits(root / "Tavro"), 0700);
    EXPECT_EQ(permissionBits(logs), 0700);

    diagnostics.log(LogEvent{.ts = kNoon, .level = LogLevel::debug, .event = "x.y", .message = "hidden"});
    // A filtered record must not even create the day's file.
    EXPECT_TRUE(sortedNames(logs).empty());

    diagnostics.log(infoEvent("Started"));
    ASSERT_EQ(sortedNames(logs), std::vector<std::string>{"tavro-2024-03-10.jsonl"});
    EXPECT_EQ(permissionBits(logs / "tavro-2024-03-10.jsonl"), 0600);
    EXPECT_EQ(linesOf(readFile(logs / "tavro-2024-03-10.jsonl")).size(), 1u);

    // The setting takes effect on the running log; no new object is needed.
    diagnostics.setDebugEnabled(true);
    diagnostics.log(LogEvent{.ts = kNoon, .level = LogLevel::debug, .event = "x.y", .message = "shown"});
    EXPECT_EQ(linesOf(readFile(logs / "tavro-2024-03-10.jsonl")).size(), 2u);
}

TEST(DiagnosticsTest, TightensAnExistingFolderAndDayFile) {
    TempFolder root;
    const fs::path logs = root / "logs";
    const fs::path day = logs / "tavro-2024-03-10.jsonl";
    fs::create_directory(logs);
    // Set explicitly, because the mode given at creation depends on the process's umask.
    ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
    writeFile(day, "{\"event\":\"old\"}\n");
    ASSERT_EQ(::chmod(day.c_str(), 0644), 0);

    ManualWallClock clock(kNoon);
    Diagnostics diagnostics(logs, false, clock);
    // The folder is tightened on construction, the day's file only when something is written to
    // it.
    EXPECT_EQ(permissionBits(logs), 0700);
    diagnostics.log(infoEvent("Started"));
    EXPECT_EQ(permissionBits(day), 0600);
    // The old line survives: tightening must not replace or empty the file.
    EXPECT_EQ(linesOf(readFile(day)).size(), 2u);
}

TEST(DiagnosticsTest, LinksInPlaceOfTheFolderOrDayFileAreNeverFollowedToChangeModes) {
    TempFolder root;
    ManualWallClock clock(kNoon);
    // The log folder itself is a link to a shared folder: its mode is the
    // owner's business.
    fs::create_directory(root / "shared");
    ASSERT_EQ(::chmod((root / "shared").c_str(), 0755), 0);
    fs::create_directory_symlink(root / "shared", root / "linked-logs");
    // Only the constructor runs here, since that is where a real folder would have its mode
    // changed.
    Diagnostics linked(root / "linked-logs", false, clock);
    EXPECT_EQ(permissionBits(root / "shared"), 0755);

    // The day's file is a link to a file elsewhere: neither its mode nor its
    // contents change.
    const fs::path logs = root / "logs";
    Diagnostics diagnostics(logs, false, clock);
    writeFile(root / "elsewhere", "keep");
    ASSERT_EQ(::chmod((root / "elsewhere").c_str(), 0644), 0);
    // Placed after construction, as the log folder has to exist first. The name is the one the
    // clock's date will select.
    fs::create_symlink(root / "elsewhere", logs / "tavro-2024-03-10.jsonl");
    diagnostics.log(infoEvent("Started"));
    EXPECT_EQ(permissionBits(root / "elsewhere"), 0644);
    // The record is lost rather than written through the link.
    EXPECT_EQ(readFile(root / "elsewhere"), "keep");
}

TEST(DiagnosticsTest, AnyPartHandedTheLogAsASinkWritesRedactedLines) {
    TempFolder root;
    ManualWallClock clock(kNoon);
    Diagnostics diagnostics(root / "logs", false, clock);
    // Callers that know just the sink interface must get the same redaction, so it cannot be left
    // to them.
    LogSink& sink = diagnostics;
    sink.log(infoEvent("fetched https://cdn.example/v.mp4?token=secret123"));
    const std::string lines = diagnostics.lastLines(1);
    EXPECT_NE(lines.find("app.start"), std::string::npos);
    EXPECT_EQ(lines.find("secret123"), std::string::npos);
}

TEST(DiagnosticsTest, LineShapes) {
    // Each record must be exactly one line: a single newline, and that at the very end. Readers
    // that split the file at newlines depend on it.
    const auto encoded = [](const LogEvent& event) {
        const auto line = Diagnostics::encode(event);
        EXPECT_TRUE(line.has_value());
        EXPECT_TRUE(line->ends_with("\n"));
        EXPECT_EQ(std::count(line->begin(), line->end(), '\n'), 1);
        return *line;
    };

    const std::string minimal = encoded(infoEvent("Started"));
    EXPECT_EQ(nlohmann::json::parse(minimal),
              nlohmann::json::parse(R"({"ts":"2024-03-10T12:00:00.000Z","level":"info","event":"app.start","message":"Started"})"));
    // The message has no space of its own, so any space found would come from the encoder.
    EXPECT_EQ(minimal.find(' '), std::string::npos);

    LogEvent full = infoEvent("Fetching https://cdn.example.com/a.m3u8?token=abc&q=hd");
    // 1234 ms past noon must appear as 12:00:01.234, with the milliseconds kept.
    full.ts = kNoon + 1234ms;
    full.level = LogLevel::error;
    full.jobId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    full.code = "http";
    // Of the three entries only the host may remain. The key goes, and so does the proxy, whose
    // address carries a user name and password.
    full.extra = {{"apiKey", "k"}, {"host", "cdn.example.com"}, {"proxy", "http://u:p@h:1"}};
    const std::string line = encoded(full);
    // Slashes are written escaped, and the token item is gone.
    EXPECT_NE(line.find(R"("message":"Fetching https:\/\/cdn.example.com\/a.m3u8?q=hd")"), std::string::npos) << line;
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["ts"], "2024-03-10T12:00:01.234Z");
    EXPECT_EQ(parsed["level"], "error");
    EXPECT_EQ(parsed["jobId"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(parsed["code"], "http");
    EXPECT_EQ(parsed["extra"], nlohmann::json::parse(R"({"host":"cdn.example.com"})"));

    // When redaction removes every entry, the field is left out altogether instead of being
    // written as an empty object.
    LogEvent onlySecretExtra = infoEvent("x");
    onlySecretExtra.extra = {{"apiKey", "k"}};
    EXPECT_FALSE(nlohmann::json::parse(encoded(onlySecretExtra)).contains("extra"));

    // A title holding the Unicode line breaks stays on one line for any reader.
    const std::string title = "Part 1\xE2\x80\xA8Part 2\xE2\x80\xA9Part 3\xC2\x85Part 4\rPart 5\x0BPart 6";
    const std::string titled = encoded(infoEvent(title));
    for (std::string_view lineBreak : {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85", "\r", "\x0B", "\x0C"})
        EXPECT_EQ(titled.find(lineBreak), std::string::npos);
    // The characters are escaped, not removed: parsing gives the title back unchanged.
    EXPECT_EQ(nlohmann::json::parse(titled)["message"], title);

    // Times before the epoch and at the end of a day format on the calendar.
    LogEvent early = infoEvent("x");
    // One millisecond before the epoch is a negative count. Rounding towards zero instead of down
    // would put it on the first of January 1970.
    early.ts = system_clock::time_point{} - 1ms;
    EXPECT_EQ(nlohmann::json::parse(encoded(early))["ts"], "1969-12-31T23:59:59.999Z");
}

TEST(DiagnosticsTest, DayFileFollowsTheClockNotTheRecord) {
    TempFolder folder;
    // 23:59:59.999, the last moment that belongs to the tenth of March.
    const system_clock::time_point lastMillisecond = kNoon + 12h - 1ms;
    ManualWallClock clock(lastMillisecond);
    Diagnostics diagnostics(folder.path(), false, clock);
    // Both records carry the same noon timestamp. Only the clock moves between them, so the second
    // file can come only from the clock's date.
    diagnostics.log(infoEvent("before midnight"));
    clock.advance(1ms);
    diagnostics.log(infoEvent("after midnight"));
    EXPECT_EQ(sortedNames(folder.path()),
              (std::vector<std::string>{"tavro-2024-03-10.jsonl", "tavro-2024-03-11.jsonl"}));
    EXPECT_EQ(Diagnostics::fileName(lastMillisecond), "tavro-2024-03-10.jsonl");
}

// A file of exactly `size` bytes made of `lines` lines of equal length.
std::string fileOfLines(std::size_t lines, std::size_t size) {
    std::string content;
    content.reserve(size);
    for (std::size_t i = 0; i < lines; ++i) {
        // The newline is part of each line's share, and the last line takes the remainder. For 3
        // lines in 10 bytes: 10 / 3 - 1 = 2 characters, the last gets 2 + 1 = 3, and with three
        // newlines the total is 10.
        const std::size_t length = size / lines - 1 + (i == lines - 1 ? size % lines : 0);
        // Neighbouring lines use different letters, so a shifted or wrongly cut line is noticed.
        std::string line(length, static_cast<char>('a' + i % 26));
        content += line;
        content.push_back('\n');
    }
    return content;
}

TEST(DiagnosticsTest, TrimsTheDayFileAtTheThreshold) {
    constexpr std::size_t threshold = DiagnosticsLimits::trimThresholdBytes;
    struct Case {
        std::size_t lines;
        std::size_t size;
        // Lines of the old content that must survive; the newly logged one is not counted.
        std::size_t keptOldLines;
    };
    // The numbers fit a cut that drops the oldest quarter and then the rest of the line it falls
    // in: 2 of 8 lines go, 1 of 3, and a single line goes entirely. The threshold itself already
    // triggers the trim.
    const std::vector<Case> cases = {
        {8, threshold - 1, 8},  // below the threshold: appended to, not trimmed
        {8, threshold, 6},
        {3, threshold, 2},
        {1, threshold, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        SCOPED_TRACE(c.size);
        TempFolder folder;
        ManualWallClock clock(kNoon);
        Diagnostics diagnostics(folder.path(), false, clock);
        const fs::path file = folder / "tavro-2024-03-10.jsonl";
        const std::string original = fileOfLines(c.lines, c.size);
        ASSERT_EQ(original.size(), c.size);
        // Written after the log is constructed and before its first record, so the size is met on
        // an ordinary write.
        writeFile(file, original);

        diagnostics.log(infoEvent("appended"));
        const std::string after = readFile(file);
        const auto lines = linesOf(after);
        ASSERT_EQ(lines.size(), c.keptOldLines + 1);
        const auto originalLines = linesOf(original);
        // The survivors must be the newest lines in their old order. With 6 of 8 kept, the first
        // line now is the third one of the original. Comparing through EXPECT_TRUE keeps these
        // very long lines out of a failure report.
        for (std::size_t i = 0; i < c.keptOldLines; ++i)
            EXPECT_TRUE(lines[i] == originalLines[originalLines.size() - c.keptOldLines + i]) << i;
        EXPECT_EQ(nlohmann::json::parse(lines.back())["message"], "appended");
        EXPECT_TRUE(after.ends_with("}\n"));
        // An empty line would show that the cut left a stray newline behind.
        EXPECT_EQ(after.find("\n\n"), std::string::npos);
        // A rewritten file is as private as one the log created.
        if (c.size >= threshold) {
            EXPECT_EQ(permissionBits(file), 0600);
        }
    }
}

TEST(DiagnosticsTest, DeletesFilesOlderThanTwoWeeksByTheInjectedClock) {
    TempFolder folder;
    // Starts from the real time because the files written here get their modification time from
    // the system, and the injected clock is moved relative to that.
    const system_clock::time_point realNow = system_clock::now();
    ManualWallClock clock(realNow);
    Diagnostics diagnostics(folder.path(), false, clock);
    diagnostics.log(infoEvent("first day"));
    const std::string firstFile = Diagnostics::fileName(realNow);
    writeFile(folder / "exported.jsonl", "{}\n");  // any name with the extension ages out
    writeFile(folder / "notes.JSONL", "{}\n");     // other extensions are not the log's
    writeFile(folder / "notes.log", "{}\n");

    // Thirteen days later everything stays.
    clock.set(realNow + 13 * 24h);
    diagnostics.log(infoEvent("day thirteen"));
    // Taken from the moved clock, which names the file of the record just written.
    const std::string thirteenth = Diagnostics::fileName(clock.now());
    EXPECT_EQ(sortedNames(folder.path()),
              (std::vector<std::string>{"exported.jsonl", "notes.JSONL", "notes.log", firstFile, thirteenth}));

    // A debug record while debug logging is off does not even rotate.
    clock.set(realNow + 15 * 24h);
    diagnostics.log(LogEvent{.ts = kNoon, .level = LogLevel::debug, .event = "x", .message = "y"});
    // The exported file, the two notes and two day files: the dropped debug record removed nothing
    // and added nothing.
    EXPECT_EQ(sortedNames(folder.path()).size(), 5u);

    // Past two weeks the files created at the start go, on the next write.
    diagnostics.log(infoEvent("day fifteen"));
    // The file of day thirteen goes too. On disk it was written at the real present, which by the
    // moved clock is fifteen days ago, whatever its name says.
    EXPECT_EQ(sortedNames(folder.path()),
              (std::vector<std::string>{"notes.JSONL", "notes.log", Diagnostics::fileName(clock.now())}));
}

TEST(DiagnosticsTest, LastLinesReadsNewestAcrossFiles) {
    TempFolder folder;
    ManualWallClock clock(kNoon);
    Diagnostics diagnostics(folder.path(), false, clock);
    // An empty folder gives an empty string, not an error.
    EXPECT_EQ(diagnostics.lastLines(200), "");

    // The blank line in the middle must not count towards the number of lines asked for.
    writeFile(folder / "tavro-2024-03-02.jsonl", "new1\nnew2\n\nnew3\n");
    // Mixes a carriage return before a newline with a last line that has none. Its last line must
    // not run into the first line of the next file.
    writeFile(folder / "tavro-2024-03-01.jsonl", "old1\r\nold2\nold3");
    writeFile(folder / "other.JSONL", "ignored\n");
    // The newer file was written first, so the modification times are set by hand to agree with
    // the dates in the names.
    const auto base = fs::file_time_type::clock::now();
    fs::last_write_time(folder / "tavro-2024-03-01.jsonl", base - 48h);
    fs::last_write_time(folder / "tavro-2024-03-02.jsonl", base - 24h);

    EXPECT_EQ(diagnostics.lastLines(0), "");
    // Three lines come from the newer file and the remaining two from the end of the older one,
    // yet the result reads oldest first.
    EXPECT_EQ(diagnostics.lastLines(5), "old2\nold3\nnew1\nnew2\nnew3");
    // Asking for more than there is returns all six lines, and old1 has lost its carriage return.
    EXPECT_EQ(diagnostics.lastLines(200), "old1\nold2\nold3\nnew1\nnew2\nnew3");

    // Log names on things that are not plain files are passed over: a
    // folder would throw while read, a pipe would block, a link leads away.
    fs::create_directories(folder / "tavro-2000-01-01.jsonl");
    ASSERT_EQ(::mkfifo((folder / "tavro-2000-01-02.jsonl").c_str(), 0600), 0);
    writeFile(folder / "elsewhere.txt", "secret\n");
    fs::create_symlink(folder / "elsewhere.txt", folder / "tavro-2000-01-03.jsonl");
    // The same result as before: none of the three entries adds a line or breaks the reading.
    EXPECT_EQ(diagnostics.lastLines(200), "old1\nold2\nold3\nnew1\nnew2\nnew3");

    TempFolder empty;
    Diagnostics missing(empty / "never" / "created" / "here", false, clock);
    // Removed after construction, which would otherwise have made sure the folder exists.
    fs::remove_all(empty / "never");
    EXPECT_EQ(missing.lastLines(10), "");
}

TEST(DiagnosticsTest, UnwritableLocationsAreSilentlySkipped) {
    TempFolder folder;
    ManualWallClock clock(kNoon);
    // A file where the folder should be.
    writeFile(folder / "logs", "not a folder");
    // Construction must not throw either, although the folder cannot be created here.
    Diagnostics blocked(folder / "logs", false, clock);
    EXPECT_NO_THROW(blocked.log(infoEvent("lost")));
    EXPECT_EQ(blocked.lastLines(10), "");
    // The file in the way is neither overwritten nor replaced by a folder.
    EXPECT_EQ(readFile(folder / "logs"), "not a folder");

    // A folder where the day's file should be.
    Diagnostics diagnostics(folder / "other", false, clock);
    // Works without creating parents because the constructor has already made the folder.
    fs::create_directory(folder / "other" / "tavro-2024-03-10.jsonl");
    EXPECT_NO_THROW(diagnostics.log(infoEvent("lost")));
    EXPECT_TRUE(fs::is_directory(folder / "other" / "tavro-2024-03-10.jsonl"));
}

TEST(DiagnosticsTest, ConcurrentWritersNeverInterleave) {
    TempFolder folder;
    ManualWallClock clock(kNoon);
    // Debug logging is on because every second record below is a debug one. With it off, half of
    // them would be dropped and the count would not match.
    Diagnostics diagnostics(folder.path(), true, clock);
    constexpr int threads = 8;
    // All records go to one day file, so raising these numbers could take it past the trim
    // threshold and lose the oldest lines.
    constexpr int perThread = 2'000;
    {
        // The threads join when this vector is destroyed at the end of the block, so the file is
        // read only after every writer has finished.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            // The writer number is captured by value, since the loop changes its variable while
            // the threads run.
            writers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    // The token differs in every record, so redaction is exercised under
                    // contention too.
                    LogEvent event = infoEvent("writer " + std::to_string(t) + " record " + std::to_string(i) +
                                               " https://cdn.example.com/s.ts?token=t" + std::to_string(i));
                    event.level = i % 2 == 0 ? LogLevel::info : LogLevel::debug;
                    event.extra = {{"thread", std::to_string(t)}, {"seq", std::to_string(i)}};
                    diagnostics.log(event);
                }
            });
        }
    }
    const auto lines = linesOf(readFile(folder / "tavro-2024-03-10.jsonl"));
    // 8 writers with 2000 records each make 16000 lines, none lost or doubled.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    // Holds the record number expected next from each writer. Lines of different writers may mix
    // freely, but within one writer the numbers must rise by one.
    std::vector<int> next(threads, 0);
    for (const auto& line : lines) {
        const auto record = nlohmann::json::parse(line);  // throws on a torn or merged line
        const int t = std::stoi(record["extra"]["thread"].get<std::string>());
        const int i = std::stoi(record["extra"]["seq"].get<std::string>());
        // Each writer's records appear whole and in its own order.
        EXPECT_EQ(i, next[t]);
        next[t] = i + 1;
        EXPECT_EQ(record["message"].get<std::string>().find("token"), std::string::npos);
    }
    // Every writer must have reached its last record, which also rules out one being replaced by
    // extra lines of another.
    EXPECT_EQ(next, std::vector<int>(threads, perThread));
}

TEST(DiagnosticsTest, DayFileNamesAreTheLogsOwn) {
    // The whole name must match: the prefix, a date with four, two and two digits joined by
    // hyphens, and the extension at the very end. A one-digit month, a letter among the digits,
    // slashes, a leading dot, a trailing tilde or a doubled extension each fail. The year is not
    // limited to recent ones, as 1999 shows.
    const std::vector<std::pair<std::string, bool>> rows{
        {"tavro-2026-12-14.jsonl", true},   {"tavro-1999-01-01.jsonl", true},  {"tavro-2026-1-14.jsonl", false},
        {"tavro-2026-12-14.json", false},   {"other-2026-12-14.jsonl", false}, {"notes.jsonl", false},
        {"tavro-2026-12-14.jsonl~", false}, {"tavro-2026-12-1x.jsonl", false}, {"tavro-2026/12/14.jsonl", false},
        {".tavro-2026-12-14.jsonl", false}, {"tavro-2026-12-14.jsonl.jsonl", false}, {"", false},
    };
    for (const auto& [name, expected] : rows) EXPECT_EQ(Diagnostics::isDayFileName(name), expected) << name;
}

}  // namespace
}  // namespace tavro
