/*
 * Checks the Safari message handler first in-process, against a scripted end of the socket, and
 * then as the installed TavroSafariExtension program with the application behind it. The fixture
 * keeps one options object; socket path, expected application path, clock and poller all come from
 * it, so a test changes the handler's surroundings by changing that object or by what it puts on
 * the socket. Tests then read two results: the JSON handed back, and the request lines the
 * scripted end recorded.
 */
#include "safari/safari_extension_bridge.h"

#include <gtest/gtest.h>

#include "tests/bridge/bridge_test_support.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

class SafariWebExtensionHandlerTest : public ::testing::Test {
protected:
    SafariWebExtensionHandlerTest() : folder_("tavro-safari") {
        options.socketPath = folder_ / "safari.sock";
        // The scripted end runs inside this test program, so the program found listening on the
        // socket is the test binary itself. Naming it as the application lets the handler accept
        // that peer.
        options.applicationPath = fs::read_symlink("/proc/self/exe");
        options.clock = clock;
        options.poll = testkit::manualPoller(clock);
    }

    nlohmann::json handle(const std::string& message) {
        return SafariWebExtensionHandler::handleExtensionMessage(message, options);
    }

    testkit::TempFolder folder_;
    // Initialized before the constructor body runs, so the options and the poller get the same
    // existing clock.
    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    SafariExtensionOptions options;
};

TEST_F(SafariWebExtensionHandlerTest, RefusesBadMessagesBeforeTheSocket) {
    // A live listener is needed here: with none, an empty request list would not show that the
    // message was refused.
    testkit::ScriptedApplication app(options.socketPath, [](const std::string&) { return std::string(); });
    struct Case {
        std::optional<std::string> message;
        std::string code;
        std::string text;  // empty: the filter's own description
    };
    const std::vector<Case> cases{
        {std::nullopt, "invalidMessage", "Safari extension payload must be valid JSON."},
        {"{not json", "invalidMessage", "Safari extension payload must be valid JSON."},
        {"[1,2]", "invalidMessage", ""},
        {R"({"type":"listWorkspace"})", "invalidSchema", "Browser host cannot access desktop workspace commands."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.value_or("<none>"));
        // Called directly because handle() takes a string and could not pass the absent message of
        // the first case.
        const auto reply = SafariWebExtensionHandler::handleExtensionMessage(c.message, options);
        EXPECT_EQ(reply["error"]["code"], c.code);
        if (!c.text.empty()) {
            EXPECT_EQ(reply["error"]["message"], c.text);
        }
        EXPECT_TRUE(reply["replies"].empty());
    }
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(SafariWebExtensionHandlerTest, KeepsTheFirst64ObjectsAndSkipsOtherValues) {
    testkit::ScriptedApplication app(options.socketPath, [](const std::string&) {
        // An array, a string and an empty line come first. They must neither appear among the
        // replies nor use up the limit: of the 70 objects numbered 0 to 69, those from 0 to 63
        // remain.
        std::string lines = "[1]\n\"text\"\n\n";
        for (int i = 0; i < 70; ++i) lines += R"({"type":"progress","i":)" + std::to_string(i) + "}\n";
        return lines;
    });
    // The line breaks between tokens must be gone from the request, since a line break ends a
    // message on the socket.
    const auto reply = handle("{\n\"type\": \"hello\"\n}");
    ASSERT_FALSE(reply.contains("error")) << reply.dump();
    ASSERT_EQ(reply["replies"].size(), 64u);
    EXPECT_EQ(reply["replies"][0]["i"], 0);
    const auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "{\"type\":\"hello\"}\n");
}

TEST_F(SafariWebExtensionHandlerTest, FailsOnAnInvalidReplyAndOnSilenceAndWithoutTheApplication) {
    {
        // Each scripted end lives in its own block, so it is gone before the next one takes the
        // same path, and the last call finds no listener at all.
        testkit::ScriptedApplication app(options.socketPath,
                                         [](const std::string&) { return std::string("{broken\n"); });
        EXPECT_EQ(handle(R"({"type":"hello"})")["error"]["message"], "The Tavro Safari bridge closed unexpectedly.");
    }
    {
        testkit::ScriptedApplication app(options.socketPath, [](const std::string&) { return std::string(); },
                                         /*hold=*/true);
        const auto started = clock->now();
        const auto reply = handle(R"({"type":"hello"})");
        EXPECT_EQ(reply["error"]["code"], "hostUnavailable");
        EXPECT_EQ(reply["error"]["message"], "Tavro did not answer in time.");
        // The test never moves the clock itself, so the elapsed time is what the handler spent
        // waiting.
        EXPECT_GE(clock->now() - started, BridgeLimits::replyWindow);
    }
    const auto reply = handle(R"({"type":"hello"})");
    EXPECT_EQ(reply["error"]["code"], "hostUnavailable");
    EXPECT_EQ(reply["error"]["message"], "Tavro is not running. Start Tavro to connect Safari.");
}

TEST_F(SafariWebExtensionHandlerTest, AnotherProgramOnTheSocketIsDenied) {
    testkit::ScriptedApplication app(options.socketPath,
                                     [](const std::string&) { return std::string("{\"type\":\"helloResult\"}\n"); });
    // The listener is still the test program, so changing the expected path makes the two differ.
    // The empty request list shows the denial comes before anything is sent.
    options.applicationPath = folder_ / "Tavro";
    EXPECT_EQ(handle(R"({"type":"hello"})")["error"]["code"], "hostDenied");
    EXPECT_TRUE(app.requests().empty());
}

TEST(SafariExtensionProgramTest, CarriesHelloAndTheJobListThroughTheInstalledProgram) {
    testkit::BridgeInstallation installation;
    testkit::writeSavedRows(installation.state() / "jobs.json", 512);
    // The Safari program never starts the application.
    auto reply = nlohmann::json::parse(installation.run("TavroSafariExtension", R"({"type":"hello"})").output);
    EXPECT_EQ(reply["error"]["code"], "hostUnavailable");

    installation.startApplication();
    reply = nlohmann::json::parse(installation.run("TavroSafariExtension", R"({"type":"hello","clientName":"s"})").output);
    ASSERT_EQ(reply["replies"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["replies"][0]["type"], "helloResult");

    reply = nlohmann::json::parse(installation.run("TavroSafariExtension", R"({"type":"listJobs"})").output);
    ASSERT_EQ(reply["replies"].size(), 1u) << reply.dump();
    // Compared with the helper's row count, not with the 512 rows saved.
    EXPECT_EQ(reply["replies"][0]["jobs"].size(), testkit::bridgeListRows());

    // The message is bounded like the host's.
    reply = nlohmann::json::parse(installation.run("TavroSafariExtension", std::string(1'048'577, ' ')).output);
    // 1,048,577 is 1024 × 1024 + 1, one byte too many. Blanks alone are not JSON either, so this
    // text shows that size is judged before content.
    EXPECT_EQ(reply["error"]["message"], "Native message exceeds the 1 MiB limit.");
}

}  // namespace
}  // namespace tavro
