#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/http/system_http_client.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/process_table.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::ListenAddress;
using testkit::ServerProcess;

// Reads exactly `bytes` from `fd`, waiting up to a minute in all.
bool readFully(int fd, void* into, std::size_t bytes) {
    auto* at = static_cast<char*>(into);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (bytes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = ::read(fd, at, bytes);
        if (n <= 0) return false;
        at += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string fetch(const std::string& url) {
    SystemHTTPClient client;
    const HTTPResponse response = client.data(HTTPRequest{*Url::parse(url), {}, std::nullopt, "GET", std::nullopt}, {});
    return std::to_string(response.status) + " " + response.data;
}

TEST(ServerProcessTest, ServersEndWithATestProgramThatIsKilled) {
    // A test program of its own: it starts one server of each kind, reports
    // their process ids and waits to be killed, with no chance to clean up.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(report[0]);
        try {
            testkit::NginxServer nginx;
            testkit::TinyproxyServer tinyproxy;
            testkit::MicrosocksServer microsocks;
            const std::array<pid_t, 3> pids{nginx.pid(), tinyproxy.pid(), microsocks.pid()};
            if (::write(report[1], pids.data(), sizeof pids) == static_cast<ssize_t>(sizeof pids)) {
                while (true) ::pause();
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(report[1]);
    std::array<pid_t, 3> servers{};
    const bool reported = readFully(report[0], servers.data(), sizeof servers);
    ::close(report[0]);
    if (!reported) ::kill(program, SIGKILL);
    int status = 0;
    if (reported) {
        for (const pid_t server : servers) EXPECT_TRUE(testkit::processIsRunning(server)) << server;
        ::kill(program, SIGKILL);
    }
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(reported) << "the program did not start its servers";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const pid_t server : servers) EXPECT_TRUE(testkit::processEndsWithin(server)) << server << " outlived it";
}

TEST(ServerProcessTest, AServerOutlivesTheThreadThatStartedIt) {
    // The kernel ties the child to the thread that forked it: a server made
    // on a worker thread must not end with that thread.
    std::unique_ptr<testkit::NginxServer> server;
    std::atomic<pid_t> starter{0};
    std::thread([&] {
        starter = static_cast<pid_t>(::syscall(SYS_gettid));
        server = std::make_unique<testkit::NginxServer>();
    }).join();
    ASSERT_TRUE(server);
    testkit::writeFile(server->documentRoot() / "hello.txt", "hello");
    // Gone from the task list means its exit, and any signal it set off, is done.
    const fs::path task = "/proc/self/task/" + std::to_string(starter.load());
    for (int i = 0; i < 1000 && fs::exists(task); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(fs::exists(task));
    EXPECT_EQ(fetch(server->url("/hello.txt")), "200 hello");
    EXPECT_TRUE(testkit::processIsRunning(server->pid()));
}

TEST(ServerProcessTest, StopEndsTheWholeGroupAndReaps) {
    testkit::TempFolder folder;
    ServerProcess server({"/bin/sh", "-c", "sleep 60 & echo $! > " + (folder / "pid").string() + "; wait"},
                         folder / "out");
    const auto background = testkit::waitForPidFile(folder / "pid");
    ASSERT_TRUE(background);
    const pid_t group = server.pid();
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(testkit::processEndsWithin(*background));
    EXPECT_TRUE(testkit::liveMembersOfGroup(group).empty());
    EXPECT_TRUE(testkit::zombieChildren().empty());
}

TEST(ServerProcessTest, OnlyTheServersOwnSocketCountsAsListening) {
    // Someone else listening on the port (a lost race for it) is not the
    // server coming up.
    testkit::TempFolder folder;
    testkit::SilentListener other;
    EXPECT_TRUE(testkit::processListensOn(::getpid(), "127.0.0.1", other.port()));
    ServerProcess sleeper({"sleep", "60"}, folder / "out");
    EXPECT_FALSE(sleeper.waitUntilListening({{"127.0.0.1", other.port()}}, std::chrono::milliseconds(300)));
    EXPECT_TRUE(sleeper.running());

    // A server that ends is not waited for until the time-out.
    ServerProcess ended({"true"}, folder / "out");
    EXPECT_FALSE(ended.waitUntilListening({{"127.0.0.1", other.port()}}, std::chrono::minutes(10)));
    EXPECT_FALSE(ended.running());
}

TEST(ServerProcessTest, AProgramThatCannotStartThrows) {
    testkit::TempFolder folder;
    EXPECT_THROW(ServerProcess({"/nonexistent/server"}, folder / "out"), std::system_error);
    EXPECT_THROW(ServerProcess({"no-such-server-program"}, folder / "out"), std::system_error);
    EXPECT_THROW(ServerProcess({"/bin/true"}, folder / "missing" / "out"), std::system_error);
}

TEST(ServerProcessTest, AServerThatLosesItsPortStartsAgainOnAnother) {
    testkit::TempFolder folder;
    std::vector<std::vector<int>> tried;
    const auto prepare = [&](const std::vector<int>& ports) {
        tried.push_back(ports);
        // The first attempt ends at once, as a server does when its port was taken.
        if (tried.size() == 1) return std::vector<std::string>{"/bin/false"};
        return std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(ports[0])};
    };
    const testkit::StartedServer started = testkit::startOnFreePorts({1, {"127.0.0.1"}, prepare, folder / "out", {}});
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(started.ports, tried[1]);
    EXPECT_TRUE(started.process.running());
    EXPECT_TRUE(testkit::processListensOn(started.process.pid(), "127.0.0.1", started.ports[0]));

    // One that never comes up is reported with what it said.
    const auto failing = [](const std::vector<int>&) {
        return std::vector<std::string>{"/bin/sh", "-c", "echo cannot bind; exit 1"};
    };
    try {
        testkit::startOnFreePorts({1, {"127.0.0.1"}, failing, folder / "failing.out", {}});
        FAIL() << "a server that never listened came up";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot bind"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace tavro
