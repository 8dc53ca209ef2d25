/*
 * Checks how JobIPCServer answers the lines of a connection: its limits, decoding errors,
 * authentication, downloads, folder checks and list replies. Tests hand lines to a scripted
 * connection, let serve run until the input ends, and compare the parsed replies, and often the
 * queue, with what is expected. The server is rebuilt for each run while the queue stays, so
 * earlier downloads show up in later replies. An authenticated request depends on the server's
 * challenge, so those tests run the server in a thread on a real socket pair.
 */
#include "core/server/job_ipc_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/auth/ipc_authentication_bridge.h"
#include "core/auth/ipc_authentication_client.h"
#include "core/auth/ipc_authenticator.h"
#include "core/protocol/ipc_cryptography.h"
#include "core/server/socket_ipc_connection.h"
#include "tests/server/server_test_support.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using namespace testkit;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using State = JobSummary::State;

// Holds one queue per test and builds servers around it on demand. The persisted rows are loaded
// in the constructor, before a server can touch the queue; a test that needs other stored rows has
// to write them, make a new queue and load it again.
class JobIPCServerTest : public ::testing::Test {
protected:
    JobIPCServerTest() { EXPECT_FALSE(queue->loadPersisted()); }

    JobIPCServer server(JobIPCServerOptions options = {}) { return JobIPCServer(queue, nullptr, std::move(options)); }

    // Each call gets a new server, so limits that count per connection start afresh, while jobs
    // added by an earlier call are still in the queue.
    std::vector<Json> serve(ScriptedIPCConnection& connection, JobIPCServerOptions options = {}) {
        server(std::move(options)).serve(connection);
        return connection.replies();
    }
    // The connection lives only for this call. A test that sets up failures or looks at unread
    // lines afterwards must make its own and use the other overload.
    std::vector<Json> serve(std::vector<std::string> lines, JobIPCServerOptions options = {}) {
        ScriptedIPCConnection connection(std::move(lines));
        return serve(connection, std::move(options));
    }

    // The fixture must be declared before the queue, because the queue's initializer calls it and
    // members are built in order of declaration.
    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue = fixture.make();
};

// Compares the exact wording, so changing a message in the server means changing it here too. A
// reply without one of these keys makes at() throw, which fails the test; the streamed reply shows
// what came instead when a value differs.
void expectError(const Json& reply, const std::string& code, const std::string& message) {
    EXPECT_EQ(reply.at("type"), "error") << reply;
    EXPECT_EQ(reply.at("code"), code) << reply;
    EXPECT_EQ(reply.at("message"), message) << reply;
}

