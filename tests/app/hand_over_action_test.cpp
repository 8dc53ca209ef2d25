// A shortcut action handed to the running instance: the request and reply
// lines, and the round trip over a real instance socket, answered later by
// the action handler, refused without one, and never written to a
// connection whose sender has gone.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <future>

#include "app/shell/hand_over_message.h"
#include "app/shell/instance_hand_over.h"
#include "app/shell/instance_lock.h"
#include "app/shell/instance_server.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the Qt event loop by hand, so that an InstanceServer made on the test's thread can work
// while InstanceHandOver::sendAction waits on another. The server tests follow one path: listen,
// send through std::async, pump until the handler has stored its reply callback, call it, then
// pump until the future is ready. Blocking on the future without pumping would leave the server
// idle. The message test needs no socket and only encodes and decodes lines.
template <class Done>
bool pumpUntil(Done done, std::chrono::milliseconds wait = 30s) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the deadline, so one that already holds gives true even with
    // no time left.
    while (!done()) {
        if (timer.elapsed() > wait.count()) return false;
        // Handles pending events for at most 20 ms a turn, so the condition and the deadline are
        // looked at again even under a steady stream of events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Cuts the last character unchecked, so it fits only lines that end in a newline; the decoders
// take a line without it.
std::string withoutNewline(const std::string& line) { return line.substr(0, line.size() - 1); }

TEST(HandOverActionMessageTest, RequestsAndRepliesTravelAsOneLineEach) {
    const std::vector<std::string> arguments{"download", "https://example.test/a", "--save-for-later"};
    const auto action = HandOverMessage::encodeAction(arguments);
    ASSERT_TRUE(action);
    EXPECT_EQ(HandOverMessage::decodeRequest(withoutNewline(*action)), (HandOverRequest{arguments, true}));
    // An ordinary hand-over stays one, also for the older decoder.
    const auto plain = HandOverMessage::encode(arguments);
    EXPECT_EQ(HandOverMessage::decodeRequest(withoutNewline(*plain)), (HandOverRequest{arguments, false}));
    // The older decoder reads an action line too and gives its arguments, without telling that it
    // was an action.
    EXPECT_EQ(HandOverMessage::decode(withoutNewline(*action)), arguments);
    EXPECT_EQ(HandOverMessage::decodeRequest(R"({"arguments":[],"action":"yes"})"), std::nullopt);
    // Too many arguments give no line at all, rather than a shortened list.
    EXPECT_EQ(HandOverMessage::encodeAction(std::vector<std::string>(257, "x")), std::nullopt);

    // Both texts hold newlines of their own and one has a two-byte character; they must come back
    // unchanged although the reply travels as one line.
    const HandOverReply reply{2, "Queued.\n", "caf\xC3\xA9\n"};
    const std::string line = HandOverMessage::encodeReply(reply);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(HandOverMessage::decodeReply(withoutNewline(line)), reply);
    // One fault each: a status above the range, below it, not whole, a missing field, an array for
    // an object, and no JSON at all.
    for (const char* bad : {R"({"exitStatus":256,"output":"","errorOutput":""})",
                            R"({"exitStatus":-1,"output":"","errorOutput":""})",
                            R"({"exitStatus":1.5,"output":"","errorOutput":""})",
                            R"({"exitStatus":0,"output":""})", R"([0,"",""])", "not json"}) {
        EXPECT_EQ(HandOverMessage::decodeReply(bad), std::nullopt) << bad;
    }

    // Output too long for one reply is cut, never inside a character.
    const std::string longText = std::string(HandOverLimits::maximumReplyBytes, '\x01') + "\xC3\xA9";
    const std::string cut = HandOverMessage::encodeReply(HandOverReply{0, longText, "\xC3\xA9" + longText});
    EXPECT_LE(cut.size(), HandOverLimits::maximumReplyBytes);
    const auto decoded = HandOverMessage::decodeReply(withoutNewline(cut));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->output.empty());
    // Both bytes of the leading character survive, so the error text keeps a share of the space
    // even when the output alone would fill the reply.
    EXPECT_EQ(decoded->errorOutput.substr(0, 2), "\xC3\xA9");
}

