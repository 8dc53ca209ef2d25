// The log export on a real log folder: only the log's own day files go into
// the archive (no links followed, no other files taken, nothing that would
// block), unreadable ones are named, the notes stay in the folder, the zip
// is one that unzip reads, and a failed or cancelled export leaves the
// previous archive as it was and no temporary folder behind.

#include "app/model/log_export.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>

#include "core/util/cancellation.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// The entries of a zip archive in their order, with their contents.
std::vector<std::pair<std::string, std::string>> readZip(const fs::path& file) {
    std::vector<std::pair<std::string, std::string>> entries;
    struct archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    if (archive_read_open_filename(reader, file.c_str(), 16384) != ARCHIVE_OK) {
        ADD_FAILURE() << "cannot open " << file << ": " << archive_error_string(reader);
        archive_read_free(reader);
        return entries;
    }
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        std::string content;
        char buffer[8192];
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(got));
        EXPECT_EQ(got, 0) << archive_error_string(reader);
        entries.emplace_back(archive_entry_pathname(entry), std::move(content));
    }
    archive_read_free(reader);
    return entries;
}

std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.first);
    return out;
}

// The POSIX calls, with one step failing for the file whose name is given.
class FailingFileSystem final : public PrivateFileSystem {
public:
    enum class Step { none, openArchive, writeArchive, renameNote, renameArchive };

    FailingFileSystem(Step step, std::string name) : step_(step), name_(std::move(name)) {}

    int openExclusive(const char* path, mode_t mode) const override {
        if (step_ == Step::openArchive && fs::path(path).filename() == name_) return fail(ENOSPC);
        const int fd = posix_.openExclusive(path, mode);
        if (fs::path(path).filename() == name_) archiveFd_ = fd;
        return fd;
    }
    ssize_t write(int fd, const void* buffer, std::size_t count) const override {
        if (step_ == Step::writeArchive && fd == archiveFd_) return fail(EIO);
        return posix_.write(fd, buffer, count);
    }
    int fsync(int fd) const override { return posix_.fsync(fd); }
    int close(int fd) const override { return posix_.close(fd); }
    int rename(const char* from, const char* to) const override {
        const bool named = fs::path(to).filename() == name_;
        if (named && (step_ == Step::renameNote || step_ == Step::renameArchive)) return fail(EXDEV);
        return posix_.rename(from, to);
    }
    int unlink(const char* path) const override { return posix_.unlink(path); }
    int fsyncDirectory(const char* path) const override { return posix_.fsyncDirectory(path); }

private:
    static int fail(int code) {
        errno = code;
        return -1;
    }
    Step step_;
    std::string name_;
    PosixPrivateFileSystem posix_;
    mutable int archiveFd_ = -1;
};

class LogExportTest : public ::testing::Test {
protected:
    LogExportTest() { fs::create_directories(logs()); }

    fs::path logs() const { return folder.path() / "logs"; }

    void writeDay(const std::string& name, const std::string& content) { testkit::writeFile(logs() / name, content); }

    // Whatever the export leaves in the log folder besides the day files.
    std::vector<std::string> hiddenEntries() const {
        std::vector<std::string> hidden;
        for (const auto& entry : fs::directory_iterator(logs()))
            if (entry.path().filename().string().front() == '.') hidden.push_back(entry.path().filename().string());
        return hidden;
    }

    testkit::TempFolder folder{"tavro-log-export"};
};

