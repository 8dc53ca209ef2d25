// The download and status actions as a user runs them: the built Tavro
// program with the action's arguments, in a home of its own, once with no
// Tavro running (the action runs on a model of its own and ends) and once
// handed over to a running Tavro, which downloads from a local nginx to a
// verified file. Output and exit status are checked each time.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell/instance_server.h"
#include "app/shortcuts/shortcut_download_follow.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/unix_socket_client.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kInvalidLink = "Enter an absolute HTTP or HTTPS URL without embedded credentials or a fragment.\n";

class ShortcutProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        www = new testkit::TempFolder("tavro-shortcut-program-www");
        testkit::makeProgressiveClip(www->path() / "clip.mp4", 2);
        nginx = new testkit::NginxServer(testkit::NginxOptions{.root = www->path(), .mediaTypes = true});
    }
    static void TearDownTestSuite() {
        delete nginx;
        delete www;
        nginx = nullptr;
        www = nullptr;
    }

    void SetUp() override { fs::create_directories(home); }

    std::vector<std::string> command(const std::vector<std::string>& arguments = {}) const {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-u", "XDG_RUNTIME_DIR",
                                      "-u", "DBUS_SESSION_BUS_ADDRESS",
                                      "HOME=" + home.string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "PATH=/usr/bin:/bin",
                                      "QT_QPA_PLATFORM=offscreen",
                                      TAVRO_APP_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    testkit::ToolResult tavro(const std::vector<std::string>& arguments) const {
        return testkit::runTool(command(arguments));
    }

    // The job rows saved in the job file (objects with a job id and a state).
    std::vector<nlohmann::json> savedRows() const {
        const fs::path file = home / ".local/share/Tavro/jobs.json";
        std::vector<nlohmann::json> rows;
        if (!fs::exists(file)) return rows;
        nlohmann::json json;
        try {
            json = testkit::storedJobsJson(file);  // the job file with its journal
        } catch (const std::exception&) {
            return rows;
        }
        const std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& value) {
            if (value.is_object()) {
                if (value.contains("jobId") && value.contains("state") && value["state"].is_string()) {
                    rows.push_back(value);
                    return;
                }
                for (const auto& [key, child] : value.items()) visit(child);
            } else if (value.is_array()) {
                for (const auto& child : value) visit(child);
            }
        };
        visit(json);
        return rows;
    }

    static std::string stateOf(const nlohmann::json& row) { return row.value("state", ""); }

    // Waits until the Tavro started with `log` says it runs.
    static void waitUntilRunning(const fs::path& log) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline &&
               (!fs::exists(log) || testkit::readFile(log).find("Tavro is running.") == std::string::npos))
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(testkit::readFile(log).find("Tavro is running."), std::string::npos) << testkit::readFile(log);
    }

    static testkit::TempFolder* www;
    static testkit::NginxServer* nginx;
    testkit::TempFolder root{"tavro-shortcut-program"};
    fs::path home = root / "home";
};

testkit::TempFolder* ShortcutProgramTest::www = nullptr;
testkit::NginxServer* ShortcutProgramTest::nginx = nullptr;

