// The Tavro program itself, started as a user starts it (offscreen here):
// it stays up with an empty library, and a second start finds the first,
// hands over and ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/window/handed_over_links.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TavroProgramTest : public ::testing::Test {
protected:
    testkit::TempFolder root{"tavro-program"};
    fs::path home = root / "home";

    // The program under `env`, with a home, data and settings folders of its
    // own and no session folder (the support folder then holds the instance
    // socket).
    std::vector<std::string> command(std::vector<std::string> arguments = {}) const {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-u", "XDG_RUNTIME_DIR",
                                      "-u", "DBUS_SESSION_BUS_ADDRESS",
                                      "HOME=" + home.string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "QT_QPA_PLATFORM=offscreen",
                                      TAVRO_APP_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    fs::path log() const { return root / "first.log"; }

    bool waitForLine(const std::string& line, std::chrono::seconds wait = 60s) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(log()) && testkit::readFile(log()).find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(TavroProgramTest, StaysUpAndASecondStartFindsTheFirst) {
    fs::create_directories(home);
    testkit::ServerProcess first(command(), log());
    ASSERT_TRUE(waitForLine("Tavro is running.")) << testkit::readFile(log());

    // A second start's link goes to the running window's review.
    const auto second = testkit::runTool(command({"https://example.test/watch"}));
    EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
    EXPECT_EQ(second.out, "Tavro is already running; the links were handed to its window for review.\n");
    // While that review is open, more links are not taken, and it says so.
    const auto third = testkit::runTool(command({"https://example.test/other"}));
    EXPECT_EQ(third.exitStatus, 1) << third.out;
    EXPECT_EQ(third.err, std::string(HandedOverLinksTexts::busy) + "\n");
    EXPECT_TRUE(third.out.empty()) << third.out;
    // What is not a link is refused whole.
    const auto refused = testkit::runTool(command({"https://example.test/a", "not a link"}));
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err, std::string(HandedOverLinksTexts::refused) + "\n");
    // Without links the window only comes to the front.
    const auto plain = testkit::runTool(command());
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_EQ(plain.out, "Tavro is already running; its window was brought to the front.\n");

    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(first.running()) << testkit::readFile(log());
    EXPECT_EQ(::kill(first.pid(), 0), 0);

    struct stat info {};
    ASSERT_EQ(::stat((home / ".local/share/Tavro").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Once the first has ended, a start is the first again.
    first.stop();
    testkit::ServerProcess again(command(), root / "again.log");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!fs::exists(root / "again.log") ||
            testkit::readFile(root / "again.log").find("Tavro is running.") == std::string::npos)) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(testkit::readFile(root / "again.log").find("Tavro is running."), std::string::npos)
        << testkit::readFile(root / "again.log");
}


// An installation as a user has it (Tavro and TavroHost side by side in
// bin/), started in a desktop session of its own: the browser's host
// program carries a download request to the running application, which
// downloads the file from a local nginx to the end and verifies it.
class TavroHostRoundTripTest : public ::testing::Test {
protected:
    TavroHostRoundTripTest() {
        for (const auto& [program, name] : {std::pair{TAVRO_APP_PROGRAM, "Tavro"}, {TAVRO_HOST_PROGRAM, "TavroHost"}}) {
            fs::create_directories(bin);
            fs::copy_file(program, bin / name);
            fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::replace);
        }
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    std::vector<std::string> environment() const {
        return {"HOME=" + home.string(),
                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "XDG_RUNTIME_DIR=" + runtime.string(),
                "PATH=/usr/bin:/bin",
                "QT_QPA_PLATFORM=offscreen"};
    }

    // TavroHost with `input` on its standard input; what it wrote.
    std::string runHost(const std::string& input) const {
        const fs::path in = root / "host.in";
        const fs::path out = root / "host.out";
        testkit::writeFile(in, input);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = (bin / "TavroHost").string();
        std::vector<std::string> env = environment();
        std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) return {};
        int status = 0;
        ::waitpid(pid, &status, 0);
        return testkit::readFile(out);
    }

    static std::string nativeFrame(const std::string& payload) {
        const auto size = static_cast<std::uint32_t>(payload.size());
        std::string frame(4, '\0');
        for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        return frame + payload;
    }

    // The row of `jobId` as the next start reads it (the job file with its
    // journal, where changes land between rewrites), or null.
    nlohmann::json savedRow(const std::string& jobId) const {
        const fs::path file = home / ".local/share/Tavro/jobs.json";
        if (!fs::exists(file)) return nullptr;
        nlohmann::json rows;
        try {
            rows = testkit::storedJobsJson(file);
        } catch (const std::exception&) {
            return nullptr;  // read while the application rewrote it: asked again
        }
        for (const auto& row : rows)
            if (row.value("jobId", "") == jobId) return row;
        return nullptr;
    }

    testkit::TempFolder root{"tavro-roundtrip"};
    fs::path bin = root / "install" / "bin";
    fs::path home = root / "home";
    fs::path runtime = root / "run";
};

TEST_F(TavroHostRoundTripTest, AHostRequestToTheRunningApplicationDownloadsFromTheLocalServer) {
    testkit::TempFolder www{"tavro-roundtrip-www"};
    testkit::makeProgressiveClip(www.path() / "clip.mp4", 2);
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});

    std::vector<std::string> argv{"/usr/bin/env", "-i"};
    for (const auto& entry : environment()) argv.push_back(entry);
    argv.push_back((bin / "Tavro").string());
    testkit::ServerProcess application(argv, root / "app.log");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(runtime / "tavro" / "host.sock"))
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(runtime / "tavro" / "host.sock")) << testkit::readFile(root / "app.log");

    const std::string download =
        R"({"type":"download","protocolVersion":2,"requestId":"d-1","version":1,"jobId":"dl-1","kind":"progressive",)"
        R"("pageUrl":"","pageTitle":"Served clip","source":{"url":")" +
        nginx.url("/clip.mp4") + R"(","referrer":"","userAgent":"","cookie":"","extraHeaders":{}}})";
    const std::string replies = runHost(nativeFrame(download));
    ASSERT_GT(replies.size(), 4u) << "no reply from the host";
    EXPECT_EQ(replies.find("\"error\""), std::string::npos) << replies.substr(4);

    nlohmann::json row;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
        row = savedRow("dl-1");
        if (row.is_object() && row.value("state", "") == "done" && row.value("verified", false)) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(row.is_object()) << testkit::readFile(root / "app.log");
    EXPECT_EQ(row.value("state", ""), "done") << row.dump();
    EXPECT_EQ(row.value("verified", false), true) << row.dump();
    ASSERT_TRUE(row.contains("path")) << row.dump();
    EXPECT_EQ(testkit::readFile(row["path"].get<std::string>()), testkit::readFile(www.path() / "clip.mp4"));
    EXPECT_TRUE(application.running());
}

}  // namespace
}  // namespace tavro
