// A finished file run again against a real nginx: taken as it is, without a
// request, while the note beside it still speaks for it; fetched again once
// the file, the source or the byte cap says otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>

#include "core/fetch/file_downloader.h"
#include "core/fetch/fetch_files.h"
#include "core/fetch/finished_download_note.h"
#include "core/fetch/parts_journal.h"
#include "core/fetch/resume_checkpoint.h"
#include "core/http/system_http_client.h"
#include "core/model/engine_error.h"
#include "core/util/crypto.h"
#include "tests/support/engine_media.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::NginxServer;
using testkit::TempFolder;

class FileDownloaderFinishedTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kSize = 2 * 1024 * 1024 + 4'321;

    FileDownloaderFinishedTest() { testkit::writeFile(server.documentRoot() / "clip.mp4", body); }

    Source source() const {
        Source made;
        made.url = server.url("/clip.mp4");
        return made;
    }

    DownloadedFile fetch(const Source& from, const fs::path& dest, int connections,
                         std::optional<std::int64_t> cap = std::nullopt, const ProgressCallback& onProgress = {}) {
        const FileDownloader downloader({*client, sleeper, limiter, 3});
        return downloader.downloadWithDigest(
            from, dest, FileDownloadOptions{.connections = connections, .maximumBytes = cap, .notesFinishedFile = true},
            onProgress);
    }

    // Requests for the file answered so far.
    std::size_t requests() const {
        std::size_t count = 0;
        for (const auto& line : testkit::settleAccessLog(server).lines) count += line.uri == "/clip.mp4" ? 1 : 0;
        return count;
    }

    const std::string body = testkit::fetchPatternBody(kSize, 5);
    NginxServer server;
    TempFolder dir;
    std::unique_ptr<SystemHTTPClient> client = std::make_unique<SystemHTTPClient>(
        HTTPSessionConfiguration{}, [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    TaskSleeper sleeper;
    BandwidthLimiter limiter{std::nullopt};
};

TEST_F(FileDownloaderFinishedTest, AFinishedFileIsTakenAgainWithoutARequest) {
    // One connection follows the digest while the body streams in; parallel
    // ranges are assembled out of order and have none.
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        const fs::path dest = dir / std::to_string(connections) / "clip.mp4";
        fs::create_directories(dest.parent_path());
        const std::size_t before = requests();
        const DownloadedFile first = fetch(source(), dest, connections);
        const std::size_t fetched = requests();
        ASSERT_EQ(fetched - before, connections == 1 ? 1u : 1u + connections) << "HEAD and one range a part";
        EXPECT_EQ(first.digest.has_value(), connections == 1);
        EXPECT_EQ(testkit::folderEntries(dest.parent_path()),
                  (std::set<std::string>{"clip.mp4", "clip.mp4.finished.json"}));

        // Renamed away and back, as a publication that failed leaves it.
        fs::rename(dest, dest.parent_path() / "Report.mp4");
        fs::rename(dest.parent_path() / "Report.mp4", dest);

        std::vector<ProgressUpdate> progress;
        const DownloadedFile again =
            fetch(source(), dest, connections, kSize, [&](const ProgressUpdate& u) { progress.push_back(u); });
        EXPECT_EQ(requests(), fetched) << "no request at all";
        EXPECT_EQ(again, first) << "the same file, with the same digest";
        if (connections == 1) {
            EXPECT_TRUE(testkit::isDigestOfFile(again.digest, dest));
        }
        EXPECT_EQ(progress, (std::vector<ProgressUpdate>{ProgressUpdate{kSize, kSize, 1, 1}}));
        EXPECT_EQ(sha256Hex(testkit::readFile(dest)), sha256Hex(body));
        EXPECT_TRUE(fs::exists(FinishedDownloadNote::pathFor(dest))) << "still true of the file";
    }
}

