// One Tavro per user: the lock, the hand-over message, and a later start
// handing its arguments to the running instance over the instance socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstring>
#include <future>
#include <thread>

#include "app/shell/hand_over_message.h"
#include "app/shell/instance_hand_over.h"
#include "app/shell/instance_lock.h"
#include "app/shell/instance_server.h"
#include "core/platform/file_descriptor.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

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

}  // namespace
}  // namespace tavro
