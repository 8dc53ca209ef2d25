// The listener over real Unix sockets: real clients (a program installed
// beside the application, a stranger, another user) against a request server
// over a real queue, and abusive clients that must not keep the good one
// from being served.

#include "core/server/local_socket_listener.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/auth/socket_peer_policy.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/runtime/sleeper.h"
#include "core/server/job_ipc_server.h"
#include "core/server/socket_peer_gate.h"
#include "tests/server/server_test_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/unix_socket_client.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using namespace testkit;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using State = JobSummary::State;

// An install folder with the client program as the host beside the
// application, and as a stranger; open to every user, so that a client of
// another user reaches the socket and the peer gate alone decides.
struct Install {
    explicit Install(const fs::path& root) : bin(root / "Tavro" / "bin"), run(root / "run") {
        fs::create_directories(bin);
        fs::create_directories(run);
        for (const auto& folder : {root, root / "Tavro", bin, run}) fs::permissions(folder, fs::perms::all);
        fs::copy_file(TAVRO_TEST_IPC_CLIENT, bin / "TavroHost");
        fs::copy_file(TAVRO_TEST_IPC_CLIENT, bin / "Stranger");
    }
    std::vector<std::string> expected() const {
        return SocketPeerPolicy::expectedHostPaths((bin / "Tavro").string(), std::nullopt, true, {});
    }
    fs::path bin;
    fs::path run;
};

std::vector<Json> replyLines(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(Json::parse(line));
    return lines;
}

std::size_t countEvents(const RecordingLogSink& log, const std::string& event, const std::string& decision = "") {
    std::size_t count = 0;
    for (const auto& e : log.events())
        if (e.event == event && (decision.empty() || (e.extra.contains("decision") && e.extra.at("decision") == decision)))
            ++count;
    return count;
}

class LocalSocketListenerTest : public ::testing::Test {
protected:
    LocalSocketListenerTest() : root_("tavro-listener"), install(root_.path()) {}

    void start(bool relaxed = false, std::size_t maxConnections = 64) {
        if (!queue) {
            queue = fixture.make();
            ASSERT_FALSE(queue->loadPersisted());
        }
        server = std::make_unique<JobIPCServer>(queue, nullptr, JobIPCServerOptions{});
        SocketPeerGateOptions gateOptions = SocketPeerGate::currentProcess(install.expected());
        gateOptions.relaxed = relaxed;
        gate = std::make_unique<SocketPeerGate>(gateOptions, log, nullptr);
        LocalSocketListenerOptions options;
        options.socketPath = socket();
        options.maxConnections = maxConnections;
        listener = std::make_unique<LocalSocketListener>(*server, *gate, fixture.scheduler, log, nullptr, options);
        listener->start();
    }
    fs::path socket() const { return install.run / "host.sock"; }

    ToolResult host(const std::vector<std::string>& lines, const std::string& program = "TavroHost") {
        std::vector<std::string> argv{(install.bin / program).string(), socket().string()};
        argv.insert(argv.end(), lines.begin(), lines.end());
        return runTool(argv);
    }

    TempFolder root_;
    Install install;
    QueueFixture fixture;
    std::shared_ptr<RecordingLogSink> log = std::make_shared<RecordingLogSink>();
    std::shared_ptr<JobQueue> queue;
    std::unique_ptr<JobIPCServer> server;
    std::unique_ptr<SocketPeerGate> gate;
    std::unique_ptr<LocalSocketListener> listener;
};

