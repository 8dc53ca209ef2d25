// The engine's own GETs: only a 200 passes, each other status has its
// sentence, and bodies are capped while they arrive: a manifest that never
// ends or a key answer of a megabyte is refused without being held.

#include "core/engine/engine_requests.h"
#include "core/http/http_status_text.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/http/system_http_client.h"
#include "core/model/engine_error.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::TempFolder;

// The memory client looks answers up by address, so the tests add their manifest answers under the
// same text that source() asks for.
const std::string kURL = "https://media.test/index.m3u8";

// Answers come from memory, one client for all engines of a test. A new engine is built for each
// call, so the numbers of requests come from the client and don't depend on an engine's past.
class EngineRequestsTest : public ::testing::Test {
protected:
    Engine engine() const { return testkit::makeTestEngine(folder / "scratch", {.client = client}); }
    Source source() const {
        Source made;
        made.url = kURL;
        return made;
    }
    // Turns a thrown EngineError into a value that can be compared. No error gives nullopt, which
    // equals none of the expected errors, so a call that wrongly succeeds fails the check.
    // Exceptions of another type pass through and fail the test by themselves.
    template <typename Call>
    std::optional<EngineError> failure(Call call) const {
        try {
            call();
        } catch (const EngineError& error) {
            return error;
        }
        return std::nullopt;
    }

    TempFolder folder;
    std::shared_ptr<MemoryHTTPClient> client = std::make_shared<MemoryHTTPClient>();
};

TEST_F(EngineRequestsTest, OnlyA200PassesAndEveryOtherStatusIsNamed) {
    struct Case {
        std::int64_t status;
        EngineError text;
        EngineError key;
        // How many requests the text fetch makes before it gives up, retries included.
        std::size_t requests;
    };
    // 401 and 403 count as an expired link, the others as plain http errors. 429 and 500 are tried
    // three times, the rest once. 204 and 206 are refused although they report success, since the
    // body would be missing or partial. A key's error has the same kind and sentence, with a
    // prefix.
    const std::vector<Case> cases = {
        {401, EngineError::expired(httpStatusSentence(401)), EngineError::expired("Encryption key: " + httpStatusSentence(401)), 1},
        {403, EngineError::expired(httpStatusSentence(403)), EngineError::expired("Encryption key: " + httpStatusSentence(403)), 1},
        {404, EngineError::http(httpStatusSentence(404)), EngineError::http("Encryption key: " + httpStatusSentence(404)), 1},
        {410, EngineError::http(httpStatusSentence(410)), EngineError::http("Encryption key: " + httpStatusSentence(410)), 1},
        {429, EngineError::http(httpStatusSentence(429)), EngineError::http("Encryption key: " + httpStatusSentence(429)), 3},
        {500, EngineError::http(httpStatusSentence(500)), EngineError::http("Encryption key: " + httpStatusSentence(500)), 3},
        {206, EngineError::http(httpStatusSentence(206)), EngineError::http("Encryption key: " + httpStatusSentence(206)), 1},
        {204, EngineError::http(httpStatusSentence(204)), EngineError::http("Encryption key: " + httpStatusSentence(204)), 1},
    };
    const Url keyURL = *Url::parse("https://media.test/key");
    for (const auto& c : cases) {
        // The body is an acceptable manifest, and the one below has a key's 16 bytes, so the
        // status alone causes the refusal.
        client->add(kURL, {c.status}, "#EXTM3U\n");
        client->add(keyURL.toString(), {c.status}, "0123456789abcdef");
        client->resetRequests();
        EXPECT_EQ(failure([&] { EngineRequests::fetchText(engine(), source(), std::nullopt, {}); }), c.text);
        // Has to be read before the key is fetched, because that adds requests to the same client.
        EXPECT_EQ(client->requests().size(), c.requests) << c.status;
        EXPECT_EQ(failure([&] { EngineRequests::fetchKey(engine(), source(), keyURL, {}); }), c.key);
    }
    // A 503 that clears on the second attempt passes.
    client->add(kURL, {503, 200}, "#EXTM3U\n");
    // The listed statuses are answered in turn: the first attempt gets 503, the second 200.
    EXPECT_EQ(EngineRequests::fetchText(engine(), source(), std::nullopt, {}), "#EXTM3U\n");
}

TEST_F(EngineRequestsTest, TextsAreCappedAtEightMebibytesAndMustBeUTF8) {
    // Exactly 8 MiB, 8,388,608 bytes, which still passes; one more "#" is refused.
    const std::string exact(static_cast<std::size_t>(Engine::maxManifestBytes), '#');
    client->add(kURL, {200}, exact);
    EXPECT_EQ(EngineRequests::fetchText(engine(), source(), std::nullopt, {}).size(), exact.size());
    client->add(kURL, {200}, exact + "#");
    EXPECT_EQ(failure([&] { EngineRequests::fetchText(engine(), source(), std::nullopt, {}); }),
              EngineError::badManifest("manifest exceeded 8388608 bytes"));
    client->add(kURL, {200}, "#EXTM3U\r\n\xc3\x28");
    // C3 opens a sequence of two bytes whose second has to lie between 80 and BF. 28 is a plain
    // "(", so the text is invalid although each line looks harmless.
    EXPECT_EQ(failure([&] { EngineRequests::fetchText(engine(), source(), std::nullopt, {}); }),
              EngineError::badManifest("manifest is not UTF-8"));
    // The text comes back as it was sent: no trimming, no line-ending change.
    client->add(kURL, {200}, "  #EXTM3U\r\n\r\n");
    EXPECT_EQ(EngineRequests::fetchText(engine(), source(), std::nullopt, {}), "  #EXTM3U\r\n\r\n");
}