TEST_F(JobIPCServerTest, ClampsItsNumbersAtConstruction) {
    JobIPCServerOptions options;
    options.maxMessagesPerConnection = 0;
    options.maxTrackedJobs = 0;
    // The limit for unfinished jobs is held to the tracked limit after that one is clamped: 100
    // becomes 1 here, and 50 becomes 10 below.
    options.maxUnfinishedJobs = 100;
    options.maxJobsReplyBytes = 10;
    const JobIPCServer low(queue, nullptr, options);
    EXPECT_EQ(low.maxMessagesPerConnection(), 1);
    EXPECT_EQ(low.maxTrackedJobs(), 1);
    EXPECT_EQ(low.maxUnfinishedJobs(), 1);
    EXPECT_EQ(low.maxJobsReplyBytes(), 1024);
    options.maxTrackedJobs = 10;
    options.maxUnfinishedJobs = 50;
    // Too large a budget is cut to 1,047,552 bytes, which is 1 MiB less 1,024; the 10 bytes above
    // were raised to 1,024.
    options.maxJobsReplyBytes = 5'000'000;
    const JobIPCServer high(queue, nullptr, options);
    EXPECT_EQ(high.maxUnfinishedJobs(), 10);
    EXPECT_EQ(high.maxJobsReplyBytes(), 1'047'552);
    // Untouched options pass through the clamping unchanged, so these are the defaults the other
    // tests run with.
    const JobIPCServer standard(queue, nullptr, {});
    EXPECT_EQ(standard.maxMessagesPerConnection(), 256);
    EXPECT_EQ(standard.maxTrackedJobs(), 512);
    EXPECT_EQ(standard.maxUnfinishedJobs(), 32);
    EXPECT_EQ(standard.maxJobsReplyBytes(), 983'040);
}

TEST_F(JobIPCServerTest, AnswersTheFirst256LinesThenRateLimitsTheNextAndEnds) {
    std::vector<std::string> lines;
    for (int i = 0; i < 256; ++i) {
        lines.push_back(helloLine());
        // Adds six empty lines, after hello 0, 50, 100, 150, 200 and 250. If they counted, the
        // limit would strike before the 256th hello.
        if (i % 50 == 0) lines.push_back("");  // empty lines neither count nor get a reply
    }
    // The 257th counted line gets the refusal, and its identifier and version must still come
    // back. The hello after it stays unread, since the server stops reading once it has refused.
    lines.push_back(helloLine(R"(,"protocolVersion":2,"requestId":"over-1")"));
    lines.push_back(helloLine());
    ScriptedIPCConnection connection(lines);
    const auto replies = serve(connection);
    ASSERT_EQ(replies.size(), 257u);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(replies[i].at("type"), "helloResult");
    expectError(replies[256], "rateLimited", "Too many IPC messages on one connection. Reconnect and try again.");
    // Not decoded, yet correlated.
    EXPECT_EQ(replies[256].at("requestId"), "over-1");
    EXPECT_EQ(replies[256].at("protocolVersion"), 2);
    EXPECT_EQ(connection.unread(), 1u);
}

TEST_F(JobIPCServerTest, EveryFailingLineGetsOneCorrelatedErrorAndTheNextLineIsServed) {
    struct Case {
        std::string line;
        std::string code;
        std::string message;
        // The version expected in the reply, not the one sent: 1 where the line names none or
        // cannot be read, and 2 for the line that claims version 9.
        int version;
        // Empty where the reply must leave the key out: the line had no identifier, an invalid
        // one, or could not be read. A bad identifier is never echoed.
        std::optional<std::string> requestId;
    };
    const Case cases[] = {
        {"this is not json", "malformed", "IPC message is not valid JSON.", 1, std::nullopt},
        {R"({"type":"listJobs","protocolVersion":2})", "requestId", "IPC protocol v2 requires requestId.", 2,
         std::nullopt},
        {R"({"type":"listJobs","protocolVersion":2,"requestId":"bad id"})", "requestId", "IPC requestId is invalid.",
         2, std::nullopt},
        {R"({"type":"listJobs","protocolVersion":9,"requestId":"r9"})", "protocolVersion",
         "IPC protocol version 9 is newer than this app supports.", 2, "r9"},
        {R"({"type":"authChallenge","protocolVersion":2,"requestId":"a1","clientNonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})",
         "authUnavailable", "IPC authentication is not configured on this installation.", 2, "a1"},
        {R"({"type":"listJobs","unknownKey":1})", "invalidSchema",
         "IPC message does not match the allowed command schema.", 1, std::nullopt},
        {R"({"protocolVersion":2,"requestId":"p1","jobId":"x"})", "unsupported", R"(missingField("type"))", 2, "p1"},
        {R"({"type":"shutDown"})", "unsupported", R"(unknownType("shutDown"))", 1, std::nullopt},
        {std::string(R"({"type":"listJobs","extensionId":")") + std::string(1'048'600, 'x') + "\"}",
         "messageTooLarge", "IPC message exceeds the 1 MiB limit.", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // The hello after the failing line shows that the error did not end the connection. Each
        // case runs on its own connection, so one failure cannot affect the next.
        const auto replies = serve({c.line, helloLine()});
        // Prints only the start of the line, as the oversized case is more than a million
        // characters long.
        ASSERT_EQ(replies.size(), 2u) << c.line.substr(0, 120);
        expectError(replies[0], c.code, c.message);
        EXPECT_EQ(replies[0].at("jobId"), "") << c.code;
        EXPECT_EQ(replies[0].at("protocolVersion"), c.version) << c.code;
        if (c.requestId) {
            EXPECT_EQ(replies[0].at("requestId"), *c.requestId) << c.code;
        } else {
            EXPECT_FALSE(replies[0].contains("requestId")) << c.code;
        }
        EXPECT_EQ(replies[1].at("type"), "helloResult") << c.code;
    }
}

