// One Tavro per user: the lock, the hand-over message, and a later start
// handing its arguments to the running instance over the instance socket,
// whose bounds (connections held, deadlines on the manual scheduler, a full
// descriptor table, another user's peer) leave the next start served.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "app/shell/hand_over_message.h"
#include "app/shell/instance_hand_over.h"
#include "app/shell/instance_lock.h"
#include "app/shell/instance_server.h"
#include "core/platform/file_descriptor.h"
#include "core/runtime/log_sink.h"
#include "core/runtime/manual_scheduler.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/unix_socket_client.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::TempFolder;
using testkit::writeFile;

// Runs the event loop until `done` holds or the wait ends.
template <class Done>
bool pumpUntil(Done done, std::chrono::milliseconds wait = 10s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > wait.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(InstanceLockTest, OnlyOneHolderAtATime) {
    TempFolder folder("tavro-lock");
    const fs::path file = folder / "app.lock";
    auto first = InstanceLock::tryAcquire(file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(InstanceLock::tryAcquire(file)) << "held by the first";
    first.reset();
    EXPECT_TRUE(InstanceLock::tryAcquire(file)) << "let go with its holder";
}

TEST(InstanceLockTest, SomethingElseInPlaceOfTheLockFileIsAnError) {
    TempFolder folder("tavro-lock");
    fs::create_directory(folder / "a-folder");
    writeFile(folder / "target", "");
    fs::create_symlink(folder / "target", folder / "a-link");
    for (const char* name : {"a-folder", "a-link"}) {
        try {
            InstanceLock::tryAcquire(folder / name);
            ADD_FAILURE() << name;
        } catch (const SingleInstanceError& error) {
            EXPECT_EQ(error.kind(), SingleInstanceError::Case::lockFailed) << name;
        }
    }
}

TEST(InstanceFilesTest, TheRuntimeFolderElseAPrivateSupportFolder) {
    TempFolder folder("tavro-instance-folder");
    const fs::path runtime = folder / "run";
    fs::create_directory(runtime);
    EXPECT_EQ(InstanceFiles::folder(runtime.c_str(), folder / "unused"), runtime / "tavro");
    struct stat info {};
    ASSERT_EQ(::stat((runtime / "tavro").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const fs::path support = folder / "support";
    fs::create_directory(support);
    ASSERT_EQ(::chmod(support.c_str(), 0700), 0);
    EXPECT_EQ(InstanceFiles::folder(nullptr, support), support);
    EXPECT_EQ(InstanceFiles::folder("relative", support), support);

    ASSERT_EQ(::chmod(support.c_str(), 0755), 0);
    EXPECT_THROW(InstanceFiles::folder(nullptr, support), SingleInstanceError) << "others can enter it";
    EXPECT_THROW(InstanceFiles::folder(nullptr, folder / "missing"), SingleInstanceError);
}

TEST(HandOverMessageTest, ArgumentsTravelAsOneJsonLine) {
    const std::vector<std::string> arguments{"https://example.test/watch?v=1", "--", "", "naïve \"quoted\"\n"};
    const auto line = HandOverMessage::encode(arguments);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->back(), '\n');
    EXPECT_EQ(line->find('\n'), line->size() - 1) << "one line";
    EXPECT_EQ(HandOverMessage::decode(std::string_view(*line).substr(0, line->size() - 1)), arguments);

    EXPECT_EQ(HandOverMessage::encode(std::vector<std::string>(257, "x")), std::nullopt);
    EXPECT_EQ(HandOverMessage::encode({std::string(HandOverLimits::maximumLineBytes, 'x')}), std::nullopt);
    const auto replaced = HandOverMessage::encode({"bad\xff"});
    ASSERT_TRUE(replaced);
    EXPECT_EQ(HandOverMessage::decode(std::string_view(*replaced).substr(0, replaced->size() - 1)),
              std::vector<std::string>{"bad\xef\xbf\xbd"});
}

TEST(HandOverMessageTest, AnythingElseIsRefused) {
    for (const std::string line : {"", "[]", "{}", "{\"arguments\":\"x\"}", "{\"arguments\":[1]}",
                                   "{\"arguments\":[\"a\",null]}", "{\"arguments\":[\"a\"]", "not json",
                                   "{\"arguments\":[\"a\"]} trailing"}) {
        EXPECT_EQ(HandOverMessage::decode(line), std::nullopt) << line;
    }
    EXPECT_EQ(HandOverMessage::decode("{\"arguments\":[],\"later\":true}"), std::vector<std::string>{});
    std::string huge = "{\"arguments\":[\"" + std::string(HandOverLimits::maximumLineBytes, 'x') + "\"]}";
    EXPECT_EQ(HandOverMessage::decode(huge), std::nullopt);
}

class InstanceServerTest : public ::testing::Test {
protected:
    TempFolder folder{"tavro-instance"};
    fs::path socket = folder / "app.sock";

    // A server whose window takes every hand-over.
    std::unique_ptr<InstanceServer> listen() {
        auto lock = InstanceLock::tryAcquire(folder / "app.lock");
        EXPECT_TRUE(lock);
        auto server = std::make_unique<InstanceServer>(std::move(*lock), socket);
        server->setHandOverHandler([](const std::vector<std::string>&) { return std::optional<std::string>(); });
        return server;
    }
};

TEST_F(InstanceServerTest, ALaterStartHandsItsArgumentsOver) {
    writeFile(socket, "left by an instance that crashed");
    auto server = listen();
    QSignalSpy handed(server.get(), &InstanceServer::handedOver);

    const std::vector<std::string> arguments{"--open", "https://example.test/a b"};
    auto later = std::async(std::launch::async, [&] { return InstanceHandOver::send(socket, arguments, 10s); });
    ASSERT_TRUE(pumpUntil([&] { return handed.count() == 1; }));
    EXPECT_EQ(handed.at(0).at(0).toStringList(), (QStringList{QStringLiteral("--open"), QStringLiteral("https://example.test/a b")}));
    ASSERT_TRUE(pumpUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(later.get(), HandOverReply{});
}

// A running Tavro that does not take what a later start hands over says so,
// and the later start hears it: it never claims links that were dropped.
TEST_F(InstanceServerTest, ALaterStartHearsWhyItsArgumentsWereNotTaken) {
    auto lock = InstanceLock::tryAcquire(folder / "app.lock");
    ASSERT_TRUE(lock);
    InstanceServer server(std::move(*lock), socket);
    QSignalSpy handed(&server, &InstanceServer::handedOver);
    const auto handOver = [&](std::vector<std::string> arguments) {
        auto later = std::async(std::launch::async, [&] { return InstanceHandOver::send(socket, arguments, 10s); });
        EXPECT_TRUE(pumpUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
        return later.get();
    };
    // No window to take them (a command-line download runs here).
    EXPECT_EQ(handOver({"https://example.test/a"}),
              (HandOverReply{1, {}, std::string(InstanceServerTexts::noWindow) + "\n"}));
    std::vector<std::string> seen;
    server.setHandOverHandler([&seen](const std::vector<std::string>& arguments) {
        seen = arguments;
        return std::optional<std::string>("Not these links.");
    });
    EXPECT_EQ(handOver({"not a link"}), (HandOverReply{1, {}, "Not these links.\n"}));
    EXPECT_EQ(seen, std::vector<std::string>{"not a link"});
    EXPECT_EQ(handed.count(), 0);
}

TEST_F(InstanceServerTest, ALaterStartWaitsForTheRunningOneToListen) {
    auto lock = InstanceLock::tryAcquire(folder / "app.lock");
    ASSERT_TRUE(lock);
    auto later = std::async(std::launch::async, [&] { InstanceHandOver::send(socket, {"x"}, 10s); });
    std::this_thread::sleep_for(300ms);  // the running one is still starting
    InstanceServer server(std::move(*lock), socket);
    server.setHandOverHandler([](const std::vector<std::string>&) { return std::optional<std::string>(); });
    QSignalSpy handed(&server, &InstanceServer::handedOver);
    ASSERT_TRUE(pumpUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    EXPECT_NO_THROW(later.get());
    EXPECT_EQ(handed.count(), 1);
}

TEST_F(InstanceServerTest, NobodyListeningEndsTheWaitWithAnError) {
    try {
        InstanceHandOver::send(socket, {"x"}, 200ms);
        FAIL() << "handed over to nobody";
    } catch (const SingleInstanceError& error) {
        EXPECT_EQ(error.kind(), SingleInstanceError::Case::notAnswering);
        EXPECT_EQ(error.code(), "notAnswering");
    }
    const fs::path tooLong = folder / std::string(120, 'x');
    try {
        InstanceHandOver::send(tooLong, {"x"}, 200ms);
        FAIL() << "connected";
    } catch (const SingleInstanceError& error) {
        EXPECT_EQ(error.kind(), SingleInstanceError::Case::socketPathTooLong);
    }
}

// A malformed or over-long message is dropped unanswered, and the instance
// goes on serving the next start.
TEST_F(InstanceServerTest, MalformedMessagesAreDroppedUnanswered) {
    auto server = listen();
    QSignalSpy handed(server.get(), &InstanceServer::handedOver);
    for (const std::string& bytes : {std::string("{\"arguments\":[1]}\n"), std::string("no newline at all"),
                                     std::string(HandOverLimits::maximumLineBytes + 10, 'x')}) {
        auto peer = std::async(std::launch::async, [&] {
            FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::string("no connection");
            ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ::shutdown(fd.get(), SHUT_WR);
            std::string reply;
            char buffer[64];
            ssize_t got = 0;
            while ((got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(got));
            return reply;
        });
        ASSERT_TRUE(pumpUntil([&] { return peer.wait_for(0s) == std::future_status::ready; }, 15s));
        EXPECT_EQ(peer.get(), "") << bytes.substr(0, 40);
    }
    EXPECT_EQ(handed.count(), 0);

    auto later = std::async(std::launch::async, [&] { InstanceHandOver::send(socket, {"still served"}, 10s); });
    ASSERT_TRUE(pumpUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    EXPECT_NO_THROW(later.get());
    EXPECT_EQ(handed.count(), 1);
}

// The server ended the connection (nothing left to read, end of input).
bool endedByServer(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

std::size_t countEnded(const std::vector<FileDescriptor>& clients) {
    std::size_t ended = 0;
    for (const auto& client : clients) ended += endedByServer(client.get()) ? 1 : 0;
    return ended;
}

// The server has read everything this client sent: its connection's thread
// is inside its wait for the rest of the line.
bool allReadByServer(int fd) {
    int unread = 0;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}

bool hasEvent(const RecordingLogSink& log, const std::string& name) {
    for (const auto& event : log.events())
        if (event.event == name) return true;
    return false;
}

// UndefinedBehaviorSanitizer checks the type behind a virtual call through a
// pipe whenever its small cache does not know that call yet: with no
// descriptor left the check fails and ends the test program, wherever the
// call is. A full descriptor table is provoked only where it is not linked.
extern "C" void __ubsan_handle_dynamic_type_cache_miss() __attribute__((weak));
bool typeChecksNeedDescriptors() { return __ubsan_handle_dynamic_type_cache_miss != nullptr; }

// Leaves this process no free descriptor while it lives: the soft limit is
// lowered to just above the highest open descriptor and the rest is taken.
class FullDescriptorTable {
public:
    FullDescriptorTable() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        taken_.emplace_back(source);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(std::max(highest, source)) + 16;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        for (int fd = 0; (fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.emplace_back(fd);
        EXPECT_EQ(errno, EMFILE);
    }
    ~FullDescriptorTable() {
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    FullDescriptorTable(const FullDescriptorTable&) = delete;
    FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;

private:
    rlimit saved_{};
    std::vector<FileDescriptor> taken_;
};

class InstanceServerBoundsTest : public ::testing::Test {
protected:
    TempFolder folder{"tavro-instance-bounds"};
    fs::path socket = folder / "app.sock";
    ManualScheduler scheduler;
    std::vector<std::function<void(HandOverReply)>> pendingReplies;
    int handedOver = 0;
    bool handlersOnServerThread = true;

    // A server whose window takes every hand-over and whose actions wait
    // for the test to answer them.
    std::unique_ptr<InstanceServer> listen(InstanceServerOptions options) {
        auto lock = InstanceLock::tryAcquire(folder / "app.lock");
        EXPECT_TRUE(lock);
        auto server = std::make_unique<InstanceServer>(std::move(*lock), socket, std::move(options));
        InstanceServer* self = server.get();
        server->setHandOverHandler([this, self](const std::vector<std::string>&) {
            handlersOnServerThread = handlersOnServerThread && QThread::currentThread() == self->thread();
            return std::optional<std::string>();
        });
        server->setActionHandler(
            [this, self](const std::vector<std::string>&, std::function<void(HandOverReply)> reply) {
                handlersOnServerThread = handlersOnServerThread && QThread::currentThread() == self->thread();
                pendingReplies.push_back(std::move(reply));
            });
        QObject::connect(server.get(), &InstanceServer::handedOver, [this] { ++handedOver; });
        return server;
    }

    // A later start handing `arguments` over, while this thread serves.
    void handOver(const std::vector<std::string>& arguments) {
        auto later = std::async(std::launch::async, [&] { return InstanceHandOver::send(socket, arguments, 10s); });
        ASSERT_TRUE(pumpUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(later.get(), HandOverReply{});
    }
};

// Idle connections past the cap give way to newer ones (the server never
// holds more than its cap), the ones it holds end at the deadline on its
// scheduler, and a later start is served throughout.
TEST_F(InstanceServerBoundsTest, IdleConnectionsBeyondTheCapGiveWayAndTheDeadlineEndsTheRest) {
    constexpr std::size_t cap = 4;
    constexpr std::size_t flood = 40;
    auto server = listen({.scheduler = &scheduler, .maxConnections = cap});
    std::vector<FileDescriptor> idle;
    for (std::size_t i = 0; i < flood; ++i) {
        idle.push_back(FileDescriptor(testkit::connectUnixSocket(socket)));
        ASSERT_GE(idle.back().get(), 0) << i;
    }
    ASSERT_TRUE(pumpUntil([&] { return countEnded(idle) >= flood - cap; }, 20s)) << countEnded(idle);
    EXPECT_EQ(countEnded(idle), flood - cap) << "more than the cap held, or idle ones ended before the deadline";

    ASSERT_NO_FATAL_FAILURE(handOver({"during"}));
    EXPECT_EQ(handedOver, 1);
    EXPECT_EQ(countEnded(idle), flood - cap + 1) << "the later start took an idle one's place";

    // Only the scheduler's time ends the ones still held.
    EXPECT_TRUE(pumpUntil(
        [&] {
            scheduler.advance(InstanceServerTiming::connectionWait / 4);
            return countEnded(idle) == flood;
        },
        20s));
    ASSERT_NO_FATAL_FAILURE(handOver({"after"}));
    EXPECT_EQ(handedOver, 2);
    EXPECT_TRUE(handlersOnServerThread);
}

// A line must be complete within the connection wait; an action, once
// read, waits for its reply up to the action wait and no longer, ends its
// connection unanswered then, and its late reply is written nowhere.
TEST_F(InstanceServerBoundsTest, ALineHasTheConnectionWaitAndAnActionsReplyTheActionWait) {
    auto server = listen({.scheduler = &scheduler});
    const FileDescriptor dripping(testkit::connectUnixSocket(socket));
    ASSERT_GE(dripping.get(), 0);
    testkit::sendAll(dripping.get(), R"({"arguments":[)");
    ASSERT_TRUE(pumpUntil([&] { return allReadByServer(dripping.get()); }));

    const FileDescriptor action(testkit::connectUnixSocket(socket));
    ASSERT_GE(action.get(), 0);
    testkit::sendAll(action.get(), *HandOverMessage::encodeAction({"status"}));
    ASSERT_TRUE(pumpUntil([&] { return pendingReplies.size() == 1; }));

    scheduler.advance(InstanceServerTiming::connectionWait - 1ms);
    EXPECT_FALSE(endedByServer(dripping.get())) << "ended before its wait";
    // Expiry is checked every quarter of the wait.
    scheduler.advance(InstanceServerTiming::connectionWait / 4 + 10ms);
    EXPECT_EQ(testkit::readUntilClosed(dripping.get()), "");

    scheduler.advance(InstanceServerTiming::actionWait - scheduler.clock().now() - 1ms);
    pumpUntil([] { return false; }, 50ms);
    EXPECT_FALSE(endedByServer(action.get())) << "the action's connection ended before the action wait";
    scheduler.advance(2ms);
    EXPECT_EQ(testkit::readUntilClosed(action.get()), "");
    pendingReplies.front()(HandOverReply{0, "late\n", ""});
    pumpUntil([] { return false; }, 50ms);

    // The next action is answered as usual.
    auto next = std::async(std::launch::async, [&] { return InstanceHandOver::sendAction(socket, {"status"}); });
    ASSERT_TRUE(pumpUntil([&] { return pendingReplies.size() == 2; }));
    pendingReplies.back()(HandOverReply{0, "next\n", ""});
    ASSERT_TRUE(pumpUntil([&] { return next.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(next.get(), (HandOverReply{0, "next\n", ""}));
    EXPECT_TRUE(handlersOnServerThread);
}

// A full descriptor table makes accepting fail for a while: the socket
// stays, and once descriptors are free again the waiting clients are taken
// and a later start is served.
TEST_F(InstanceServerBoundsTest, AFailedAcceptIsTriedAgainAndTheSocketStays) {
    if (typeChecksNeedDescriptors()) GTEST_SKIP() << "the sanitizer's type checks need free descriptors";
    const auto log = std::make_shared<RecordingLogSink>();
    auto server = listen({.log = log});
    std::vector<FileDescriptor> waiting;
    for (int i = 0; i < 3; ++i) waiting.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    {
        const FullDescriptorTable full;
        for (const auto& client : waiting)
            ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(pumpUntil([&] { return hasEvent(*log, "ipc.accept.error"); }));
        EXPECT_TRUE(fs::is_socket(socket));
    }
    ASSERT_NO_FATAL_FAILURE(handOver({"after"}));
    EXPECT_EQ(handedOver, 1);
    testkit::sendAll(waiting.front().get(), *HandOverMessage::encode({"waited"}));
    ::shutdown(waiting.front().get(), SHUT_WR);
    auto reading = std::async(std::launch::async, [&] { return testkit::readUntilClosed(waiting.front().get()); });
    ASSERT_TRUE(pumpUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(reading.get(), HandOverMessage::acknowledgement);
    EXPECT_EQ(handedOver, 2);
}

// The destructor, on the server's thread, ends connections that wait for
// that thread (a running action, a hand-over not yet taken) at once and
// unanswered: nothing is taken after, and a late reply goes nowhere.
TEST_F(InstanceServerBoundsTest, DestroyingTheServerEndsConnectionsWaitingForItsThread) {
    auto server = listen({.scheduler = &scheduler});
    const FileDescriptor action(testkit::connectUnixSocket(socket));
    ASSERT_GE(action.get(), 0);
    testkit::sendAll(action.get(), *HandOverMessage::encodeAction({"status"}));
    ASSERT_TRUE(pumpUntil([&] { return pendingReplies.size() == 1; }));
    // Read by its connection's thread, and left for this thread to take.
    const FileDescriptor handing(testkit::connectUnixSocket(socket));
    ASSERT_GE(handing.get(), 0);
    testkit::sendAll(handing.get(), *HandOverMessage::encode({"never taken"}));
    ::shutdown(handing.get(), SHUT_WR);
    QElapsedTimer read;
    read.start();
    while (!allReadByServer(handing.get()) && read.elapsed() < 10'000) std::this_thread::sleep_for(1ms);

    server.reset();
    EXPECT_EQ(testkit::readUntilClosed(action.get(), 10s), "");
    EXPECT_EQ(testkit::readUntilClosed(handing.get(), 10s), "");
    pendingReplies.front()(HandOverReply{0, "late\n", ""});
    pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(handedOver, 0);
    EXPECT_FALSE(fs::exists(socket));
}

// Another user's program reaching the socket (opened to everyone here) is
// refused unanswered, and its arguments are not taken.
TEST_F(InstanceServerBoundsTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a client as another user needs root";
    auto server = listen({});
    fs::permissions(folder.path(), fs::perms::all);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    // The client half-closes after its line and prints what comes back.
    const auto client = [&](std::vector<std::string> argv) {
        for (const auto& part : {std::string(TAVRO_TEST_IPC_CLIENT), socket.string(), std::string(R"({"arguments":["x"]})")})
            argv.push_back(part);
        auto running = std::async(std::launch::async, [argv] { return testkit::runTool(argv); });
        EXPECT_TRUE(pumpUntil([&] { return running.wait_for(0s) == std::future_status::ready; }));
        return running.get();
    };
    const testkit::ToolResult stranger =
        client({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(stranger.exitStatus, 0) << stranger.err;
    EXPECT_EQ(stranger.out, "");
    EXPECT_EQ(handedOver, 0);
    // The same line from this user is taken.
    EXPECT_EQ(client({}).out, HandOverMessage::acknowledgement);
    EXPECT_EQ(handedOver, 1);
}

}  // namespace
}  // namespace tavro
