/*
 * Tests the native messaging host at two levels. The first fixture calls TavroHost::run
 * in-process, with pipes for the browser's streams, a scripted end for the application and a
 * manual clock for all waiting. The second runs the installed programs, so a request passes from
 * the framed input through the host to the application and its queue, and the answer comes back as
 * frames. In both, requests are built with nativeFrame and replies read with parseFrames.
 */
#include "host/tavro_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/platform/private_snapshot_writer.h"
#include "core/queue/jobs_file.h"
#include "core/queue/queue_messages.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::nativeFrame;
using testkit::parseFrames;

// The host run inside the test against a scripted application end; the test
// program itself stands where the application program would be.
class TavroHostTest : public ::testing::Test {
protected:
    TavroHostTest() : folder_("tavro-host") {
        options.socketPath = folder_ / "host.sock";
        // The scripted end belongs to this process, so its path is the one the host must find
        // behind the socket.
        options.applicationPath = fs::read_symlink("/proc/self/exe");
        options.clock = clock;
        options.poll = testkit::manualPoller(clock);
        // A pause moves the manual clock instead of waiting, so the host's deadlines pass without
        // real delay.
        options.sleep = [this](std::chrono::nanoseconds pause) { clock->advance(pause); };
        // Only counts the attempt. Nothing is started, so a launch never makes the socket appear.
        options.launchApplication = [this] { ++launches; };
    }