TEST_F(ShortcutProgramTest, WithoutARunningTavroTheActionRunsOnAModelOfItsOwnAndEnds) {
    const auto empty = tavro({"status"});
    EXPECT_EQ(empty.exitStatus, 0) << empty.err;
    EXPECT_EQ(empty.out, "0 active, 0 saved, 0 completed, 0 failed.\n");
    EXPECT_TRUE(empty.err.empty()) << empty.err;

    const auto saved = tavro({"download", nginx->url("/clip.mp4"), "--save-for-later"});
    EXPECT_EQ(saved.exitStatus, 0) << saved.err;
    EXPECT_EQ(saved.out, "Saved for later. Choose Start in Saved.\n");
    auto rows = savedRows();
    ASSERT_EQ(rows.size(), 1u) << testkit::readFile(home / ".local/share/Tavro/jobs.json");
    EXPECT_EQ(stateOf(rows[0]), "waiting");

    // Nothing else runs a download started here: the command stays until
    // the file is saved, and says where.
    const auto queued = tavro({"download", nginx->url("/clip.mp4?now"), "--format", "video"});
    EXPECT_EQ(queued.exitStatus, 0) << queued.err;
    rows = savedRows();
    ASSERT_EQ(rows.size(), 2u);
    const nlohmann::json done = stateOf(rows[0]) == "done" ? rows[0] : rows[1];
    EXPECT_EQ(stateOf(done), "done") << testkit::readFile(home / ".local/share/Tavro/jobs.json");
    ASSERT_TRUE(done.contains("path")) << done.dump();
    const std::string path = done["path"].get<std::string>();
    EXPECT_EQ(testkit::readFile(path), testkit::readFile(www->path() / "clip.mp4"));
    EXPECT_TRUE(queued.out.ends_with("Saved to " + path + ".\n")) << queued.out;

    const auto counted = tavro({"status"});
    EXPECT_EQ(counted.exitStatus, 0) << counted.err;
    EXPECT_EQ(counted.out, "0 active, 1 saved, 1 completed, 0 failed.\n");

    // Refusals come before any model: the link's own sentence, status 2.
    const auto refused = tavro({"download", "https://user:pw@127.0.0.1/clip.mp4"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.err, kInvalidLink);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(savedRows().size(), 2u);

    // The lock went with the process: a window start is the first again.
    testkit::ServerProcess window(command(), root / "window.log");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!fs::exists(root / "window.log") ||
            testkit::readFile(root / "window.log").find("Tavro is running.") == std::string::npos))
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(testkit::readFile(root / "window.log").find("Tavro is running."), std::string::npos)
        << testkit::readFile(root / "window.log");
}

TEST_F(ShortcutProgramTest, WithARunningTavroTheActionIsHandedOverAndItsReplyPrinted) {
    testkit::ServerProcess running(command(), root / "running.log");
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(root / "running.log"));

    const auto empty = tavro({"status"});
    EXPECT_EQ(empty.exitStatus, 0) << empty.err;
    EXPECT_EQ(empty.out, "0 active, 0 saved, 0 completed, 0 failed.\n");

    const auto refused = tavro({"download", "https://127.0.0.1/clip.mp4#part"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.err, kInvalidLink);

    const auto queued = tavro({"download", nginx->url("/clip.mp4")});
    EXPECT_EQ(queued.exitStatus, 0) << queued.err;
    EXPECT_TRUE(queued.out == "Queued.\n" || queued.out == "Download is running.\n") << queued.out;
    EXPECT_TRUE(queued.err.empty()) << queued.err;

    // The running Tavro downloads it to a verified file.
    nlohmann::json row;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
        const auto rows = savedRows();
        if (rows.size() == 1 && stateOf(rows[0]) == "done" && rows[0].value("verified", false)) {
            row = rows[0];
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(row.is_object()) << testkit::readFile(root / "running.log");
    ASSERT_TRUE(row.contains("path")) << row.dump();
    EXPECT_EQ(testkit::readFile(row["path"].get<std::string>()), testkit::readFile(www->path() / "clip.mp4"));

    std::string counted;
    const auto settled = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < settled) {
        const auto status = tavro({"status"});
        EXPECT_EQ(status.exitStatus, 0) << status.err;
        counted = status.out;
        if (counted == "0 active, 0 saved, 1 completed, 0 failed.\n") break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(counted, "0 active, 0 saved, 1 completed, 0 failed.\n");
    EXPECT_TRUE(running.running()) << "an action never ends the running Tavro";
}

// Started under a descriptor limit (soft and hard) through prlimit, which
// execs the command in place, so the process is the running Tavro itself.
std::vector<std::string> underDescriptorLimit(rlim_t soft, rlim_t hard, const std::vector<std::string>& command) {
    std::vector<std::string> argv{"/usr/bin/prlimit",
                                  "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// More idle connections on the instance socket than the running Tavro has
// descriptors, all closed again: the same running Tavro still answers a
// later start's status, and the socket it answers on is still there.
TEST_F(ShortcutProgramTest, IdleConnectionsBeyondTheDescriptorLimitLeaveTheRunningTavroAnswering) {
    constexpr rlim_t limit = 256;
    constexpr int flood = 600;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < 4096) {
        own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4096);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }
    testkit::ServerProcess running(underDescriptorLimit(limit, limit, command()), root / "running.log");
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(root / "running.log"));
    const fs::path socket = home / ".local/share/Tavro/app.sock";
    ASSERT_TRUE(fs::is_socket(socket));

    std::vector<int> idle;
    int refusal = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (static_cast<int>(idle.size()) < flood && std::chrono::steady_clock::now() < until) {
        const int fd = testkit::connectUnixSocket(socket, true);
        if (fd >= 0) {
            idle.push_back(fd);
        } else if (errno == EAGAIN) {
            std::this_thread::sleep_for(5ms);  // the listener takes them as it can
        } else {
            refusal = errno;
            break;
        }
    }
    const std::size_t opened = idle.size();
    for (const int fd : idle) ::close(fd);
    EXPECT_EQ(refusal, 0) << "after " << opened << " connections: " << std::strerror(refusal);
    EXPECT_EQ(opened, static_cast<std::size_t>(flood));

    const auto status = tavro({"status"});
    EXPECT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_EQ(status.out, "0 active, 0 saved, 0 completed, 0 failed.\n");
    EXPECT_TRUE(running.running()) << testkit::readFile(root / "running.log");
    EXPECT_TRUE(fs::is_socket(socket));
}

