/*
 * Tests the retry loop around an HTTP client: which methods, statuses and errors are repeated, how
 * long it waits between attempts, and what the caller gets in the end. Scripted clients play
 * statuses or thrown errors in order, and a manual sleeper records the waits instead of spending
 * them. A wall clock is passed in because a Retry-After header may name a point in time.
 * Cancellation and a failing hook before an attempt end the loop at once.
 */
#include "core/http/http_retry.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <deque>
#include <functional>

#include "core/http/scripted_http_client.h"
#include "core/http/transport_error.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

double secondsOf(nanoseconds wait) { return duration<double>(wait).count(); }

const std::string resource = "https://media.example.com/v.mp4";

HTTPRequest request(const std::string& method = "GET") {
    return HTTPRequest{*Url::parse(resource), {}, std::nullopt, method, std::nullopt};
}

// Plays one outcome per request, in order; the last one repeats.
class OutcomeClient final : public HTTPClient {
public:
    using Outcome = std::function<HTTPResponse()>;
    explicit OutcomeClient(std::vector<Outcome> outcomes) : outcomes_(std::move(outcomes)) {}
    int calls = 0;
    HTTPResponse data(const HTTPRequest&, std::stop_token) override {
        // The index is held at the last outcome so that it repeats. The list must not be empty,
        // since size() - 1 would wrap around and the lookup would read past the end.
        const auto& outcome = outcomes_[std::min<std::size_t>(calls, outcomes_.size() - 1)];
        ++calls;
        return outcome();
    }

private:
    std::vector<Outcome> outcomes_;
};

OutcomeClient::Outcome failWith(TransportError::Case c) {
    // The error is thrown when the outcome is played, not when it is built.
    return [c]() -> HTTPResponse { throw TransportError(c); };
}
OutcomeClient::Outcome answer(std::int64_t status) {
    return [status] { return HTTPResponse{status, "body", 4, {}, std::nullopt}; };
}

// Returns a copy as the base type, so a more derived error loses its own type here. Tests that
// care about that type use EXPECT_THROW instead.
EngineError engineErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EngineError& error) {
        return error;
    }
    // FAIL cannot be used in a function that returns a value, so the failure is recorded and a
    // placeholder error goes back.
    ADD_FAILURE() << "expected an EngineError";
    return EngineError::http("none");
}

struct RetryFixture : ::testing::Test {
    // Fixed at midnight, so that a date in a header lies a known number of seconds away. It comes
    // before the sleeper, which takes its address.
    ManualWallClock wall{sys_days(year{2026} / 12 / 14)};
    ManualSleeper sleeper{nullptr, &wall};
    MemoryHTTPClient memory;
};

using HTTPRetryTest = RetryFixture;

TEST_F(HTTPRetryTest, RepeatsRetryableStatusesThenAnswersTheLast) {
    memory.add(resource, {503, 503, 200}, "ok");
    // After the sleeper come the number of attempts in all, the body cap, the hook run before each
    // attempt, the stop token and the wall clock.
    EXPECT_EQ(HTTPRetry::data(request(), memory, sleeper, 3, std::nullopt, {}, {}, wall).status, 200);
    EXPECT_EQ(memory.requests().size(), 3u);
    // Waits fall only between attempts, so three requests make two sleeps.
    EXPECT_EQ(sleeper.sleeps().size(), 2u);

    MemoryHTTPClient alwaysBusy;
    alwaysBusy.add(resource, {503}, "busy");
    ManualSleeper waits(nullptr, &wall);
    const auto last = HTTPRetry::data(request(), alwaysBusy, waits, 3, std::nullopt, {}, {}, wall);
    // When the attempts run out on a retryable status, the last response is returned with its
    // body; nothing is thrown.
    EXPECT_EQ(last.status, 503);
    EXPECT_EQ(last.data, "busy");
    EXPECT_EQ(alwaysBusy.requests().size(), 3u);
    ASSERT_EQ(waits.sleeps().size(), 2u);
    // The waits are randomized, so only their bounds are checked: 75 to 100 percent of 1 s, then
    // of 2 s, as the base doubles.
    EXPECT_GE(secondsOf(waits.sleeps()[0]), 0.75);
    EXPECT_LE(secondsOf(waits.sleeps()[0]), 1.0);
    EXPECT_GE(secondsOf(waits.sleeps()[1]), 1.5);
    EXPECT_LE(secondsOf(waits.sleeps()[1]), 2.0);
}

