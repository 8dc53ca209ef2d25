/*
 * Runs the application's socket server on real Unix sockets in a temporary folder and checks who
 * may bind, who is served and when a connection ends. The tests act as clients from within the
 * same process, so the server sees the test binary as its peer. Two kinds of time are in play:
 * client deadlines follow the manual scheduler, while reads in the tests wait in real time for the
 * server's threads. The last test checks the peer rules alone, without a socket.
 */
#include "app/bridge/socket_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/auth/socket_peer_check.h"
#include "core/runtime/manual_scheduler.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Reads until the server closes or `limit` passes (real time: the server's
// own time moves on the manual scheduler); what arrived and whether it ended.
std::pair<std::string, bool> readUntilClosed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string bytes;
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < until) {
        pollfd entry{fd, POLLIN, 0};
        // Short waits let the loop look at its limit again; a timeout and a failed poll are both
        // simply tried again.
        if (::poll(&entry, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // End of file and a read error, such as a reset connection, both count as closed by the
        // server.
        if (n <= 0) return {bytes, true};
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The limit passed with the connection still open; whatever arrived is returned all the same.
    return {bytes, false};
}

class SocketServerTest : public ::testing::Test {
protected:
    SocketServerTest() : folder_("tavro-sockets") {
        sockets = folder_ / "tavro";
        fs::create_directory(sockets);
        // A new folder's mode depends on the umask, which often lets others in, and the server
        // refuses such a folder. The mode is therefore set outright.
        fs::permissions(sockets, fs::perms::owner_all);
        queue = fixture.make();
    }

    // The deadline runs on the manual scheduler, so the default 30 seconds never pass in a test
    // that does not advance it.
    std::unique_ptr<SocketServer> makeServer(std::vector<std::string> allowed = {selfPath()},
                                             std::chrono::nanoseconds deadline = std::chrono::seconds(30)) {
        SocketServerOptions options;
        options.socketFolder = sockets;
        options.allowedPeerPaths = std::move(allowed);
        options.clientDeadline = deadline;
        return std::make_unique<SocketServer>(queue, scheduler, log, nullptr, options);
    }

    // Members are destroyed in reverse order, so the folder outlives the queue, the scheduler and
    // the log. Servers are locals of the tests and go before all of these.
    testkit::TempFolder folder_;
    fs::path sockets;
    testkit::QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
    ManualScheduler scheduler;
    std::shared_ptr<RecordingLogSink> log = std::make_shared<RecordingLogSink>();
};

TEST_F(SocketServerTest, BindsBothSocketsOwnerOnlyInAPrivateFolderAndRefusesAnOpenOne) {
    // Mode 0711: others may only pass through the folder, not list or write it, and that is
    // already enough for a refusal.
    fs::permissions(sockets, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto open = makeServer();
    try {
        open->bindAndListen();
        FAIL() << "bound in a folder open to others";
    } catch (const SocketServerError& error) {
        EXPECT_EQ(error.userMessage(), "The socket folder is open to other users.");
    }
    EXPECT_FALSE(fs::exists(sockets / "host.sock"));

    fs::permissions(sockets, fs::perms::owner_all);
    auto server = makeServer();
    server->bindAndListen();
    EXPECT_TRUE(server->safariSocketListening());
    for (const auto& socket : {server->hostSocketPath(), server->safariSocketPath()}) {
        struct stat info {};
        // lstat looks at the entry itself, so a symbolic link to a socket would not pass the check
        // below.
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0) << socket;
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(SocketServerTest, ASecondCopyIsToldTavroRunsEvenWhenBothStartAtOnce) {
    // Which server wins depends on thread timing, so the race is run ten times. Both servers are
    // destroyed at the end of a round, leaving the folder to the next pair.
    for (int round = 0; round < 10; ++round) {
        auto first = makeServer();
        auto second = makeServer();
        std::atomic<int> bound = 0;
        std::atomic<int> refused = 0;
        const auto start = [&](SocketServer& server) {
            try {
                server.bindAndListen();
                ++bound;
            } catch (const SocketServerError& error) {
                // A refusal with any other text is not counted, so it shows up below as a missing
                // refusal.
                if (error.userMessage() == "Tavro is already running.") ++refused;
            }
        };
        {
            // The threads join when this block ends, so both attempts are over before the counters
            // are read.
            std::jthread a([&] { start(*first); });
            std::jthread b([&] { start(*second); });
        }
        EXPECT_EQ(bound.load(), 1) << "round " << round;
        EXPECT_EQ(refused.load(), 1) << "round " << round;
    }
}

TEST_F(SocketServerTest, AStaleSocketFileIsReplacedAndALiveSafariSocketLeftToItsOwner) {
    {
        // Another listener already holds the Safari path. That must cost the server only its
        // Safari socket and a log entry, while the host socket still works.
        testkit::ScriptedApplication other(sockets / "safari.sock", [](const std::string&) { return std::string(); });
        auto server = makeServer();
        server->bindAndListen();  // the host socket alone, no error
        EXPECT_FALSE(server->safariSocketListening());
        bool logged = false;
        for (const auto& event : log->events()) logged = logged || event.event == "ipc.safariSocket.bindFailed";
        EXPECT_TRUE(logged);
        server.reset();
    }
    // A file left by a crashed run, nothing listening.
    std::ofstream(sockets / "host.sock") << "stale";
    auto server = makeServer();
    EXPECT_NO_THROW(server->bindAndListen());
}

TEST_F(SocketServerTest, ServesAnAllowedProgramAndClosesOnAnyOtherWithoutAByte) {
    // Atomic because the callback may run on one of the server's threads.
    std::atomic<int> reveals = 0;
    auto server = makeServer();
    server->setOnRevealFolder([&] { ++reveals; });
    server->bindAndListen();
    for (const auto& socket : {server->hostSocketPath(), server->safariSocketPath()}) {
        const int fd = BridgeClient::connectUnix(socket);
        ASSERT_GE(fd, 0);
        // Two messages go in one write, so the server has to split them at the line breaks.
        // Shutting down the sending side afterwards tells it no more will come, and the read below
        // can reach the end.
        BridgeClient::writeAll(fd, "{\"type\":\"hello\",\"clientName\":\"t\"}\n{\"type\":\"revealFolder\"}\n");
        ::shutdown(fd, SHUT_WR);
        const auto [bytes, closed] = readUntilClosed(fd);
        ::close(fd);
        EXPECT_TRUE(closed);
        EXPECT_NE(bytes.find("helloResult"), std::string::npos) << bytes;
    }
    // One reveal for each of the two sockets.
    EXPECT_EQ(reveals.load(), 2);

    // The first server still holds the sockets in the subfolder, so this one binds in the parent
    // folder, which must be made private too. Its allowed list names a program that this test
    // binary is not.
    auto strict = std::make_unique<SocketServer>(queue, scheduler, log, nullptr, [&] {
        SocketServerOptions options;
        options.socketFolder = folder_.path();
        fs::permissions(folder_.path(), fs::perms::owner_all);
        options.allowedPeerPaths = {"/usr/bin/TavroHost"};
        return options;
    }());
    strict->bindAndListen();
    const int fd = BridgeClient::connectUnix(strict->hostSocketPath());
    ASSERT_GE(fd, 0);
    // The server may already have closed the connection of a program it does
    // not serve, so this write is allowed to fail: what counts is that not a
    // byte comes back.
    const std::string hello = "{\"type\":\"hello\"}\n";
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    const auto [bytes, closed] = readUntilClosed(fd);
    ::close(fd);
    // Both checks are needed: an empty result alone could also mean that the read ran out of time.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(bytes.empty()) << bytes;
}

TEST_F(SocketServerTest, AnIdleConnectionLosesItsSlotAfterTheDeadline) {
    auto server = makeServer({selfPath()}, std::chrono::seconds(5));
    server->bindAndListen();
    const int fd = BridgeClient::connectUnix(server->hostSocketPath());
    ASSERT_GE(fd, 0);
    // These 300 milliseconds are real time while the scheduler stands still.
    EXPECT_FALSE(readUntilClosed(fd, std::chrono::milliseconds(300)).second);  // still open
    // The connection's own thread starts its wait when the machine lets it,
    // so time moves a second at a turn: never closed before the deadline,
    // closed once it has passed.
    int seconds = 0;
    bool closed = false;
    // The bound of 60 ends the test if the server never closes. At a tenth of a real second per
    // turn, that is about six seconds.
    while (!closed && seconds < 60) {
        scheduler.advance(std::chrono::seconds(1));
        ++seconds;
        closed = readUntilClosed(fd, std::chrono::milliseconds(100)).second;
    }
    EXPECT_TRUE(closed);
    // The counter rises before the read, so a close seen after the fifth advance gives exactly 5,
    // and an early one gives less.
    EXPECT_GE(seconds, 5);
    ::close(fd);
}

TEST(SocketPeerSwitchTest, NoSwitchServesAnotherUser) {
    for (const bool relaxed : {false, true}) {
        // These three reasons must refuse the peer whether the relaxed switch is on or off.
        for (const auto reason : {SocketPeerRejectionReason::userMismatch, SocketPeerRejectionReason::groupMismatch,
                                  SocketPeerRejectionReason::invalidProcessID}) {
            EXPECT_FALSE(SocketPeerCheck::serves(SocketPeerDecision::reject(reason), relaxed));
        }
    }
    // A shipped build reads no switch at all.
    if (!SocketPeerCheck::switchBuiltIn()) {
        EXPECT_FALSE(SocketPeerCheck::relaxed("1"));
    }
    // Holds with or without the switch built in: the word "true" does not turn it on.
    EXPECT_FALSE(SocketPeerCheck::relaxed("true"));
}

}  // namespace
}  // namespace tavro