// The running Tavro takes every descriptor its hard limit allows: its
// downloads, their tools' pipes and its sockets all draw on them.
TEST_F(ShortcutProgramTest, TheRunningTavroRaisesItsDescriptorLimitToTheHardLimit) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t hard = std::min<rlim_t>(own.rlim_max, 4096);
    ASSERT_GT(hard, 256u);
    testkit::ServerProcess running(underDescriptorLimit(256, hard, command()), root / "running.log");
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(root / "running.log"));
    std::ifstream limits("/proc/" + std::to_string(running.pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    rlim_t soft = 0;
    rlim_t seenHard = 0;
    fields >> soft >> seenHard;
    EXPECT_EQ(seenHard, hard) << line;
    EXPECT_EQ(soft, hard) << line;
}

// Twenty later starts hand a link each to the running Tavro at the same
// moment: each is admitted (one after another, never refused because
// another is being admitted) and each process hears its own admission's
// answer, never the news of some other download that ended meanwhile.
TEST_F(ShortcutProgramTest, LinksHandedOverTogetherAreEachQueuedAndEachAnsweredForItself) {
    constexpr int count = 20;
    std::vector<std::string> links;
    fs::create_directories(www->path() / "files");
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".zip";
        testkit::writeFile(www->path() / "files" / name, std::string(64 * 1024 + i, static_cast<char>('a' + i)));
        links.push_back(nginx->url("/files/" + name));
    }
    testkit::ServerProcess running(command(), root / "running.log");
    ASSERT_NO_FATAL_FAILURE(waitUntilRunning(root / "running.log"));

    std::vector<testkit::ToolResult> answers(count);
    {
        std::vector<std::jthread> senders;
        for (int i = 0; i < count; ++i)
            senders.emplace_back([&, i] { answers[i] = tavro({"download", links[i]}); });
    }
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(links[i]);
        EXPECT_EQ(answers[i].exitStatus, 0) << answers[i].out << answers[i].err;
        // What its own admission said, and nothing else: the row it made is
        // queued, or already running.
        EXPECT_TRUE(answers[i].out == "Queued.\n" || answers[i].out == "Download is running.\n") << answers[i].out;
        EXPECT_TRUE(answers[i].err.empty()) << answers[i].err;
    }

    // Twenty rows, each downloaded to a file with its link's bytes.
    std::vector<nlohmann::json> rows;
    const auto until = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < until) {
        rows = savedRows();
        if (rows.size() == count && std::all_of(rows.begin(), rows.end(), [](const nlohmann::json& row) {
                return stateOf(row) == "done" && row.value("verified", false);
            }))
            break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count)) << testkit::readFile(root / "running.log");
    std::set<std::string> downloaded;
    for (const auto& row : rows) {
        EXPECT_EQ(stateOf(row), "done") << row.dump();
        const std::string link = row.value("sourceURL", "");
        const auto at = std::find(links.begin(), links.end(), link);
        ASSERT_NE(at, links.end()) << row.dump();
        downloaded.insert(link);
        ASSERT_TRUE(row.contains("path")) << row.dump();
        EXPECT_EQ(testkit::readFile(row["path"].get<std::string>()),
                  testkit::readFile(www->path() / "files" / fs::path(link).filename()));
    }
    EXPECT_EQ(downloaded.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(running.running());
}