TEST_F(HTTPRetryTest, OnlyGetAndHeadAreRepeated) {
    struct Case {
        const char* method;
        int maxAttempts;
        std::size_t expectedRequests;
    };
    // The method is matched without regard to case. An attempt count of zero or below still sends
    // one request.
    const Case cases[] = {{"GET", 3, 3}, {"get", 3, 3}, {"HEAD", 3, 3}, {"POST", 3, 1},
                          {"PUT", 3, 1}, {"GET", 0, 1}, {"GET", -4, 1}};
    for (const auto& c : cases) {
        MemoryHTTPClient client;
        client.add(resource, {500}, "");
        ManualSleeper waits;
        EXPECT_EQ(HTTPRetry::data(request(c.method), client, waits, c.maxAttempts, std::nullopt, {}, {}, wall).status,
                  500);
        EXPECT_EQ(client.requests().size(), c.expectedRequests) << c.method << " " << c.maxAttempts;
    }
}

TEST_F(HTTPRetryTest, WaitsWhatRetryAfterAsks) {
    struct Case {
        std::string name;
        std::string value;
        // Equal bounds mean the server's wait is taken exactly; 0.75 to 1 means the header was
        // ignored in favour of the ordinary first backoff.
        double low, high;
    };
    // 120 s is cut to the 30 s ceiling, and fractions are accepted. A date ten seconds after the
    // clock gives 10 s, and one in the past gives no wait. A negative number or plain words count
    // as no answer.
    const Case cases[] = {
        {"Retry-After", "120", 30, 30},
        {"Retry-After", "2.5", 2.5, 2.5},
        {"retry-after", "4", 4, 4},
        {"Retry-After", "Mon, 14 Dec 2026 00:00:10 GMT", 10, 10},
        {"Retry-After", "Sunday, 06-Nov-94 08:49:37 GMT", 0, 0},
        {"Retry-After", "-5", 0.75, 1},
        {"Retry-After", "whenever", 0.75, 1},
    };
    for (const auto& c : cases) {
        // Each row has its own clock, so the distance to the header's date is the same whatever
        // ran before.
        ManualWallClock clock{sys_days(year{2026} / 12 / 14)};
        ManualSleeper waits(nullptr, &clock);
        MemoryHTTPClient client;
        client.add(resource, {429, 200}, "", std::nullopt, std::nullopt, {{c.name, c.value}});
        EXPECT_EQ(HTTPRetry::data(request(), client, waits, 2, std::nullopt, {}, {}, clock).status, 200);
        ASSERT_EQ(waits.sleeps().size(), 1u) << c.value;
        EXPECT_GE(secondsOf(waits.sleeps()[0]), c.low) << c.value;
        EXPECT_LE(secondsOf(waits.sleeps()[0]), c.high) << c.value;
    }
}

TEST_F(HTTPRetryTest, TransportFailures) {
    using C = TransportError::Case;
    struct Case {
        C failure;
        std::size_t expectedCalls;  // with three attempts, all failing
    };
    // Timeouts, failed lookups and lost or missing connections may pass, so they use up all three
    // attempts. A bad URL, a TLS failure, a redirect loop or an unclassified error would not
    // change on repetition and ends after one call.
    const Case cases[] = {
        {C::timedOut, 3},           {C::cannotFindHost, 3}, {C::cannotConnectToHost, 3},
        {C::networkConnectionLost, 3}, {C::dnsLookupFailed, 3}, {C::notConnectedToInternet, 3},
        {C::badURL, 1},             {C::secureConnectionFailed, 1}, {C::tooManyRedirects, 1},
        {C::other, 1},
    };
    for (const auto& c : cases) {
        OutcomeClient client({failWith(c.failure)});
        ManualSleeper waits;
        const auto error = engineErrorOf([&] { HTTPRetry::data(request(), client, waits, 3, std::nullopt, {}, {}, wall); });
        EXPECT_EQ(error.kind(), EngineError::Case::http) << caseName(c.failure);
        // The transport error reaches the caller as an engine error of the http kind, carrying the
        // user-facing sentence.
        EXPECT_EQ(error.message(), TransportError(c.failure).userMessage());
        EXPECT_EQ(static_cast<std::size_t>(client.calls), c.expectedCalls) << caseName(c.failure);
        EXPECT_EQ(waits.sleeps().size(), c.expectedCalls - 1) << caseName(c.failure);
    }
}