TEST_F(JobIPCServerTest, AReadFailureEndsTheConnectionWithoutAWord) {
    ScriptedIPCConnection connection({helloLine()});
    // The input ends in a read error instead of a normal end. The one reply is the hello's, so the
    // server adds no error of its own.
    connection.failAtEnd = true;
    EXPECT_EQ(serve(connection).size(), 1u);
}

TEST_F(JobIPCServerTest, TheDesktopFlagIsRefusedOnlyWhereTheConnectionForbidsIt) {
    const std::string line = helloLine(R"(,"desktopWorkspace":true,"protocolVersion":2,"requestId":"h")");
    // Both a hello and a list request carry the flag, because the connection's rule covers every
    // message type and not just the greeting.
    BrowserIPCConnection browser(
        {line, R"({"type":"listJobs","desktopWorkspace":true,"protocolVersion":2,"requestId":"l"})"});
    const auto refused = serve(browser);
    ASSERT_EQ(refused.size(), 2u);
    for (const auto& reply : refused)
        expectError(reply, "invalidSchema", "IPC message does not match the allowed command schema.");

    // The same hello on the plain scripted connection is accepted, so the refusal above depends on
    // the kind of connection and not on the line.
    const auto answered = serve({line});
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].at("type"), "helloResult");
    EXPECT_EQ(answered[0].at("desktopWorkspaceAccepted"), true);
}

TEST_F(JobIPCServerTest, WithoutUnauthenticatedMessagesABusinessRequestGetsOnlyAuthRequired) {
    JobIPCServerOptions options;
    // No authenticator is set, so authentication is required while the list of methods is empty. A
    // hello is still answered, which lets a client learn why its requests are refused.
    options.allowUnauthenticatedMessages = false;
    const auto replies = serve({R"({"type":"listJobs","protocolVersion":2,"requestId":"l1"})", helloLine()}, options);
    ASSERT_EQ(replies.size(), 2u);
    expectError(replies[0], "authRequired", "This Tavro app requires an authenticated native host.");
    EXPECT_EQ(replies[0].at("requestId"), "l1");
    EXPECT_EQ(replies[0].at("jobId"), "");
    EXPECT_EQ(replies[1].at("type"), "helloResult");
    EXPECT_EQ(replies[1].at("authenticationRequired"), true);
    EXPECT_EQ(replies[1].at("authenticationMethods"), Json::array());
}

TEST_F(JobIPCServerTest, TheApplicationsSettingsAnnounceNoAuthentication) {
    const auto replies = serve({helloLine()});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].at("authenticationRequired"), false);
    EXPECT_EQ(replies[0].at("authenticationMethods"), Json::array());
}

// Adds a server that accepts only authenticated requests and a client that can make them. Both
// sides use the same secret, cryptography and clock, so a denial in these tests comes from the
// message and not from a mismatch in setup.
class JobIPCServerAuthenticationTest : public JobIPCServerTest {
protected:
    // A fixed time keeps the exchange independent of the real clock; it does not move unless a
    // test moves it.
    JobIPCServerAuthenticationTest() { clock->set(std::chrono::system_clock::time_point(1'700'000'000'000ms)); }