TEST_F(FileDownloaderFinishedTest, AChangedFileSourceOrCapIsFetchedAgain) {
    Source referred = source();
    referred.referrer = "https://media.test/page";
    struct Case {
        const char* what;
        int connections;
        std::function<void(const fs::path&)> change;
        Source source;
    };
    const std::vector<Case> cases{
        {"touched", 1,
         [](const fs::path& dest) { fs::last_write_time(dest, fs::last_write_time(dest) + std::chrono::seconds(2)); },
         source()},
        {"touched, parallel", 4,
         [](const fs::path& dest) { fs::last_write_time(dest, fs::last_write_time(dest) + std::chrono::seconds(2)); },
         source()},
        {"cut short", 1, [](const fs::path& dest) { fs::resize_file(dest, kSize / 2); }, source()},
        {"replaced by a copy", 1,
         [](const fs::path& dest) {
             fs::copy_file(dest, sidePath(dest, "copy"));
             fs::rename(sidePath(dest, "copy"), dest);
         },
         source()},
        {"grown by a byte", 1, [](const fs::path& dest) { std::ofstream(dest, std::ios::binary | std::ios::app) << 'x'; },
         source()},
        {"gone", 1, [](const fs::path& dest) { fs::remove(dest); }, source()},
        {"another source", 1, [](const fs::path&) {}, referred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dest = dir / c.what / "clip.mp4";
        fs::create_directories(dest.parent_path());
        fetch(source(), dest, c.connections);
        c.change(dest);
        const std::size_t before = requests();

        const DownloadedFile again = fetch(c.source, dest, c.connections);
        EXPECT_GT(requests(), before) << "fetched again";
        EXPECT_EQ(sha256Hex(testkit::readFile(dest)), sha256Hex(body));
        if (c.connections == 1) {
            EXPECT_TRUE(testkit::isDigestOfFile(again.digest, dest));
        }
        // The new note speaks for the new file.
        const auto note = FinishedDownloadNote::read(FinishedDownloadNote::pathFor(dest));
        ASSERT_TRUE(note);
        std::error_code error;
        EXPECT_TRUE(note->describes(ResumeCheckpoint::digest(c.source), *readFileAttributes(dest, error)));
    }

    // A cap below the finished file's size takes nothing on the note: the
    // run asks, and the answer is too large.
    const fs::path dest = dir / "capped" / "clip.mp4";
    fs::create_directories(dest.parent_path());
    fetch(source(), dest, 1);
    const std::size_t before = requests();
    try {
        fetch(source(), dest, 1, kSize - 1);
        ADD_FAILURE() << "a file over the cap was taken";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, FileDownloader::tooLarge());
    }
    EXPECT_GT(requests(), before);
    EXPECT_FALSE(fs::exists(FinishedDownloadNote::pathFor(dest)));
}

// A run that ended once the file was whole but before its note was
// written leaves the record it was fetched under: the checkpoint of one
// connection, or the journal of parallel parts with the parts file either
// just made the destination or still about to be. The next run takes the
// whole file from there without a request, and notes it; a record whose
// file is short of the size it names is resumed, not taken.
TEST_F(FileDownloaderFinishedTest, AFileFinishedButNotYetNotedIsTakenWithoutARequest) {
    const std::string digest = ResumeCheckpoint::digest(source());
    const ResumeCheckpoint resource{digest, "\"tag\"", kSize};
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> leave;
        bool taken;
    };
    const std::vector<Case> cases{
        {"one connection's checkpoint", [&](const fs::path& dest) { resource.write(ResumeCheckpoint::pathFor(dest)); },
         true},
        {"the parts journal, the parts file assembled",
         [&](const fs::path& dest) {
             PartsJournal::create(PartsJournal::pathFor(dest), {resource, 1}).record(0, kSize);
         },
         true},
        {"the parts journal, the parts file not yet assembled",
         [&](const fs::path& dest) {
             PartsJournal::create(PartsJournal::pathFor(dest), {resource, 1}).record(0, kSize);
             fs::rename(dest, FileDownloader::partsPath(dest));
         },
         true},
        {"a checkpoint of a larger file",
         [&](const fs::path& dest) {
             ResumeCheckpoint{digest, "\"tag\"", kSize + 1}.write(ResumeCheckpoint::pathFor(dest));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dest = dir / c.what / "clip.mp4";
        fs::create_directories(dest.parent_path());
        fetch(source(), dest, 1);
        fs::remove(FinishedDownloadNote::pathFor(dest));
        c.leave(dest);
        const std::size_t before = requests();

        const DownloadedFile again = fetch(source(), dest, 1);
        EXPECT_EQ(requests() > before, !c.taken);
        EXPECT_EQ(sha256Hex(testkit::readFile(dest)), sha256Hex(body));
        EXPECT_EQ(testkit::folderEntries(dest.parent_path()),
                  (std::set<std::string>{"clip.mp4", "clip.mp4.finished.json"}));
    }
}

TEST_F(FileDownloaderFinishedTest, NoNoteUnlessAskedAndNoneBesideAFileBeingWritten) {
    const fs::path dest = dir / "clip.mp4";
    FileDownloader({*client, sleeper, limiter, 3}).download(source(), dest, {}, {});
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});

    // A stale note goes before the file is written again, and a run that
    // fails leaves none.
    fetch(source(), dest, 1);
    fs::last_write_time(dest, fs::last_write_time(dest) + std::chrono::seconds(2));
    Source missing = source();
    missing.url = server.url("/missing.mp4");
    EXPECT_THROW(fetch(missing, dest, 1), EngineError);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

}  // namespace
}  // namespace tavro