TEST_F(LocalSocketListenerTest, TheInstalledHostSaysHelloListsAdmitsFromNginxAndCancels) {
    TempFolder files("tavro-listener-files");
    const std::string body(300'000, 'b');
    // Served slowly, so the cancel finds it waiting or running, never done.
    std::filesystem::create_directories(files.path() / "slow");
    std::ofstream(files.path() / "slow" / "archive.zip") << body;
    std::string fetched;
    for (int i = 0; i < 200'000; ++i) fetched += static_cast<char>('a' + i % 26);
    std::ofstream(files.path() / "notes.bin") << fetched;
    NginxOptions nginxOptions;
    nginxOptions.root = files.path();
    nginxOptions.serverConfig = "location /slow/ { limit_rate 20k; }";
    NginxServer nginx(nginxOptions);

    // The queue holds 512 rows and sizes plain files over real HTTP.
    EngineServices services;
    services.client = std::make_shared<SystemHTTPClient>();
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = fixture.support() / "scratch";
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<MissingPageExtractor>();
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    fixture.engine = Engine(std::move(services));
    std::vector<JobSummary> rows;
    for (int i = 0; i < 511; ++i)
        rows.push_back(sampleQueueRow("row-" + std::to_string(i), i < 20 ? State::paused : State::done));
    fixture.writeRows(rows);
    start();

    // The download makes the 512th row; the list is taken of all 512.
    const ToolResult result = host({
        helloLine(R"(,"protocolVersion":2,"requestId":"h1")"),
        downloadLine("nginx-1", nginx.url("/slow/archive.zip"), "d1", "", "download", "file"),
        R"({"type":"listJobs","protocolVersion":2,"requestId":"l1"})",
        R"({"type":"cancel","jobId":"nginx-1","protocolVersion":2,"requestId":"c1"})",
    });
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto replies = replyLines(result.out);
    ASSERT_EQ(replies.size(), 4u) << result.out;

    EXPECT_EQ(replies[0].at("type"), "helloResult");
    EXPECT_EQ(replies[0].at("requestId"), "h1");

    EXPECT_EQ(replies[1].at("downloadReceipt"),
              (Json{{"requestedJobId", "nginx-1"}, {"jobId", "nginx-1"}, {"disposition", "new"}, {"state", "queued"}}));
    // Admission asked nginx for the file's size and kept it with the row.
    std::optional<JobSummary> admitted;
    for (const auto& row : queue->list())
        if (row.jobId == "nginx-1") admitted = row;
    ASSERT_TRUE(admitted);
    ASSERT_TRUE(admitted->capture);
    EXPECT_EQ(admitted->capture->expectedBytes, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(queue->list().size(), 512u);

    // The browser's list: every unfinished row, then the latest finished
    // ones, in the queue's order.
    EXPECT_EQ(replies[2].at("requestId"), "l1");
    const Json& listed = replies[2].at("jobs");
    EXPECT_EQ(listed.size(), 51u);
    EXPECT_EQ(listed[0].at("jobId"), "row-0");
    EXPECT_EQ(listed[20].at("jobId"), "nginx-1");
    EXPECT_EQ(listed.back().at("jobId"), "row-510");
    EXPECT_LT(replies[2].dump().size(), 983'040u);

    EXPECT_EQ(replies[3].at("type"), "error");
    EXPECT_EQ(replies[3].at("code"), "cancelled");
    EXPECT_EQ(replies[3].at("jobId"), "nginx-1");
    for (const auto& row : queue->list())
        if (row.jobId == "nginx-1") {
            EXPECT_EQ(row.state, State::error);
        }
    EXPECT_EQ(countEvents(*log, "ipc.peer.observed"), 1u);

    // A download admitted over the socket runs to its file (once the
    // cancelled row is cleared, the library has room again).
    const ToolResult second =
        host({helloLine(), R"({"type":"clearFailed","protocolVersion":2,"requestId":"cf"})",
              downloadLine("nginx-2", nginx.url("/notes.bin"), "d2", "", "download", "file")});
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    std::optional<JobSummary> finished;
    for (int wait = 0; wait < 1200 && !finished; ++wait) {
        fixture.scheduler.runDue();  // the queue starts admitted jobs on its scheduler
        for (const auto& row : queue->list())
            if (row.jobId == "nginx-2" && (row.state == State::done || row.state == State::error)) finished = row;
        if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!finished)
        for (const auto& row : queue->list())
            if (row.jobId.rfind("nginx", 0) == 0)
                ADD_FAILURE() << row.jobId << " " << static_cast<int>(row.state) << " " << row.message.value_or("");
    ASSERT_TRUE(finished) << "the download did not finish within two minutes";
    ASSERT_EQ(finished->state, State::done) << finished->message.value_or("");
    ASSERT_TRUE(finished->path);
    std::ifstream in(*finished->path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fetched);
    EXPECT_EQ(listener->connectionCount(), 0u);
}

TEST_F(LocalSocketListenerTest, TheSocketIsTheOwnersAloneAndAPeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a client as another user needs root";
    start();
    struct stat info {};
    ASSERT_EQ(::stat(socket().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                            (install.bin / "TavroHost").string(), socket().string(), helloLine()};
    const ToolResult denied = runTool(asNobody);
    EXPECT_EQ(denied.exitStatus, 2) << denied.err;  // the file itself refuses the connection

    // Opened to everyone, the socket still serves nobody but its user.
    ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
    const ToolResult refused = runTool(asNobody);
    EXPECT_EQ(refused.exitStatus, 0) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(countEvents(*log, "ipc.peer.rejected", "reject:userMismatch"), 1u);

    // Not even a test build's relaxed check serves another user.
    listener.reset();
    start(true);
    ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
    EXPECT_EQ(runTool(asNobody).out, "");
    EXPECT_EQ(countEvents(*log, "ipc.peer.rejected", "reject:userMismatch"), 2u);
}

TEST_F(LocalSocketListenerTest, AProgramThatIsNotOursIsRefused) {
    start();
    const ToolResult stranger = host({helloLine()}, "Stranger");
    EXPECT_EQ(stranger.exitStatus, 0) << stranger.err;
    EXPECT_EQ(stranger.out, "");
    EXPECT_EQ(countEvents(*log, "ipc.peer.rejected", "reject:unexpectedExecutablePath"), 1u);
    // The host beside the application is served.
    EXPECT_EQ(replyLines(host({helloLine()}).out).size(), 1u);
}

TEST_F(LocalSocketListenerTest, GarbageLongLinesSlowClientsAndAThousandConnectionsLeaveTheGoodClientServed) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    constexpr std::size_t slots = 32;
    // The abusers are this test program, which is no installed host: the
    // test build's relaxed check lets it through so the limits are what
    // stops it.
    start(true, slots);

    // A blocking connect waits while the backlog is full, so all of them
    // get in, as fast as the listener takes them.
    const auto floodStart = std::chrono::steady_clock::now();
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectUnixSocket(socket());
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    std::vector<int> garbage;
    for (int i = 0; i < 8; ++i) {
        const int fd = connectUnixSocket(socket());
        ASSERT_GE(fd, 0);
        sendAll(fd, "\x01\x02 not json at all\n{\"type\":\n");
        garbage.push_back(fd);
    }
    std::vector<int> tooLong;
    for (int i = 0; i < 4; ++i) {
        const int fd = connectUnixSocket(socket());
        ASSERT_GE(fd, 0);
        sendAll(fd, std::string(1'048'576 + 100, 'x'));
        tooLong.push_back(fd);
    }
    std::vector<int> dripping;
    for (int i = 0; i < 4; ++i) {
        const int fd = connectUnixSocket(socket());
        ASSERT_GE(fd, 0);
        sendAll(fd, R"({"type":"hel)");
        dripping.push_back(fd);
    }

    const auto floodEnd = std::chrono::steady_clock::now();
    std::cout << "[ numbers  ] flood opened in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(floodEnd - floodStart).count() << " ms\n";
    for (int round = 0; round < 3; ++round) {
        const auto asked = std::chrono::steady_clock::now();
        const ToolResult good =
            host({helloLine(), R"({"type":"listJobs"})", downloadLine("g" + std::to_string(round), "https://cdn.example/g" + std::to_string(round) + ".mp4")});
        ASSERT_EQ(good.exitStatus, 0) << good.err;
        std::cout << "[ numbers  ] good client served in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
                  << " ms (program start included)\n";
        const auto replies = replyLines(good.out);
        ASSERT_EQ(replies.size(), 3u) << "round " << round << ": " << good.out;
        EXPECT_EQ(replies[0].at("type"), "helloResult");
        EXPECT_EQ(replies[1].at("type"), "jobs");
        EXPECT_EQ(replies[2].at("type"), "jobs");
    }
    EXPECT_EQ(queue->list().size(), 3u);

    // Over-long lines end their connection without a reply.
    for (const int fd : tooLong) {
        const std::string got = readUntilClosed(fd);
        EXPECT_TRUE(got.empty() || got == "<open>") << got.substr(0, 200);
    }
    // Garbage is answered line by line (when its connection kept its slot).
    for (const int fd : garbage) {
        ::shutdown(fd, SHUT_WR);
        const std::string got = readUntilClosed(fd);
        if (got.empty()) continue;  // ended to make room
        const auto replies = replyLines(got);
        ASSERT_EQ(replies.size(), 2u) << got;
        EXPECT_EQ(replies[0].at("code"), "malformed");
    }
    // The deadline ends whatever still waits: idle and dripping clients.
    fixture.scheduler.advance(LocalSocketLimits::defaultClientDeadline + 10s);
    for (const int fd : dripping) EXPECT_EQ(readUntilClosed(fd, 10s), "");
    std::size_t stillOpen = 0;
    for (const int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) ++stillOpen;
    }
    // Connections the listener never took wait in the backlog; none it took
    // outlives its deadline.
    EXPECT_LE(listener->peakConnectionCount(), 2 * slots);
    std::cout << "[ numbers  ] " << idle.size() << " idle connections opened; at most "
              << listener->peakConnectionCount() << " held at once (" << slots << " slots)\n";
    for (int i = 0; i < 200 && listener->connectionCount() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(listener->connectionCount(), 0u) << stillOpen << " idle clients never reached a slot";

    for (const auto* list : {&idle, &garbage, &tooLong, &dripping})
        for (const int fd : *list) ::close(fd);
    // And the good client is still served afterwards.
    EXPECT_EQ(replyLines(host({helloLine()}).out).size(), 1u);
}

TEST_F(LocalSocketListenerTest, AClientThatLeavesMidReplyEndsOnlyItsOwnConnection) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < 40; ++i) {
        JobSummary row = sampleQueueRow("q-" + std::to_string(i), State::queued);
        row.message = std::string(4000, 'm');
        rows.push_back(row);
    }
    fixture.writeRows(rows);
    start();
    // Ask for many large lists and leave without reading: the server's
    // writes meet a closed socket (EPIPE), which must not end the program.
    for (int i = 0; i < 4; ++i) {
        const int fd = connectUnixSocket(socket());
        ASSERT_GE(fd, 0);
        std::string requests;
        for (int r = 0; r < 50; ++r) requests += R"({"type":"listJobs"})" "\n";
        sendAll(fd, requests);
        ::close(fd);
    }
    for (int i = 0; i < 200 && listener->connectionCount() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(listener->connectionCount(), 0u);
    EXPECT_EQ(replyLines(host({helloLine()}).out).size(), 1u);
}

TEST_F(LocalSocketListenerTest, AStaleSocketFileIsReplacedAndALiveOneMeansAlreadyRunning) {
    {
        // A socket file that nothing listens on any more.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket().c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    start();
    EXPECT_EQ(replyLines(host({helloLine()}).out).size(), 1u);

    JobIPCServer other(queue, nullptr, {});
    LocalSocketListenerOptions options;
    options.socketPath = socket();
    LocalSocketListener second(other, *gate, fixture.scheduler, log, nullptr, options);
    try {
        second.start();
        ADD_FAILURE() << "a second listener started";
    } catch (const LocalSocketListenerError& error) {
        EXPECT_EQ(error.kind(), LocalSocketListenerError::Case::alreadyRunning);
        EXPECT_EQ(error.userMessage(), "Tavro is already running.");
    }
    second.stop();
    // The refused listener left the running one's socket alone.
    EXPECT_EQ(replyLines(host({helloLine()}).out).size(), 1u);
    listener->stop();
    EXPECT_FALSE(fs::exists(socket()));
}

}  // namespace
}  // namespace tavro