    SecretBytes secret() const { return SecretBytes(std::vector<std::uint8_t>(32, 7)); }
    JobIPCServerOptions options() {
        JobIPCServerOptions options;
        options.authenticator = std::make_shared<IPCAuthenticator>(secret(), crypto, clock, 30'000ms, 5'000ms, 256);
        options.allowUnauthenticatedMessages = false;
        return options;
    }
    IPCAuthenticationClient client() const { return IPCAuthenticationClient(secret(), crypto, clock); }

    // Runs the exchange for `payload` under the outer identifier against a
    // served socket, and answers the replies after the challenge.
    std::vector<Json> exchange(const std::string& outerRequestId, const std::string& payload) {
        // A real socket pair is needed because the second message is built from the server's
        // answer to the first, which a list of prepared lines cannot do.
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // Declared outside the thread, which uses it by reference; the join below keeps it alive
        // long enough.
        JobIPCServer ipc(queue, nullptr, options());
        std::thread serving([&] {
            SocketIPCConnection connection(ends[1]);
            ipc.serve(connection);
            ::close(ends[1]);
        });
        SocketIPCConnection connection(ends[0]);
        const IPCAuthenticationClient authenticating = client();
        // The outer identifier is given apart from the payload, so a test can make the two
        // disagree.
        const IPCAuthenticationExchange exchange(outerRequestId, 2, payload, authenticating, authenticating.begin());
        connection.writeLine(exchange.challengeMessage() + "\n");
        // Blocks until the server has answered; the authenticated message cannot be made without
        // this challenge.
        const auto challenge = connection.readLine();
        connection.writeLine(exchange.authenticatedMessage(*challenge) + "\n");
        ::shutdown(ends[0], SHUT_WR);
        // The half-close above lets the server see end of input and return from serve. Its thread
        // then closes its end, and that is what finishes the reading loop below.
        std::vector<Json> replies;
        while (const auto line = connection.readLine()) replies.push_back(Json::parse(*line));
        // Joined only after the replies are read, so the server cannot get stuck writing into a
        // full socket buffer while this side waits for it.
        serving.join();
        ::close(ends[0]);
        return replies;
    }

    std::shared_ptr<const IPCCryptography> crypto = std::make_shared<SystemIPCCryptography>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>();
};

TEST_F(JobIPCServerAuthenticationTest, AnAuthenticatedRequestIsServedUnderItsOwnCorrelation) {
    // The inner and outer identifiers agree, and the payload's own answer comes back rather than a
    // wrapper around it.
    const auto replies = exchange("r-7", R"({"type":"listJobs","protocolVersion":2,"requestId":"r-7"})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].at("type"), "jobs");
    EXPECT_EQ(replies[0].at("requestId"), "r-7");
}

TEST_F(JobIPCServerAuthenticationTest, APayloadNamingAnotherRequestIsDenied) {
    // The payload is authenticated correctly but names r-8 inside an exchange for r-7. The denial
    // goes out under the outer identifier, the one the client is waiting on.
    const auto replies = exchange("r-7", R"({"type":"listJobs","protocolVersion":2,"requestId":"r-8"})");
    ASSERT_EQ(replies.size(), 1u);
    expectError(replies[0], "authDenied", "IPC authentication failed.");
    EXPECT_EQ(replies[0].at("requestId"), "r-7");
}

TEST_F(JobIPCServerTest, DownloadsAnswerAJobListUnderVersion1AndAReceiptUnderVersion2) {
    // Without a request identifier the line is a version 1 message, so the reply lists the jobs
    // and carries no receipt to check.
    const auto first = serve({downloadLine("J1", "https://cdn.example/one.mp4")});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].at("type"), "jobs");
    ASSERT_EQ(first[0].at("jobs").size(), 1u);
    EXPECT_EQ(first[0].at("jobs")[0].at("state"), "queued");

    const auto second = serve({downloadLine("J2", "https://cdn.example/two.mp4", "d-2"),
                               downloadLine("J2b", "https://cdn.example/two.mp4", "d-3")});
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].at("downloadReceipt"),
              (Json{{"requestedJobId", "J2"}, {"jobId", "J2"}, {"disposition", "new"}, {"state", "queued"}}));
    EXPECT_EQ(second[0].at("requestId"), "d-2");
    // The same media again serves the first request's row.
    EXPECT_EQ(second[1].at("downloadReceipt"),
              (Json{{"requestedJobId", "J2b"}, {"jobId", "J2"}, {"disposition", "reused"}, {"state", "queued"}}));
    // Three downloads leave two rows, J1 and J2, because J2b was answered with J2's row.
    EXPECT_EQ(queue->list().size(), 2u);
}

