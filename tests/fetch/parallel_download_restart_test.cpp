// A 4-connection download of a plain file through the job queue, in a
// process that is killed without warning (as a crash or a forced quit
// would end it) or asked to quit (as the application quits) part-way, then
// started again on the same support folder: nginx's log shows every piece
// asked for again only from where it stopped, and the file is the server's,
// byte for byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "core/engine/engine.h"
#include "core/fetch/file_downloader.h"
#include "core/fetch/parallel_download.h"
#include "core/fetch/parts_journal.h"
#include "core/util/crypto.h"
#include "tests/support/engine_media.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

extern char** environ;

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::NginxOptions;
using testkit::NginxServer;

// Four pieces of 4 MiB, each served at 1 MB/s: a few seconds a piece, long
// enough to be caught part-way however loaded the machine is.
constexpr std::int64_t kFileBytes = 16 * 1024 * 1024;
constexpr int kConnections = 4;
// How far every piece must have come before the run is ended.
constexpr std::int64_t kEveryPieceAtLeast = PartsJournalLimits::recordStepBytes;

class ParallelRangedDownloadRestartTest : public ::testing::Test {
protected:
    ParallelRangedDownloadRestartTest()
        : server(NginxOptions{.serverConfig = "    location /slow/ { limit_rate 1m; }\n"}) {
        fs::create_directories(server.documentRoot() / "slow");
        testkit::writeFile(server.documentRoot() / "slow" / "big.bin", body);
    }

    fs::path support() const { return dir / "support"; }
    fs::path output() const { return dir / "out"; }
    fs::path bodyFile() const { return support() / "scratch" / "ranged-file-job" / "body.bin"; }

    std::vector<std::string> command() const {
        return {TAVRO_TEST_QUEUE_DOWNLOAD, server.url("/slow/big.bin"), support().string(), output().string(),
                std::to_string(kConnections)};
    }

    // Starts the queue's process and ends it with `signal` once every piece
    // has at least kEveryPieceAtLeast bytes on record; returns its exit
    // status as waitpid gave it.
    int endPartWay(int signal) {
        std::vector<std::string> argv = command();
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        pid_t child = 0;
        if (::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return -1;
        }
        const auto everyPieceUnderWay = [&] {
            const auto state = PartsJournal::read(PartsJournal::pathFor(bodyFile()));
            if (!state) return false;
            for (const auto bytes : state->partBytes) {
                if (bytes < kEveryPieceAtLeast) return false;
            }
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        pid_t ended = 0;
        while (!everyPieceUnderWay() && std::chrono::steady_clock::now() < deadline &&
               (ended = ::waitpid(child, &status, WNOHANG)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended == 0) {
            ::kill(child, signal);
            ::waitpid(child, &status, 0);
        }
        return status;
    }

    // Runs the queue's process again to its end and checks the file and
    // what was asked for: each piece once, from where `left` says it
    // stopped, to its end; a finished piece not at all.
    void restartAndCheck(const PartsJournalState& left) {
        const long markerConnection = testkit::settleAccessLog(server).markerConnection;
        const testkit::ToolResult rerun = testkit::runTool(command());
        ASSERT_EQ(rerun.exitStatus, 0) << rerun.err;
        const fs::path saved = rerun.out.substr(0, rerun.out.find('\n'));
        EXPECT_TRUE(sha256Hex(testkit::readFile(saved)) == sha256Hex(body)) << "the file differs from the server's";
        EXPECT_TRUE(testkit::folderEntries(support() / "scratch").empty());

        testkit::settleAccessLog(server);
        std::map<std::string, int> asked;
        for (const auto& line : server.loggedRequests()) {
            if (line.connection <= markerConnection || line.uri != "/slow/big.bin" || line.method != "GET") continue;
            EXPECT_EQ(line.status, 206);
            EXPECT_TRUE(line.ifRange.has_value());
            ++asked[line.range.value_or("-")];
        }
        std::map<std::string, int> expected;
        const auto pieces = ParallelRangedDownload::splitRanges(kFileBytes, left.header.parts);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (left.partBytes[i] == pieces[i].length) continue;
            expected["bytes=" + std::to_string(pieces[i].offset + left.partBytes[i]) + "-" +
                     std::to_string(pieces[i].offset + pieces[i].length - 1)] = 1;
        }
        EXPECT_EQ(asked, expected);
    }

    // What the ended run left: its journal, checked against the pieces'
    // bytes in place.
    PartsJournalState leftBehind() {
        const auto state = PartsJournal::read(PartsJournal::pathFor(bodyFile()));
        EXPECT_TRUE(state);
        if (!state) return {};
        EXPECT_EQ(state->header.parts, kConnections);
        const std::string parts = testkit::readFile(FileDownloader::partsPath(bodyFile()));
        const auto pieces = ParallelRangedDownload::splitRanges(kFileBytes, state->header.parts);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_GE(state->partBytes[i], kEveryPieceAtLeast) << "piece " << i;
            // Every byte on record is the server's byte at its place.
            const auto from = static_cast<std::size_t>(pieces[i].offset);
            const auto count = static_cast<std::size_t>(state->partBytes[i]);
            EXPECT_TRUE(parts.size() >= from + count && parts.compare(from, count, body, from, count) == 0)
                << "piece " << i;
        }
        return *state;
    }

    const std::string body = testkit::fetchPatternBody(kFileBytes);
    NginxServer server;
    testkit::TempFolder dir;
};

TEST_F(ParallelRangedDownloadRestartTest, AKilledRunsPiecesResumeWhereEachStopped) {
    const int status = endPartWay(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed";
    const PartsJournalState left = leftBehind();
    restartAndCheck(left);
}

TEST_F(ParallelRangedDownloadRestartTest, AQuitKeepsEveryPieceAndTheNextStartResumesThem) {
    const int status = endPartWay(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the download did not quit as asked";
    // Nothing resumable was deleted by the quit.
    EXPECT_TRUE(fs::exists(FileDownloader::partsPath(bodyFile())));
    const PartsJournalState left = leftBehind();
    restartAndCheck(left);
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