TEST_F(HTTPRetryTest, LibcurlsTextTravelsAsTheDiagnosticNotAsTheSentence) {
    OutcomeClient client({[]() -> HTTPResponse {
        throw TransportError::fromCurl(CURLE_OPERATION_TIMEDOUT, 0,
                                       "Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds");
    }});
    ManualSleeper waits;
    // A single attempt is allowed, so the timeout surfaces at once although it is a retryable
    // failure.
    const auto error = engineErrorOf([&] { HTTPRetry::data(request(), client, waits, 1, std::nullopt, {}, {}, wall); });
    EXPECT_EQ(error.message(), "The request timed out.");
    EXPECT_EQ(error.diagnostic(), "Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds");
}

TEST_F(HTTPRetryTest, EachRepeatIsAnnouncedBeforeItsWaitWithItsNumberAndTheTotal) {
    using C = TransportError::Case;
    // The timeout leads to notice (2, 3) and a wait, the 503 to notice (3, 3) and a wait, and the
    // third call succeeds. A notice thus names the attempt about to start, not the one that
    // failed.
    OutcomeClient client({failWith(C::timedOut), answer(503), answer(200)});
    ManualSleeper waits;
    std::vector<std::pair<int, int>> notes;
    std::vector<std::size_t> sleepsAtNote;
    const HTTPRetry::RetryNotice note = [&](int attempt, int attempts) {
        notes.emplace_back(attempt, attempts);
        // Records how many waits had happened when the notice came. The expected 0 and 1 show that
        // each notice precedes its own wait.
        sleepsAtNote.push_back(waits.sleeps().size());
    };
    EXPECT_EQ(HTTPRetry::data(request(), client, waits, 3, std::nullopt, {}, {}, wall, note).status, 200);
    EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{2, 3}, {3, 3}}));
    EXPECT_EQ(sleepsAtNote, (std::vector<std::size_t>{0, 1}));

    // A failure with no attempt left announces nothing.
    OutcomeClient failing({failWith(C::timedOut)});
    notes.clear();
    EXPECT_THROW(HTTPRetry::data(request(), failing, waits, 1, std::nullopt, {}, {}, wall, note), EngineError);
    EXPECT_TRUE(notes.empty());
}

TEST_F(HTTPRetryTest, RecoversFromATransientFailure) {
    // A thrown failure uses up an attempt just as a retryable status does, and the later answer is
    // returned as if nothing had happened.
    OutcomeClient client({failWith(TransportError::Case::notConnectedToInternet), answer(200)});
    EXPECT_EQ(HTTPRetry::data(request(), client, sleeper, 3, std::nullopt, {}, {}, wall).status, 200);
    EXPECT_EQ(client.calls, 2);
}

TEST_F(HTTPRetryTest, APostIsNotRepeatedAfterATransientFailure) {
    // A timed-out POST may already have taken effect on the server, so sending it again could do
    // the work twice. The second outcome, a 200, must therefore never be played.
    OutcomeClient client({failWith(TransportError::Case::timedOut), answer(200)});
    const auto error = engineErrorOf([&] { HTTPRetry::data(request("POST"), client, sleeper, 3, std::nullopt, {}, {}, wall); });
    EXPECT_EQ(error, EngineError::http("The request timed out."));
    EXPECT_EQ(client.calls, 1);
}

TEST_F(HTTPRetryTest, EngineErrorsRetryByTheirOwnJudgement) {
    // An engine error is repeated or not according to what it says: "HTTP 503" gets another
    // attempt, while a broken manifest is final.
    OutcomeClient retryable({[]() -> HTTPResponse { throw EngineError::http("HTTP 503"); }, answer(200)});
    EXPECT_EQ(HTTPRetry::data(request(), retryable, sleeper, 3, std::nullopt, {}, {}, wall).status, 200);

    OutcomeClient fatal({[]() -> HTTPResponse { throw EngineError::badManifest("broken"); }, answer(200)});
    EXPECT_EQ(engineErrorOf([&] { HTTPRetry::data(request(), fatal, sleeper, 3, std::nullopt, {}, {}, wall); }),
              EngineError::badManifest("broken"));
    EXPECT_EQ(fatal.calls, 1);
}