// A windowless download interrupted halfway: by Ctrl+C, which pauses it,
// or by kill -9, which leaves its row running with nothing running it. Run
// again, the same command resumes it where it stopped (the server sends
// less than the whole file again) and saves a byte-identical file.
class ShortcutProgramInterruptTest : public ShortcutProgramTest {
protected:
    void SetUp() override {
        ShortcutProgramTest::SetUp();
        testkit::makeProgressiveClip(slowWww.path() / "slow" / "long.mp4", 30, "640x480");
        size = static_cast<std::int64_t>(fs::file_size(slowWww.path() / "slow" / "long.mp4"));
        // The first 40 % come at once and the rest at 8 KB/s, so the download
        // is still running whenever the test interrupts it, however slowly
        // the machine starts the second program meanwhile; the resuming
        // request, made once "fast" exists, is not held back, and while
        // "stall" exists every byte comes at 8 KB/s.
        slow = std::make_unique<testkit::NginxServer>(testkit::NginxOptions{
            .root = slowWww.path(),
            .mediaTypes = true,
            .serverConfig = "    location /slow/ {\n      set $after " + std::to_string(size * 2 / 5) +
                            ";\n      if (-f $document_root/stall) { set $after 0; }\n"
                            "      limit_rate_after $after;\n      limit_rate 8k;\n"
                            "      if (-f $document_root/fast) { set $limit_rate 0; }\n    }\n"});
        link = slow->url("/slow/long.mp4");
    }

    // The highest "NN%" in the download's progress lines so far.
    int highestPercent(const fs::path& log) const {
        if (!fs::exists(log)) return 0;
        const std::string text = testkit::readFile(log);
        int highest = 0;
        for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
            std::size_t start = at;
            while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
            if (start < at) highest = std::max(highest, std::stoi(text.substr(start, at - start)));
        }
        return highest;
    }

    // Starts the windowless download and waits until a third of it is in.
    std::unique_ptr<testkit::ServerProcess> startHalfway(const fs::path& log) {
        auto process = std::make_unique<testkit::ServerProcess>(command({"download", link}), log);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline && process->running() && highestPercent(log) < 30)
            std::this_thread::sleep_for(50ms);
        EXPECT_GE(highestPercent(log), 30) << testkit::readFile(log);
        return process;
    }

    // Starts the windowless download and kills it (kill -9) a third of the
    // way in: nothing could say otherwise, so its row still claims to run.
    void killHalfway() {
        auto first = startHalfway(root / "download.log");
        ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
        ASSERT_TRUE(ended(*first));
        const auto row = slowRow();
        ASSERT_TRUE(row.is_object()) << testkit::readFile(home / ".local/share/Tavro/jobs.json");
        ASSERT_EQ(stateOf(row), "running");
    }

    static bool ended(const testkit::ServerProcess& process) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline && process.running()) std::this_thread::sleep_for(50ms);
        return !process.running();
    }

    // The row of the slow link in the job file.
    nlohmann::json slowRow() const {
        for (const auto& row : savedRows())
            if (row.value("sourceURL", "") == link) return row;
        return nullptr;
    }

    // Runs the same command again and checks that it resumed to a whole,
    // identical file.
    void resumeAndCheck() {
        fs::remove(slowWww.path() / "stall");
        testkit::writeFile(slowWww.path() / "fast", "");
        testkit::settleAccessLog(*slow);
        const std::size_t before = slow->servedRequests().size();
        const auto again = tavro({"download", link});
        EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
        const auto row = slowRow();
        ASSERT_TRUE(row.is_object());
        EXPECT_EQ(stateOf(row), "done") << row.dump();
        ASSERT_TRUE(row.contains("path")) << row.dump();
        const std::string path = row["path"].get<std::string>();
        EXPECT_TRUE(again.out.ends_with("Saved to " + path + ".\n")) << again.out;
        EXPECT_EQ(testkit::readFile(path), testkit::readFile(slowWww.path() / "slow" / "long.mp4"));
        std::int64_t resent = 0;
        const auto served = slow->servedRequests();
        for (std::size_t i = before; i < served.size(); ++i)
            if (served[i].uri == "/slow/long.mp4") resent += served[i].bodyBytes;
        EXPECT_GT(resent, 0);
        EXPECT_LT(resent, size) << "the download started over instead of resuming";
    }

    testkit::TempFolder slowWww{"tavro-shortcut-slow-www"};
    std::unique_ptr<testkit::NginxServer> slow;
    std::int64_t size = 0;
    std::string link;
};