TEST_F(JobIPCServerTest, ListJobsGoesToTheDesktopListOnlyWithTheFlag) {
    // Only fills the queue, so that both list requests below have a row to show; its reply is not
    // needed.
    serve({downloadLine("J1", "https://cdn.example/one.mp4")});
    const auto replies =
        serve({R"({"type":"listJobs"})",
               R"({"type":"listJobs","desktopWorkspace":true,"scheduledRows":true,"protocolVersion":2,"requestId":"d"})"});
    ASSERT_EQ(replies.size(), 2u);
    const Json& host = replies[0].at("jobs")[0];
    EXPECT_FALSE(host.contains("capture"));
    EXPECT_FALSE(host.contains("desktopRevision"));
    const Json& desktop = replies[1].at("jobs")[0];
    EXPECT_TRUE(desktop.contains("desktopRevision"));
}

TEST_F(JobIPCServerTest, FoldersFromOtherProgramsMustExistBeVisibleAsWrittenAndLieOutsideLoginFolders) {
    TempFolder root("tavro-folders");
    fs::create_directories(root.path() / "visible");
    fs::create_directories(root.path() / ".hidden" / "inner");
    fs::create_directories(root.path() / "config" / "autostart");
    // The link's own name is visible while its target is hidden, which separates a check of the
    // written path from one of the resolved path.
    fs::create_symlink(root.path() / ".hidden", root.path() / "alias");
    JobIPCServerOptions options;
    // Set to the parent of autostart, so the refusal below shows that folders inside a startup
    // folder are covered too.
    options.startupFolders = {root.path() / "config"};

    // Destinations travel only with the desktop workspace, which only a
    // desktop client's connection allows.
    const auto destination = [](const fs::path& folder) {
        // Starts with a comma because it is added after the keys the download line already has.
        return R"(,"destination":{"folder":")" + folder.string() + R"(","collision":"keepBoth"},"desktopWorkspace":true)";
    };
    const struct {
        fs::path folder;
        std::string message;
    } refused[] = {
        {root.path() / ".hidden" / "inner", "Choose a folder without hidden folders in its path."},
        {root.path() / "missing", "Choose a folder that exists."},
        {root.path() / "config" / "autostart", "Choose a folder outside the folders whose files run when you log in."},
    };
    for (const auto& c : refused) {
        for (const char* type : {"download", "downloadLater"}) {
            const auto replies =
                serve({downloadLine("F1", "https://cdn.example/f.mp4", "f1", destination(c.folder), type)},
                      options);
            // One refused download brings two replies: the error under its job identifier, then a
            // job list.
            ASSERT_EQ(replies.size(), 2u) << c.folder;
            expectError(replies[0], "badManifest", c.message);
            EXPECT_EQ(replies[0].at("jobId"), "F1");
            EXPECT_EQ(replies[1].at("type"), "jobs");
        }
        // The same folder is tried as a category's folder. The edit names the current workspace
        // revision, so it is not refused for being out of date, and it gets a single error under
        // the fixed job identifier "workspace".
        const auto edit = serve({R"({"type":"editWorkspace","desktopWorkspace":true,"protocolVersion":2,"requestId":"e","edit":{"action":"createCategory","name":"Films","folder":")" +
                                 c.folder.string() + R"(","host":null},"expectedRevision":")" + queue->workspace().revision +
                                 R"("})"},
                                options);
        ASSERT_EQ(edit.size(), 1u) << edit[0];
        expectError(edit[0], "badManifest", c.message);
        EXPECT_EQ(edit[0].at("jobId"), "workspace");
    }
    // A refusal must leave no trace: neither a row from the six downloads nor a category from the
    // three edits.
    EXPECT_TRUE(queue->list().empty());
    EXPECT_TRUE(queue->workspace().categories.empty());

    const auto accepted = serve(
        {downloadLine("F2", "https://cdn.example/f.mp4", "f2", destination(root.path() / "visible"))}, options);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].at("downloadReceipt").at("disposition"), "new");
    EXPECT_EQ(queue->list().size(), 1u);
    // Judged as written: a visible folder that links into a hidden one.
    const auto linked = serve(
        {downloadLine("F3", "https://cdn.example/g.mp4", "f3", destination(root.path() / "alias"))}, options);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].at("downloadReceipt").at("disposition"), "new");
    EXPECT_EQ(queue->list().size(), 2u);
}