TEST_F(HTTPRetryTest, CappedRequestsPassTheirErrorUnchanged) {
    memory.add(resource, {200}, std::string(100, 'x'));
    EXPECT_EQ(HTTPRetry::data(request(), memory, sleeper, 3, 100, {}, {}, wall).data.size(), 100u);
    // The body has 100 bytes, one over the cap. This compares kind and message through a base
    // copy, and the next check confirms that the concrete type survives the retry loop.
    EXPECT_EQ(engineErrorOf([&] { HTTPRetry::data(request(), memory, sleeper, 3, 99, {}, {}, wall); }),
              EngineError::badManifest("Available quality metadata is invalid or too large."));
    EXPECT_THROW(HTTPRetry::data(request(), memory, sleeper, 3, 99, {}, {}, wall), BodyOverCapError);
    // Three calls made three requests, so neither over-cap failure was repeated despite the three
    // attempts allowed.
    EXPECT_EQ(memory.requests().size(), 3u);
}

TEST_F(HTTPRetryTest, CancellationEndsTheLoop) {
    // Stopped before the first attempt: nothing is sent.
    std::stop_source stopped;
    stopped.request_stop();
    memory.add(resource, {503}, "");
    EXPECT_THROW(HTTPRetry::data(request(), memory, sleeper, 3, std::nullopt, {}, stopped.get_token(), wall),
                 CancellationError);
    EXPECT_TRUE(memory.requests().empty());

    // Stopped during a wait: no further request.
    std::stop_source duringWait;
    ManualSleeper waits;
    // The stop arrives in the first of up to four waits, so one request and one sleep are all that
    // may be recorded.
    waits.setOnSleep([&](nanoseconds) { duringWait.request_stop(); });
    EXPECT_THROW(HTTPRetry::data(request(), memory, waits, 5, std::nullopt, {}, duringWait.get_token(), wall),
                 CancellationError);
    // The stopped call above sent nothing to this shared client, so the single request belongs to
    // the second call.
    EXPECT_EQ(memory.requests().size(), 1u);
    EXPECT_EQ(waits.sleeps().size(), 1u);

    // The client's own cancellation, in either form, is cancellation.
    for (auto outcome : std::vector<OutcomeClient::Outcome>{
             []() -> HTTPResponse { throw CancellationError(); },
             []() -> HTTPResponse { throw EngineError::cancelled(); },
         }) {
        // Both forms come out as CancellationError and count as final, so callers need to catch
        // only one type and the client is called once.
        OutcomeClient client({outcome});
        EXPECT_THROW(HTTPRetry::data(request(), client, sleeper, 3, std::nullopt, {}, {}, wall), CancellationError);
        EXPECT_EQ(client.calls, 1);
    }
}

TEST_F(HTTPRetryTest, BeforeAttemptRunsEachTimeAndItsFailurePassesUnchanged) {
    memory.add(resource, {503, 200}, "");
    int runs = 0;
    HTTPRetry::data(request(), memory, sleeper, 3, std::nullopt, [&](std::stop_token) { ++runs; }, {}, wall);
    // The hook also runs before the first attempt: one run for the 503 and one for the 200.
    EXPECT_EQ(runs, 2);

    MemoryHTTPClient untouched;
    EXPECT_THROW(HTTPRetry::data(request(), untouched, sleeper, 3, std::nullopt,
                                 [](std::stop_token) { throw CancellationError(); }, {}, wall),
                 CancellationError);
    // An exception of a foreign type is not wrapped in an engine error. As the hook runs before
    // sending, the client sees no request in either case.
    EXPECT_THROW(HTTPRetry::data(request(), untouched, sleeper, 3, std::nullopt,
                                 [](std::stop_token) { throw std::runtime_error("quota"); }, {}, wall),
                 std::runtime_error);
    EXPECT_TRUE(untouched.requests().empty());
}

}  // namespace
}  // namespace tavro