TEST_F(LogExportTest, TakesOnlyTheDayFilesInOrderThenTheNotesAndReplacesTheArchive) {
    writeDay("tavro-2026-12-14.jsonl", "{\"event\":\"late\"}\n");
    writeDay("tavro-2026-12-01.jsonl", "{\"event\":\"early\"}\n{\"event\":\"second\"}\n");
    // Not the log's own: a link named like a day file to a file elsewhere,
    // a stray JSON-lines file, a misnamed day and an earlier archive.
    testkit::writeFile(folder.path() / "secret.txt", "private key material");
    fs::create_symlink(folder.path() / "secret.txt", logs() / "tavro-2026-12-02.jsonl");
    writeDay("notes.jsonl", "{\"event\":\"stray\"}\n");
    writeDay("tavro-2026-12-3.jsonl", "{\"event\":\"misnamed\"}\n");
    writeDay("tavro-logs.zip", "the previous archive");

    const LogExportResult result = LogExport::run(logs(), "1.1.0", "Debian GNU/Linux 12 (bookworm)");

    EXPECT_EQ(result.archive, logs() / "tavro-logs.zip");
    EXPECT_EQ(result.included, (std::vector<std::string>{"tavro-2026-12-01.jsonl", "tavro-2026-12-14.jsonl"}));
    // The link is a day file's name that could not be read as one.
    EXPECT_EQ(result.unreadable, (std::vector<std::string>{"tavro-2026-12-02.jsonl"}));
    const auto entries = readZip(result.archive);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"tavro-2026-12-01.jsonl", "tavro-2026-12-14.jsonl",
                                                        "meta.txt", "VERSION"}));
    const std::map<std::string, std::string> contents(entries.begin(), entries.end());
    EXPECT_EQ(contents.at("tavro-2026-12-01.jsonl"), "{\"event\":\"early\"}\n{\"event\":\"second\"}\n");
    EXPECT_EQ(contents.at("tavro-2026-12-14.jsonl"), "{\"event\":\"late\"}\n");
    EXPECT_EQ(contents.at("meta.txt"), "1.1.0\nDebian GNU/Linux 12 (bookworm)\n");
    EXPECT_EQ(contents.at("VERSION"), "1.1.0");
    for (const auto& [name, content] : entries) EXPECT_EQ(content.find("private key material"), std::string::npos);

    // The notes stay in the folder, private; the link's target is untouched.
    EXPECT_EQ(testkit::readFile(logs() / "meta.txt"), "1.1.0\nDebian GNU/Linux 12 (bookworm)\n");
    EXPECT_EQ(testkit::readFile(logs() / "VERSION"), "1.1.0");
    struct stat info {};
    ASSERT_EQ(::stat((logs() / "tavro-logs.zip").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(testkit::readFile(folder.path() / "secret.txt"), "private key material");
    EXPECT_TRUE(hiddenEntries().empty());

    // The archive is an ordinary zip: unzip checks and lists it alike.
    const auto tested = testkit::runTool({"unzip", "-t", result.archive.string()});
    EXPECT_EQ(tested.exitStatus, 0) << tested.out << tested.err;
    const auto listed = testkit::runTool({"unzip", "-Z1", result.archive.string()});
    EXPECT_EQ(listed.out, "tavro-2026-12-01.jsonl\ntavro-2026-12-14.jsonl\nmeta.txt\nVERSION\n");
}

TEST_F(LogExportTest, AFolderWithoutDayFilesStillGivesTheNotes) {
    const LogExportResult result = LogExport::run(logs(), "1.1.0", "Linux");
    EXPECT_TRUE(result.included.empty());
    EXPECT_TRUE(result.unreadable.empty());
    EXPECT_EQ(names(readZip(result.archive)), (std::vector<std::string>{"meta.txt", "VERSION"}));
}

TEST_F(LogExportTest, DayNamesThatAreNotReadableFilesAreNamedAndNeverBlock) {
    writeDay("tavro-2026-12-10.jsonl", "{\"event\":\"kept\"}\n");
    // A folder and a pipe where day files belong: opening the pipe for
    // reading would wait for a writer that never comes.
    fs::create_directories(logs() / "tavro-2026-12-11.jsonl");
    ASSERT_EQ(::mkfifo((logs() / "tavro-2026-12-12.jsonl").c_str(), 0600), 0);

    const LogExportResult result = LogExport::run(logs(), "1.1.0", "Linux");
    EXPECT_EQ(result.included, (std::vector<std::string>{"tavro-2026-12-10.jsonl"}));
    EXPECT_EQ(result.unreadable, (std::vector<std::string>{"tavro-2026-12-11.jsonl", "tavro-2026-12-12.jsonl"}));
    EXPECT_EQ(names(readZip(result.archive)),
              (std::vector<std::string>{"tavro-2026-12-10.jsonl", "meta.txt", "VERSION"}));
}

TEST_F(LogExportTest, AFailedStepLeavesThePreviousArchiveAndNoTemporaryFolder) {
    using Step = FailingFileSystem::Step;
    struct Row {
        Step step;
        std::string name;
        LogExportError::Case expected;
        std::string sentence;
    };
    const std::vector<Row> rows{
        {Step::renameNote, "meta.txt", LogExportError::Case::notes, "meta.txt: Could not replace the file"},
        {Step::renameNote, "VERSION", LogExportError::Case::notes, "VERSION: Could not replace the file"},
        {Step::openArchive, "tavro-logs.zip", LogExportError::Case::archive, "Could not create the log archive"},
        {Step::writeArchive, "tavro-logs.zip", LogExportError::Case::archive, "Could not write the log archive"},
        {Step::renameArchive, "tavro-logs.zip", LogExportError::Case::archive, "Could not replace tavro-logs.zip"},
    };
    writeDay("tavro-2026-12-10.jsonl", std::string(200'000, 'x') + "\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sentence);
        writeDay("tavro-logs.zip", "the previous archive");
        const FailingFileSystem fileSystem(row.step, row.name);
        try {
            LogExport::run(logs(), "1.1.0", "Linux", {}, fileSystem);
            ADD_FAILURE() << "the export did not fail";
        } catch (const LogExportError& error) {
            EXPECT_EQ(error.kind(), row.expected);
            EXPECT_EQ(error.userMessage().rfind(row.sentence, 0), 0u) << error.userMessage();
        }
        EXPECT_EQ(testkit::readFile(logs() / "tavro-logs.zip"), "the previous archive");
        EXPECT_TRUE(hiddenEntries().empty()) << hiddenEntries().front();
    }
}

TEST_F(LogExportTest, AStoppedExportPutsNothingInPlace) {
    writeDay("tavro-2026-12-10.jsonl", "{\"event\":\"kept\"}\n");
    writeDay("tavro-logs.zip", "the previous archive");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(LogExport::run(logs(), "1.1.0", "Linux", stop.get_token()), CancellationError);
    EXPECT_EQ(testkit::readFile(logs() / "tavro-logs.zip"), "the previous archive");
    EXPECT_TRUE(hiddenEntries().empty());
}

}  // namespace
}  // namespace tavro