TEST_F(JobIPCServerTest, AFailedReplyWriteIsAnsweredWithAnErrorAndTheConnectionGoesOn) {
    std::vector<std::string> inbound;
    std::vector<std::string> handled;
    JobIPCServerOptions options;
    // Records each message as it comes in and again once it is handled, so the two lists show
    // where a failed message dropped out.
    options.onInbound = [&](const InboundMessage& m) { inbound.emplace_back(rawValue(m.kind())); };
    options.onHandled = [&](const InboundMessage& m) { handled.emplace_back(rawValue(m.kind())); };
    ScriptedIPCConnection connection({R"({"type":"listJobs"})", R"({"type":"revealFolder"})"});
    // Only the first write fails. The error that replaces the lost reply is the second write and
    // gets through.
    connection.failingWrites = {0};
    const auto replies = serve(connection, options);
    ASSERT_EQ(replies.size(), 2u);
    expectError(replies[0], "malformed", "Invalid IPC message.");
    EXPECT_EQ(replies[1].at("type"), "jobs");
    EXPECT_EQ(inbound, (std::vector<std::string>{"listJobs", "revealFolder"}));
    // The first message was received but never counted as handled, because its reply could not be
    // written.
    EXPECT_EQ(handled, (std::vector<std::string>{"revealFolder"}));
}

TEST_F(JobIPCServerTest, ADesktopListOf512RowsFitsItsBudgetInQueueOrder) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < 512; ++i) {
        // 20 queued rows stay under the default limit of 32 unfinished ones, and 492 finished rows
        // under 512, so only the byte budget could drop any.
        JobSummary row = sampleQueueRow("row-" + std::to_string(i), i < 20 ? State::queued : State::done);
        row.message = std::string(300, 'm');
        rows.push_back(row);
    }
    // The rows must be stored before the new queue is made and loaded, as the one from the
    // fixture's constructor has already read its state.
    fixture.writeRows(rows);
    queue = fixture.make();
    ASSERT_FALSE(queue->loadPersisted());
    const auto replies =
        serve({R"({"type":"listJobs","desktopWorkspace":true,"protocolVersion":2,"requestId":"big"})"});
    ASSERT_EQ(replies.size(), 1u);
    const Json& listed = replies[0].at("jobs");
    EXPECT_EQ(listed.size(), 512u);
    EXPECT_LE(replies[0].dump().size(), 983'040u);
    // Identifiers read "row-17", so the number starts at position 4. With 512 rows in strictly
    // rising order, none is missing, repeated or moved.
    int previous = -1;
    for (const auto& row : listed) {
        const int index = std::stoi(row.at("jobId").get<std::string>().substr(4));
        EXPECT_GT(index, previous);
        previous = index;
    }
    EXPECT_TRUE(listed.back().contains("desktopRevision"));
}

}  // namespace
}  // namespace tavro