TEST_F(ShortcutProgramInterruptTest, CtrlCPausesAWindowlessDownloadAndTheSameCommandResumesIt) {
    const fs::path log = root / "download.log";
    auto first = startHalfway(log);
    // It has no window: a window start meanwhile is told so, not claimed.
    const auto window = tavro({});
    EXPECT_EQ(window.exitStatus, 1) << window.out;
    EXPECT_EQ(window.err, std::string(InstanceServerTexts::noWindow) + "\n");
    ASSERT_EQ(::kill(first->pid(), SIGINT), 0);
    ASSERT_TRUE(ended(*first)) << testkit::readFile(log);
    const std::string said = testkit::readFile(log);
    EXPECT_NE(said.find(ShortcutFollowTexts::pausing), std::string::npos) << said;
    EXPECT_NE(said.find(ShortcutFollowTexts::paused), std::string::npos) << said;
    const auto row = slowRow();
    ASSERT_TRUE(row.is_object()) << testkit::readFile(home / ".local/share/Tavro/jobs.json");
    EXPECT_EQ(stateOf(row), "paused");

    resumeAndCheck();
}

TEST_F(ShortcutProgramInterruptTest, ADownloadLeftRunningByAKilledProcessResumesOnTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(killHalfway());
    resumeAndCheck();
}

// A status after a kill only reads: it asks the server for nothing, writes
// nothing into the job file, and leaves the interrupted row running for the
// next start that runs the queue, which resumes it.
TEST_F(ShortcutProgramInterruptTest, AStatusAfterAKillStartsNothingAndLeavesTheInterruptedRowToTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(killHalfway());
    const auto before = slowRow();
    // The job file, its journal and anything set aside beside them, byte
    // for byte.
    const auto libraryFiles = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(home / ".local/share/Tavro"))
            if (entry.path().filename().string().starts_with("jobs."))
                files[entry.path().filename().string()] = testkit::readFile(entry.path());
        return files;
    };
    const auto filesBefore = libraryFiles();
    // The killed process's own request may be logged late, once nginx
    // finds its connection gone: what counts is when a request began.
    const double statusStarted =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    const auto status = tavro({"status"});
    EXPECT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_EQ(status.out, "1 active, 0 saved, 0 completed, 0 failed.\n");
    testkit::settleAccessLog(*slow);
    for (const auto& request : slow->servedRequests()) {
        EXPECT_FALSE(request.uri == "/slow/long.mp4" && request.started >= statusStarted)
            << "a status started the interrupted download again: " << request.bodyBytes << " bytes from "
            << std::fixed << request.started;
    }
    EXPECT_EQ(slowRow(), before);
    EXPECT_EQ(savedRows().size(), 1u);
    EXPECT_EQ(libraryFiles(), filesBefore) << "a status changed the library's files";

    resumeAndCheck();
}

// A windowless download ends with its own file; another download it resumed
// meanwhile is cut off then, and goes back to the queue in the job file
// rather than claiming to run. The next start resumes it.
TEST_F(ShortcutProgramInterruptTest, AWindowlessDownloadLeavesTheDownloadsItCutOffQueued) {
    ASSERT_NO_FATAL_FAILURE(killHalfway());

    // Resumed here, it is still under way when the other one is saved.
    testkit::writeFile(slowWww.path() / "stall", "");
    const auto other = tavro({"download", nginx->url("/clip.mp4")});
    EXPECT_EQ(other.exitStatus, 0) << other.out << other.err;
    const auto rows = savedRows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        if (row.value("sourceURL", "") == link)
            EXPECT_EQ(stateOf(row), "queued") << row.dump();
        else
            EXPECT_EQ(stateOf(row), "done") << row.dump();
    }

    resumeAndCheck();
}

}  // namespace
}  // namespace tavro
