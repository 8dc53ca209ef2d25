// The queue's process killed without warning (SIGKILL), as a crash or a
// forced quit would end it: at random moments while it saves a changing
// library, nothing it had saved is lost; between the publication of a
// download and the save of its outcome, the restart finds the published
// file, settles the row from it, neither fetches nor publishes it again and
// removes what the run left in its scratch folder;
// in the middle of ffmpeg's join, the restart finishes the download and
// removes what the killed join left, so the folder holds the finished file
// alone; while the thumbnail is made, the restart makes it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/queue/jobs_file.h"
#include "core/queue/jobs_store.h"
#include "tests/queue/helpers/crash_client_runs.h"
#include "tests/queue/helpers/library_evolution.h"
#include "tests/support/dash_media.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

using testkit::CaseFolders;
using testkit::caseFolders;
using testkit::CrashClient;
using testkit::endedKilled;

// A crash client's mode and the stem its finished file takes (empty: the
// download's own name).
struct ModeCase {
    const char* mode;
    const char* stem;
};

std::vector<JobSummary> asStored(const JobRowList& rows) { return decodeJobsFile(encodeJobsFile(rows.summaries())); }

// Requests for the media (the log's own marker requests left out).
std::size_t mediaRequests(const testkit::NginxServer& server) {
    std::size_t count = 0;
    for (const auto& line : testkit::settleAccessLog(server).lines)
        if (line.uri.starts_with("/files/") || line.uri.starts_with("/hls/") || line.uri.starts_with("/dash/")) ++count;
    return count;
}

// Killed again and again at random moments, each time after a random number
// of acknowledged saves: every save it acknowledged is found by the next
// load (one more may be, when it died between the save and the word of it),
// whether the kill fell in an append, in the flush or in the middle of
// folding the journal into the job file.
TEST(JobsStoreCrashTest, AProcessKilledAtRandomMomentsLosesNoSavedChange) {
    testkit::TempFolder folder("tavro-store-kill");
    const fs::path jobs = folder.path() / "jobs.json";
    std::mt19937 random(20240611);
    JobRowList library;
    int compacted = 0;
    for (std::uint64_t run = 1; run <= 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::uint64_t target = 1 + random() % 300;
        std::uint64_t acknowledged = 0;
        {
            CrashClient client({"store", jobs.string(), std::to_string(run)});
            while (acknowledged < target) {
                const auto line = client.line();
                ASSERT_TRUE(line) << "the client ended early";
                acknowledged = std::stoull(*line);
            }
            // Somewhere in the next save or two.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            client.kill();
            while (const auto line = client.line()) acknowledged = std::stoull(*line);
            EXPECT_TRUE(WIFSIGNALED(client.wait()));
        }
        if (fs::exists(jobs) && fs::file_size(jobs) > 2) ++compacted;

        JobsStore store(jobs, nullptr);
        const auto loaded = store.load();
        ASSERT_TRUE(loaded);
        JobRowList expected = library;
        for (std::uint64_t step = 1; step <= acknowledged; ++step) expected = testkit::evolveLibrary(expected, run, step);
        const auto found = loaded->summaries();
        if (found != asStored(expected)) {
            // The save after the last word of it.
            expected = testkit::evolveLibrary(expected, run, acknowledged + 1);
            ASSERT_EQ(found, asStored(expected)) << "after " << acknowledged << " acknowledged saves";
        }
        library = *loaded;
    }
    // The journal was folded into the job file along the way.
    EXPECT_GT(compacted, 0);
}