class HandOverActionServerTest : public ::testing::Test {
protected:
    testkit::TempFolder folder{"tavro-action-instance"};
    // Built from folder, which must therefore stay declared above it.
    fs::path socket = folder / "app.sock";

    std::unique_ptr<InstanceServer> listen() {
        auto lock = InstanceLock::tryAcquire(folder / "app.lock");
        EXPECT_TRUE(lock);
        return std::make_unique<InstanceServer>(std::move(*lock), socket);
    }
};

TEST_F(HandOverActionServerTest, TheHandlerAnswersLaterAndTheSenderGetsTheReply) {
    auto server = listen();
    std::vector<std::string> received;
    std::function<void(HandOverReply)> pending;
    // Only stores the callback, which leaves the request open until the test calls pending.
    server->setActionHandler([&](const std::vector<std::string>& arguments, std::function<void(HandOverReply)> reply) {
        received = arguments;
        pending = std::move(reply);
    });
    // The async policy is needed: a deferred call would not start until get(), and the pumping
    // below would wait for nothing.
    auto later = std::async(std::launch::async, [&] { return InstanceHandOver::sendAction(socket, {"status"}); });
    ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(pending); }));
    EXPECT_EQ(received, std::vector<std::string>{"status"});
    // The connection waits for the action's answer.
    pumpUntil([] { return false; }, 300ms);
    // A zero wait only polls the future, so this thread never blocks here.
    EXPECT_NE(later.wait_for(0s), std::future_status::ready);
    pending(HandOverReply{0, "0 active, 0 saved, 0 completed, 0 failed.\n", ""});
    ASSERT_TRUE(pumpUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(later.get(), (HandOverReply{0, "0 active, 0 saved, 0 completed, 0 failed.\n", ""}));

    // Without a handler the action is refused, not left waiting.
    server->setActionHandler({});
    auto refused = std::async(std::launch::async, [&] { return InstanceHandOver::sendAction(socket, {"status"}); });
    ASSERT_TRUE(pumpUntil([&] { return refused.wait_for(0s) == std::future_status::ready; }));
    // A future gives its value once, so the reply is kept for both checks.
    const HandOverReply answer = refused.get();
    EXPECT_EQ(answer.exitStatus, 1);
    EXPECT_FALSE(answer.errorOutput.empty());
}

TEST_F(HandOverActionServerTest, ASenderThatGaveUpIsNotWrittenTo) {
    auto server = listen();
    std::function<void(HandOverReply)> pending;
    server->setActionHandler(
        [&](const std::vector<std::string>&, std::function<void(HandOverReply)> reply) { pending = std::move(reply); });
    auto impatient = std::async(std::launch::async, [&] {
        try {
            // No answer is given while this call runs, so the 200 ms limit makes the sender give
            // up.
            InstanceHandOver::sendAction(socket, {"status"}, 10s, 200ms);
        } catch (const SingleInstanceError& error) {
            return error.kind();
        }
        // Reached only if a reply came after all; the value differs from the expected kind, so the
        // check below fails.
        return SingleInstanceError::Case::lockFailed;
    });
    ASSERT_TRUE(pumpUntil([&] { return impatient.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(impatient.get(), SingleInstanceError::Case::notAnswering);
    ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(pending); }));
    // Gives the server time to notice that the sender has closed its end.
    pumpUntil([] { return false; }, 200ms);
    pending(HandOverReply{0, "late", ""});  // the connection is gone: nothing happens
    // Pumps once more, so that anything the late reply set off happens inside this test.
    pumpUntil([] { return false; }, 100ms);

    // The server still serves the next one.
    pending = nullptr;
    auto next = std::async(std::launch::async, [&] { return InstanceHandOver::sendAction(socket, {"status"}); });
    // Works only because pending was emptied first; the old callback would end this wait at once.
    ASSERT_TRUE(pumpUntil([&] { return static_cast<bool>(pending); }));
    pending(HandOverReply{0, "next\n", ""});
    ASSERT_TRUE(pumpUntil([&] { return next.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(next.get().output, "next\n");
}

}  // namespace
}  // namespace tavro