TEST_F(EngineRequestsTest, KeysMustBeSixteenBytesFromAWebAddress) {
    const Url keyURL = *Url::parse("https://media.test/key");
    // Empty, one byte short, one byte over, and far too long: all get the same sentence, whichever
    // check stops them.
    for (const std::string& body : {std::string(), std::string(15, 'k'), std::string(17, 'k'), std::string(70'000, 'k')}) {
        client->add(keyURL.toString(), {200}, body);
        EXPECT_EQ(failure([&] { EngineRequests::fetchKey(engine(), source(), keyURL, {}); }),
                  EngineError::badManifest("AES-128 key must be 16 bytes"))
            << body.size();
    }
    // The loop above made requests, so the count starts again for the check at the end.
    client->resetRequests();
    // None of these schemes is http or https, so they are refused before the client is asked.
    for (const std::string address : {"ftp://media.test/key", "file:///etc/key", "skd://key"}) {
        EXPECT_EQ(failure([&] { EngineRequests::fetchKey(engine(), source(), *Url::parse(address), {}); }),
                  EngineError::badManifest("unsupported URL scheme"))
            << address;
    }
    EXPECT_TRUE(client->requests().empty());
}

// A real connection to an in-process server whose answers never end or are
// far too large: the caps hold while the bytes arrive.
class EngineRequestsServedTest : public ::testing::Test {
protected:
    // The order matters: the routes are set first, then a free port is bound so that url() knows
    // it, then the server listens, and the engine is made last, once the server answers.
    void SetUp() override {
        server.Get("/endless.m3u8", [this](const httplib::Request&, httplib::Response& response) {
            ++endlessRequests;
            response.set_chunked_content_provider("application/vnd.apple.mpegurl",
                                                  [this](std::size_t, httplib::DataSink& sink) {
                                                      // Chunks of 64 KiB: 128 of them make exactly
                                                      // 8,388,608 bytes, so the next one passes the cap.
                                                      const std::string chunk(64 * 1024, '#');
                                                      // Counted before the write, so the total may include
                                                      // a chunk that never reached the client.
                                                      sent += static_cast<std::int64_t>(chunk.size());
                                                      // Returning false ends the answer. That happens when
                                                      // the test is stopping or when the client has closed
                                                      // the connection.
                                                      return !stopping && sink.write(chunk.data(), chunk.size());
                                                  });
        });
        server.Get("/big.key", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(4 * 1024 * 1024, 'k'), "application/octet-stream");
        });
        server.Get("/refused.key", [](const httplib::Request&, httplib::Response& response) {
            // The body is an error page and not a key, so a check of its length first would hide
            // the real reason.
            response.status = 403;
            response.set_content("<html><body>Access denied</body></html>", "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // Listening blocks, so it gets a thread of its own; the loop below waits until the server
        // is really running.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        testkit::EngineParts parts;
        // Always goes direct, so a proxy set on the machine can't come between the test and the
        // local server.
        parts.client = std::make_shared<SystemHTTPClient>(
            HTTPSessionConfiguration{}, [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
        engine.emplace(testkit::makeTestEngine(folder / "scratch", parts));
    }
    void TearDown() override {
        // Set first, so the endless answer can end by itself; otherwise the server could wait for
        // it while stopping. The thread is joined last, because destroying a std::thread that is
        // still joinable ends the program. It isn't joinable if the port couldn't be bound.
        stopping = true;
        server.stop();
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    TempFolder folder;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    // Atomic, like its neighbours, because the server's threads write it while the test reads it.
    // The test accepts fewer than 33,554,432 bytes, four times the cap.
    std::atomic<std::int64_t> sent{0};
    std::atomic<int> endlessRequests{0};
    // Optional because the engine is made at the end of SetUp.
    std::optional<Engine> engine;
};

TEST_F(EngineRequestsServedTest, AnEndlessManifestIsRefusedOnceItPassesTheCap) {
    Source source;
    source.url = url("/endless.m3u8");
    try {
        EngineRequests::fetchText(*engine, source, std::nullopt, {});
        FAIL() << "an endless body was read";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::badManifest("manifest exceeded 8388608 bytes"));
    }
    // Refused on the way in: the server was cut off not far past the cap
    // (what the socket buffers held), and asked once: a cap is no reason to retry.
    EXPECT_LT(sent.load(), 4 * Engine::maxManifestBytes);
    // A second request would mean that passing the cap was treated as a passing network fault.
    EXPECT_EQ(endlessRequests.load(), 1);
}

TEST_F(EngineRequestsServedTest, AKeyAnswerTooLargeIsRefusedAndARefusedKeyKeepsItsStatus) {
    Source source;
    source.url = url("/index.m3u8");
    try {
        // The answer is 4,194,304 bytes long. Its refusal carries the same sentence as a key of 15
        // or 17 bytes, so callers have one error for a wrong size.
        EngineRequests::fetchKey(*engine, source, *Url::parse(url("/big.key")), {});
        FAIL() << "a 4 MiB key was accepted";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError::badManifest("AES-128 key must be 16 bytes"));
    }
    try {
        EngineRequests::fetchKey(*engine, source, *Url::parse(url("/refused.key")), {});
        FAIL() << "a refused key was accepted";
    } catch (const EngineError& error) {
        // The status is judged before the body: a 403 gives the expired error although the page
        // isn't 16 bytes long either.
        EXPECT_EQ(error, EngineError::expired("Encryption key: " + httpStatusSentence(403)));
    }
}

}  // namespace
}  // namespace tavro