// A download is killed between the publication of its file and the save of
// its outcome (the save itself ends the process), then the queue starts
// again over the same files: one file, the row done at its path, and not
// one request more to the server. A kill a moment earlier, before the run
// removed its scratch folder, leaves that too (an HLS run's piece folders,
// a DASH run's track spools): the restart removes it, as the run would
// have.
TEST(JobQueueCrashTest, ADownloadKilledBeforeItsOutcomeWasSavedIsSettledFromItsPublishedFile) {
    testkit::TempFolder folder("tavro-queue-kill");
    const fs::path www = folder.path() / "www";
    testkit::placeFile(www / "files" / "big.bin", testkit::patternedBytes(3'000'000, 7));
    testkit::makeLongHlsPlaylist(www / "hls", 4);
    fs::create_directories(www / "dash");
    testkit::makeDashMedia(www / "dash");
    const testkit::NginxServer server(testkit::NginxOptions{.root = www, .mediaTypes = true, .accessLog = true});

    struct Case {
        const char* kind;
        std::string url;
        const char* extension;
    };
    const Case cases[] = {{"file", server.url("/files/big.bin"), ".bin"},
                          {"hls", server.url("/hls/index.m3u8"), ".mp4"},
                          {"dash", server.url("/dash/timeline/manifest.mpd"), ".mp4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto [support, output] = caseFolders(folder.path(), c.kind);
        {
            CrashClient client({"download", support.string(), output.string(), c.kind, c.url, "crash"});
            ASSERT_TRUE(endedKilled(client));
        }
        const auto media = [&] {
            std::vector<fs::path> found;
            for (const auto& entry : fs::directory_iterator(output))
                if (entry.path().extension() == c.extension) found.push_back(entry.path());
            return found;
        };
        const auto published = media();
        ASSERT_EQ(published.size(), 1u);
        const std::string bytes = testkit::readFile(published.front());
        const std::size_t requests = mediaRequests(server);
        ASSERT_GT(requests, 0u);
        // What the run's scratch held when its file was published.
        const fs::path scratch = support / "scratch" / (std::string("crash-") + c.kind);
        fs::create_directories(scratch / "pieces");
        fs::create_directories(scratch / ".tavro-track-a");
        testkit::writeFile(scratch / ".tavro-track-a" / "track.mp4", testkit::patternedBytes(4096, 3));

        CrashClient resumed({"download", support.string(), output.string(), c.kind, c.url, "resume"});
        const auto line = resumed.line();
        ASSERT_TRUE(line);
        const auto row = testkit::parsePrintedRow(*line);
        ASSERT_TRUE(row) << *line;
        EXPECT_EQ(row->jobId, std::string("crash-") + c.kind);
        EXPECT_EQ(row->state, "done");
        EXPECT_EQ(row->path, published.front());
        EXPECT_EQ(resumed.wait(), 0);
        EXPECT_EQ(media(), published);
        EXPECT_EQ(testkit::readFile(published.front()), bytes);
        EXPECT_EQ(mediaRequests(server), requests);
        EXPECT_FALSE(fs::exists(scratch));
    }
}

// The first entry named with `prefix`, in `output` or in a staging folder
// inside it; absent while there is none.
std::optional<fs::path> hiddenEntry(const fs::path& output, std::string_view prefix) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(output, error), end; !error && it != end; it.increment(error)) {
        if (it.depth() > 1) continue;
        if (it->path().filename().string().starts_with(prefix)) return it->path();
    }
    return std::nullopt;
}

// The hidden temporary ffmpeg joins into; absent while there is none.
std::optional<fs::path> joinTemporary(const fs::path& output) { return hiddenEntry(output, ".tavro-remux-"); }

// Restarts the queue of the crash client's "crash-hls" download, which
// ends done; the download folder then holds its file (named `stem` unless
// empty) and that file's thumbnail, nothing else. Returns the file.
fs::path resumedToItsFileAndThumbnail(const fs::path& support, const fs::path& output, const std::string& url,
                                      std::string_view stem) {
    CrashClient resumed({"download", support.string(), output.string(), "hls", url, "resume"});
    const auto line = resumed.line();
    EXPECT_EQ(resumed.wait(), 0);
    const auto row = line ? testkit::parsePrintedRow(*line) : std::nullopt;
    if (!row || row->jobId != "crash-hls" || row->state != "done") {
        ADD_FAILURE() << "the restart answered " << line.value_or("nothing");
        return {};
    }
    const fs::path media = row->path;
    EXPECT_EQ(media.parent_path(), output);
    if (!stem.empty()) {
        EXPECT_EQ(media.stem(), stem);
    }
    fs::path thumbnail = media;
    thumbnail.replace_extension(".jpg");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(output)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{media.filename().string(), thumbnail.filename().string()}));
    return media;
}