    // Runs the host once on the calling thread, with a thread feeding its input and another
    // draining its output. A pipe holds a limited amount, so doing these steps one after another
    // could block for good on a large message.
    std::vector<nlohmann::json> runHost(const std::string& input) {
        int in[2], out[2];
        // Close-on-exec keeps these ends out of any program started meanwhile; an inherited write
        // end would keep a reader from ever seeing the end of its input.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // The thread owns a copy of the input, which the view below points into. Closing the
        // descriptor after the last byte gives the host its end of input, which the truncated and
        // empty cases depend on.
        std::jthread writer([fd = in[1], input] {
            std::string_view rest(input);
            while (!rest.empty()) {
                // A write may take only part of the data, so the rest is sent in further turns.
                const ssize_t n = ::write(fd, rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
        std::string output;
        std::jthread reader([fd = out[0], &output] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
        });
        // A copy, so the fixture's options never keep descriptors that are closed below, and one
        // test can run the host many times.
        TavroHostOptions run = options;
        run.input = in[0];
        run.output = out[1];
        TavroHost::run(run);
        ::close(out[1]);
        // Closing the write end above lets the reader reach end of file; without it, the second
        // join would wait forever. The host's input is closed only after the writer is done,
        // because writing to a pipe without a reader raises SIGPIPE.
        writer.join();
        reader.join();
        ::close(in[0]);
        ::close(out[0]);
        return parseFrames(output);
    }

    // Gives the same answer to whatever arrives. The separate literal adds a real line break,
    // which a raw string would have kept as a backslash and an n.
    static std::string echoHello(const std::string&) { return R"({"type":"helloResult"})" "\n"; }

    testkit::TempFolder folder_;
    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    TavroHostOptions options;
    int launches = 0;
};

TEST_F(TavroHostTest, SendsOneCompactLineAndRelaysEachReplyAsAFrame) {
    testkit::ScriptedApplication app(options.socketPath, [](const std::string&) {
        return std::string(R"({"type":"helloResult","n":1})" "\n" R"({"type":"jobs","jobs":[]})" "\n");
    });
    // Pretty-printed, with a line break escaped inside a string and one raw
    // between tokens: the application must still get one line.
    const std::string request = "{\n  \"type\": \"hello\",\n  \"clientName\": \"a\\nb\"\n}";
    // The second frame is complete and valid, so if it does not reach the application, that is
    // because one run carries one request.
    const auto frames = runHost(nativeFrame(request) + nativeFrame(R"({"type":"hello"})"));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["type"], "helloResult");
    EXPECT_EQ(frames[1]["type"], "jobs");
    const auto received = app.requests();
    ASSERT_EQ(received.size(), 1u);  // the second frame is not relayed
    const std::string& line = received[0];
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // find returns the first line break, so this holds only if the sole one is the last character.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Comparing parsed values ignores spacing but still catches a changed clientName, whose
    // escaped line break must survive the compacting.
    EXPECT_EQ(nlohmann::json::parse(line), nlohmann::json::parse(request));
    EXPECT_EQ(launches, 0);
}

TEST_F(TavroHostTest, SilentApplicationGetsAnErrorReplyWhenTheWindowEnds) {
    // The scripted end takes the request and holds the connection without a reply, so the wait can
    // end only by time.
    testkit::ScriptedApplication app(options.socketPath, [](const std::string&) { return std::string(); },
                                     /*hold=*/true);
    const auto started = clock->now();
    const auto frames = runHost(nativeFrame(R"({"type":"hello","protocolVersion":2,"requestId":"r-1"})"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["type"], "error");
    EXPECT_EQ(frames[0]["code"], "hostUnavailable");
    EXPECT_EQ(frames[0]["message"], "Tavro did not answer in time.");
    // The error carries the request's own id, so the caller can match it to what it sent.
    EXPECT_EQ(frames[0]["requestId"], "r-1");
    EXPECT_GE(clock->now() - started, BridgeLimits::replyWindow);
}

TEST_F(TavroHostTest, StopsAfterTheQuietPeriodFollowingAReply) {
    // The connection stays open after the reply, so the host has to decide by the clock that
    // nothing more is coming.
    testkit::ScriptedApplication app(options.socketPath, echoHello, /*hold=*/true);
    const auto started = clock->now();
    const auto frames = runHost(nativeFrame(R"({"type":"hello"})"));
    // Exactly one frame: once a reply has been relayed, the silence after it is a normal end and
    // adds no error.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["type"], "helloResult");
    EXPECT_LT(clock->now() - started, std::chrono::seconds(10));
}

TEST_F(TavroHostTest, ForwardsSixtyFourRepliesThenReportsTheBridgeClosed) {
    testkit::ScriptedApplication app(options.socketPath, [](const std::string&) {
        std::string lines;
        for (int i = 0; i < 65; ++i) lines += R"({"type":"progress","i":)" + std::to_string(i) + "}\n";
        return lines;
    });
    const auto frames = runHost(nativeFrame(R"({"type":"hello"})"));
    ASSERT_EQ(frames.size(), 65u);
    EXPECT_EQ(frames[63]["i"], 63);
    EXPECT_EQ(frames[64]["code"], "hostUnavailable");
    EXPECT_EQ(frames[64]["message"], "The Tavro bridge closed unexpectedly.");
}

TEST_F(TavroHostTest, RefusesBadRequestsWithoutWritingToTheApplication) {
    testkit::ScriptedApplication app(options.socketPath, echoHello);
    // The length header is built by hand so it can declare more than is sent. 1,048,577 is 1 MiB
    // plus one, or 0x100001, and goes out low byte first as 01 00 10 00.
    std::string oversized(4, '\0');
    const std::uint32_t declared = 1'048'577;
    for (int i = 0; i < 4; ++i) oversized[i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
    struct Case {
        std::string input;
        std::string code;
        std::string message;
        // Whether the error must carry a requestId. Only the first case sends one; in the others
        // there is none to return.
        bool correlated;
    };
    // The oversized case sends just two bytes after its header, so the declared length is refused
    // without waiting for the body. The last case keeps 8 bytes of a frame: the 4-byte header,
    // which declares 16, and the first 4 of those 16.
    const std::vector<Case> cases{
        {nativeFrame(R"({"type":"listWorkspace","protocolVersion":2,"requestId":"w-1"})"), "invalidSchema",
         "Browser host cannot access desktop workspace commands.", true},
        {oversized + "xx", "invalidMessage", "Native message exceeds the 1 MiB limit.", false},
        {nativeFrame(""), "invalidMessage", "Native message is invalid.", false},
        {nativeFrame("[1,2]"), "invalidMessage", "Native message is invalid.", false},
        {nativeFrame(R"({"type":"hello"})").substr(0, 8), "invalidMessage",
         "Native message ended before the declared frame was complete.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto frames = runHost(c.input);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]["code"], c.code);
        EXPECT_EQ(frames[0]["message"], c.message);
        EXPECT_EQ(frames[0].contains("requestId"), c.correlated);
    }
    // One scripted end serves all the cases, so this single check covers every one of them.
    EXPECT_TRUE(app.requests().empty());
    EXPECT_TRUE(runHost("").empty());  // input ended before any byte: no reply
}

TEST_F(TavroHostTest, AnotherProgramOnTheSocketIsDeniedWithoutALaunch) {
    testkit::ScriptedApplication app(options.socketPath, echoHello);
    options.applicationPath = folder_ / "Tavro";  // not the program listening
    const auto frames = runHost(nativeFrame(R"({"type":"hello"})"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["code"], "hostDenied");
    EXPECT_EQ(frames[0]["message"], "Another process is on the Tavro socket.");
    // A socket held by some other program is not the same as no application, so the host must not
    // try to start one.
    EXPECT_EQ(launches, 0);
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(TavroHostTest, LaunchesOnceAndGivesUpAfterTheDeadline) {
    // No scripted end exists in this test, so each connection attempt fails and time moves only on
    // the manual clock.
    const auto started = clock->now();
    const auto frames = runHost(nativeFrame(R"({"type":"hello"})"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["code"], "hostUnavailable");
    EXPECT_EQ(frames[0]["message"], "Tavro is not running and could not be started. Start Tavro from your applications menu.");
    // One launch for the whole wait, however often the host tries to connect.
    EXPECT_EQ(launches, 1);
    EXPECT_GE(clock->now() - started, TavroHostLimits::launchDeadline);
}

TEST_F(TavroHostTest, ReachesASocketPathLongerThanAnAddressHolds) {
    // A Unix socket address on Linux has room for 108 bytes of path, so the folder is lengthened
    // to at least 120 before the socket name is added.
    fs::path deep = folder_.path();
    while (deep.native().size() < 120) deep /= "a-rather-long-folder-name";
    fs::create_directories(deep);
    const fs::path longPath = deep / "host.sock";
    // The scripted end binds through the same folder route.
    const int folder = ::open(deep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The open folder descriptor gives a short name for the same folder, so a plain bind fits. It
    // must stay open for as long as this path is in use.
    const fs::path viaFolder = "/proc/self/fd/" + std::to_string(folder) + "/host.sock";
    testkit::ScriptedApplication app(viaFolder, echoHello);
    // Changing the working directory would be another way to shorten the path, but it affects the
    // whole process, so it is checked that this does not happen.
    const fs::path cwd = fs::current_path();
    const int fd = BridgeClient::connectUnix(longPath);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fs::current_path(), cwd);  // the working directory never moved
    ::close(folder);
}

// The real programs, as installed: TavroHost started with the browser's
// framing on its standard streams, the stand-in application behind it.
class TavroHostProgramTest : public ::testing::Test {
protected:
    // Built anew for each test, so no saved jobs or running application carry over from one to the
    // next.
    testkit::BridgeInstallation installation;
};

TEST_F(TavroHostProgramTest, StartsTheApplicationThenCarriesHelloAndTheListOfA512JobQueue) {
    // Saved before the first run, because that run starts the application which is to list these
    // rows.
    testkit::writeSavedRows(installation.state() / "jobs.json", 512);
    // Nothing listens: the host starts the installed application itself.
    const auto hello = parseFrames(
        installation
            .run("TavroHost",
                 nativeFrame(R"({"type":"hello","clientName":"test","protocolVersion":2,"requestId":"h-1"})"))
            .output);
    ASSERT_EQ(hello.size(), 1u) << "no reply from the host";
    EXPECT_EQ(hello[0]["type"], "helloResult");
    EXPECT_EQ(hello[0]["requestId"], "h-1");
    ASSERT_TRUE(installation.waitForApplication(std::chrono::seconds(5)));

    // A new host process asks the application that the first one started, so the application must
    // outlive the host that launched it.
    const auto listed = parseFrames(installation.run("TavroHost", nativeFrame(R"({"type":"listJobs"})")).output);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["type"], "jobs");
    EXPECT_EQ(listed[0]["jobs"].size(), testkit::bridgeListRows());
}

TEST_F(TavroHostProgramTest, AdmitsADownloadFromTheLocalServer) {
    testkit::NginxServer nginx;
    {
        // The block closes the stream, so the whole file is on disk before anyone asks the server
        // for it.
        std::ofstream media(nginx.documentRoot() / "clip.mp4", std::ios::binary);
        media << std::string(64 * 1024, 'x');
    }
    installation.startApplication();
    // The address is pasted into the JSON text without escaping, so it must contain no quote or
    // backslash.
    const std::string download =
        R"({"type":"download","protocolVersion":2,"requestId":"d-1","version":1,"jobId":"dl-1","kind":"progressive",)"
        R"("pageUrl":"","pageTitle":"Clip","source":{"url":")" +
        nginx.url("/clip.mp4") + R"(","referrer":"","userAgent":"","cookie":"","extraHeaders":{}}})";
    const auto admitted = parseFrames(installation.run("TavroHost", nativeFrame(download)).output);
    ASSERT_FALSE(admitted.empty());
    // Only the first frame is judged here; more may follow it.
    EXPECT_EQ(admitted[0]["requestId"], "d-1");
    EXPECT_NE(admitted[0]["type"], "error") << admitted[0].dump();

    const auto listed = parseFrames(installation.run("TavroHost", nativeFrame(R"({"type":"listJobs"})")).output);
    ASSERT_EQ(listed.size(), 1u);
    bool found = false;
    // value() gives an empty string for a row without a jobId, where plain indexing of a constant
    // row would need the key to be there.
    for (const auto& row : listed[0]["jobs"]) found = found || row.value("jobId", "") == "dl-1";
    EXPECT_TRUE(found) << listed[0].dump();
}

// A download's answer carries the browsers' own list, as listJobs does:
// the unfinished rows and the latest finished ones, without saved captures
// or recorded folders, never the whole library with every file's path.
TEST_F(TavroHostProgramTest, ADownloadIsAnsweredWithTheBridgesListOnly) {
    testkit::NginxServer nginx;
    {
        std::ofstream media(nginx.documentRoot() / "clip.mp4", std::ios::binary);
        media << std::string(64 * 1024, 'x');
    }
    // A library of finished downloads, each with its file's path.
    std::vector<JobSummary> library;
    // The library must hold at least as many finished rows as the list admits, or the exact count
    // at the end could not be reached.
    for (int i = 0; i < 80; ++i) library.push_back(testkit::sampleQueueRow("done-" + std::to_string(i), JobSummary::State::done));
    writeJobsFile(library, installation.state() / "jobs.json", posixPrivateFileSystem());
    installation.startApplication();
    const std::string download =
        R"({"type":"download","protocolVersion":2,"requestId":"d-2","version":1,"jobId":"dl-2","kind":"progressive",)"
        R"("pageUrl":"","pageTitle":"Clip","source":{"url":")" +
        nginx.url("/clip.mp4") + R"(","referrer":"","userAgent":"","cookie":"","extraHeaders":{}}})";
    const auto admitted = parseFrames(installation.run("TavroHost", nativeFrame(download)).output);
    ASSERT_EQ(admitted.size(), 1u);
    ASSERT_EQ(admitted[0]["type"], "jobs") << admitted[0].dump();
    EXPECT_EQ(admitted[0]["downloadReceipt"]["jobId"], "dl-2");
    const auto& rows = admitted[0]["jobs"];
    // An upper bound only, since the new job may be listed as unfinished or as finished by the
    // time of the answer.
    EXPECT_LE(rows.size(), testkit::bridgeListRows());
    std::size_t finished = 0;
    bool found = false;
    for (const auto& row : rows) {
        EXPECT_FALSE(row.contains("capture")) << row.dump();
        EXPECT_FALSE(row.contains("admittedFolder")) << row.dump();
        const std::string state = row.value("state", "");
        // Failed jobs count as finished too. If the new download has already ended it takes one of
        // the finished places, so the total stays the same.
        if (state == "done" || state == "error") ++finished;
        found = found || row.value("jobId", "") == "dl-2";
    }
    // Equality shows that the finished part is filled up to its cap, not merely kept below it.
    EXPECT_EQ(finished, QueueLimits::hostListFinishedCap);
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tavro