// Killed while ffmpeg joins the download (the later segments trickle in
// while the test holds them back), the queue's process leaves ffmpeg's
// hidden output behind, in the download folder or in the staging folder
// there. The restart resumes the download, publishes it and removes what
// the killed join left: the folder holds the finished file and its
// thumbnail, and nothing hidden.
TEST(JobQueueCrashTest, AKillDuringTheJoinLeavesOnlyTheFinishedFileOnceTheDownloadResumes) {
    testkit::TempFolder folder("tavro-join-kill");
    const fs::path www = folder.path() / "www";
    testkit::makeLongHlsPlaylist(www / "hls", 16);
    // While "hold" exists, every segment after the tenth comes at a trickle
    // that keeps the connection alive and the join waiting, once ffmpeg has
    // read what it looks at before it writes (its first 5 s).
    const testkit::NginxServer server(testkit::NginxOptions{
        .root = www,
        .mediaTypes = true,
        .accessLog = true,
        .serverConfig = "location ~ ^/hls/seg00(1[0-9]|[2-9][0-9])\\.ts$ {\n"
                        "    if (-f $document_root/hold) { limit_rate 64; }\n"
                        "}\n"});
    const std::string url = server.url("/hls/index.m3u8");

    for (const ModeCase& c : {ModeCase{"admit", ""}, ModeCase{"admit-named", "Named clip"}}) {
        SCOPED_TRACE(c.mode);
        const auto [support, output] = caseFolders(folder.path(), c.mode);
        testkit::writeFile(www / "hold", "");
        {
            CrashClient client({"download", support.string(), output.string(), "hls", url, c.mode});
            // Mid-join: ffmpeg has written some of the output.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            std::optional<fs::path> joining;
            for (;;) {
                joining = joinTemporary(output);
                std::error_code error;
                if (joining && fs::file_size(*joining, error) > 0 && !error) break;
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the join never began";
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            client.kill();
            ASSERT_TRUE(endedKilled(client));
        }
        // The killed join's ffmpeg ends by itself once its inputs close.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (testkit::aToolWritesInto(output) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(joinTemporary(output)) << "the kill left nothing to remove";

        fs::remove(www / "hold");
        const fs::path media = resumedToItsFileAndThumbnail(support, output, url, c.stem);
        // The whole stream, not the part the killed join had.
        const auto probed = testkit::probeWithFfprobe(media);
        ASSERT_TRUE(probed);
        EXPECT_GT(probed->durationSeconds, 14.0);
    }
}

// Killed while ffmpeg makes the thumbnail, after the video was published
// (in the download folder, or for a named file in the staging folder
// there), the queue's process leaves the video without its thumbnail and
// the thumbnail's hidden temporary beside it. The restart finishes the job
// as the killed run would have: the folder holds the video and its
// thumbnail, and nothing else.
TEST(JobQueueCrashTest, AKillWhileTheThumbnailIsMadeLeavesTheVideoAndItsThumbnailOnceRestarted) {
    testkit::TempFolder folder("tavro-thumbnail-kill");
    const fs::path www = folder.path() / "www";
    testkit::makeLongHlsPlaylist(www / "hls", 4);
    const testkit::NginxServer server(testkit::NginxOptions{.root = www, .mediaTypes = true});
    const std::string url = server.url("/hls/index.m3u8");
    for (const ModeCase& c : {ModeCase{"thumbnail", ""}, ModeCase{"thumbnail-named", "Named clip"}}) {
        SCOPED_TRACE(c.mode);
        const auto [support, output] = caseFolders(folder.path(), c.mode);
        {
            CrashClient client({"download", support.string(), output.string(), "hls", url, c.mode});
            ASSERT_TRUE(endedKilled(client));
        }
        ASSERT_TRUE(hiddenEntry(output, ".tavro-thumb-")) << "killed elsewhere than at the thumbnail";
        const fs::path media = resumedToItsFileAndThumbnail(support, output, url, c.stem);
        fs::path thumbnail = media;
        thumbnail.replace_extension(".jpg");
        EXPECT_EQ(testkit::readFile(thumbnail).substr(0, 3), "\xFF\xD8\xFF") << "a JPEG picture";
    }
}

}  // namespace
}  // namespace tavro
