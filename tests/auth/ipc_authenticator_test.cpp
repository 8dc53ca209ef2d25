/*
 * Checks the authenticator and its client against each other in memory, with no connection between
 * them. An exchange runs in a fixed order: the client begins a session with a nonce, the server
 * issues a challenge for it, the client checks that challenge and builds a request, and the server
 * verifies the request and returns the payload. Both sides share one manual clock and one
 * cryptography object, so tests can place time to the millisecond and replace the random bytes
 * while hashing stays real. The number of pending challenges shows when the server stores, spends,
 * evicts or purges one.
 */
#include "core/auth/ipc_authenticator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/auth/ipc_authentication_client.h"
#include "core/protocol/ipc_authentication_encoding.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/util/clock.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using C = IPCAuthenticationError::Case;
using Bytes = std::vector<std::uint8_t>;

// The system's hashing with a random source the test can replace.
class ScriptedCryptography final : public IPCCryptography {
public:
    // Left empty, it falls back to the system source. A replacement applies to client and server
    // alike, because the fixture gives both the same object.
    std::function<Bytes(std::int64_t)> random;
    Bytes randomBytes(std::int64_t count) const override {
        return random ? random(count) : system_.randomBytes(count);
    }
    // Hashing always goes to the system implementation, so proofs remain valid whatever the random
    // source returns.
    Bytes sha256(const Bytes& data) const override { return system_.sha256(data); }
    Bytes hmacSHA256(const Bytes& key, const Bytes& data) const override { return system_.hmacSHA256(key, data); }

private:
    SystemIPCCryptography system_;
};

// The size can be changed to build secrets of the wrong length, such as 31 or 33 bytes.
SecretBytes secretOf(std::uint8_t fill, std::size_t size = 32) { return SecretBytes(Bytes(size, fill)); }

// Reduces the thrown error to its case. If nothing is thrown, the test has already been marked as
// failed before the final return, so a caller that expects cryptoUnavailable cannot pass by
// accident. Exceptions of other types are not caught here.
template <typename Call>
C failureOf(Call&& call) {
    try {
        call();
    } catch (const IPCAuthenticationError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "expected an IPCAuthenticationError";
    return C::cryptoUnavailable;
}

class IPCAuthenticatorTest : public ::testing::Test {
protected:
    IPCAuthenticatorTest() { clock->set(std::chrono::system_clock::time_point(1'700'000'000'000ms)); }

    // Each call makes a server with its own pending table. The tolerance stays at 5 seconds; only
    // capacity and lifetime vary.
    std::unique_ptr<IPCAuthenticator> authenticator(std::size_t capacity = 256,
                                                    std::chrono::milliseconds lifetime = 30'000ms) {
        return std::make_unique<IPCAuthenticator>(secretOf(7), crypto, clock, lifetime, 5'000ms, capacity);
    }
    IPCAuthenticationClient client(std::uint8_t fill = 7) { return IPCAuthenticationClient(secretOf(fill), crypto, clock); }

    // One complete exchange up to the request the server verifies.
    struct Exchange {
        IPCAuthenticationClientSession session;
        IPCAuthChallengeResult challenge;
        IPCAuthenticatedRequest request;
    };
    // Stops just before verification, so the challenge is still pending on return and the caller
    // decides whether to verify, alter or replay the request.
    Exchange exchange(IPCAuthenticator& server, const std::string& payload, const std::string& requestId = "r-1") {
        Exchange e;
        // begin and authenticate run on two separate client objects. This works because the
        // session carries the nonce and both objects hold the same secret.
        e.session = client().begin();
        e.challenge = server.issueChallenge(requestId, e.session.request);
        e.request = client().authenticate(payload, requestId, e.session, e.challenge, 750'000);
        return e;
    }

    std::shared_ptr<ScriptedCryptography> crypto = std::make_shared<ScriptedCryptography>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>();
};

TEST_F(IPCAuthenticatorTest, AChallengeCarriesOneRequestOnceAndOnlyUnderTheSameSecret) {
    auto server = authenticator();
    const std::string payload = R"({"type":"listJobs","protocolVersion":2,"requestId":"r-1"})";
    const Exchange e = exchange(*server, payload);
    EXPECT_EQ(e.challenge.clientNonce, e.session.request.clientNonce);
    EXPECT_EQ(e.challenge.expiresAtMilliseconds - e.challenge.issuedAtMilliseconds, 30'000);
    EXPECT_EQ(e.challenge.serverNonce.size(), 43u);
    EXPECT_EQ(server->pendingChallengeCount(), 1u);

    // Successful verification returns the payload text and removes the challenge, so sending the
    // identical request again finds nothing to match.
    EXPECT_EQ(server->verify("r-1", e.request, 750'000), payload);
    EXPECT_EQ(server->pendingChallengeCount(), 0u);
    EXPECT_EQ(failureOf([&] { server->verify("r-1", e.request, 750'000); }), C::unknownOrReplayedChallenge);

    // A client with another secret finds the server's proof wrong.
    const auto session = client(9).begin();
    // The server issues this challenge normally, since it has no proof from the client yet. The
    // client, holding fill 9 against the server's 7, detects the difference and produces no
    // request.
    const auto challenge = server->issueChallenge("r-2", session.request);
    EXPECT_EQ(failureOf([&] { client(9).authenticate("{}", "r-2", session, challenge, 750'000); }),
              C::invalidApplicationProof);
}

TEST_F(IPCAuthenticatorTest, AFailedVerificationSpendsTheChallenge) {
    auto server = authenticator();
    Exchange e = exchange(*server, "{}");
    const std::string goodProof = e.request.requestProof;
    // A correctly encoded proof of 32 bytes, so the failure comes from the comparison and not from
    // decoding.
    e.request.requestProof = IPCAuthenticationEncoding::encode(Bytes(32, 1));
    EXPECT_EQ(failureOf([&] { server->verify("r-1", e.request, 750'000); }), C::invalidRequestProof);
    // Even the right proof is now refused: the first attempt removed the challenge, which leaves
    // one guess per challenge.
    e.request.requestProof = goodProof;
    EXPECT_EQ(failureOf([&] { server->verify("r-1", e.request, 750'000); }), C::unknownOrReplayedChallenge);

    struct Tamper {
        const char* name;
        std::function<void(IPCAuthenticatedRequest&, std::string&)> change;
        C failure;
    };
    // A changed issue time or request id disagrees with what the server stored and gives
    // challengeMismatch. A changed payload leaves those fields intact and is caught by the request
    // proof instead.
    const Tamper cases[] = {
        {"issue time off by one", [](auto& r, auto&) { r.issuedAtMilliseconds += 1; }, C::challengeMismatch},
        {"another request id", [](auto&, auto& id) { id = "r-other"; }, C::challengeMismatch},
        {"another payload", [](auto& r, auto&) { r.payload = IPCAuthenticationEncoding::encode(std::string("[]")); },
         C::invalidRequestProof},
        {"another method", [](auto& r, auto&) { r.authenticationMethod = "HMAC-SHA256-CHALLENGE-V1"; },
         C::challengeMismatch},
    };
    for (const auto& tamper : cases) {
        Exchange t = exchange(*server, "{}");
        std::string requestId = "r-1";
        tamper.change(t.request, requestId);
        EXPECT_EQ(failureOf([&] { server->verify(requestId, t.request, 750'000); }), tamper.failure) << tamper.name;
    }
    // Only the method check comes before the lookup; every other failure
    // above took its challenge out of the table.
    EXPECT_EQ(server->pendingChallengeCount(), 1u);
}

TEST_F(IPCAuthenticatorTest, ThePendingTableIsBoundedAndDropsTheOldestFirst) {
    auto server = authenticator();
    // With the loop below this fills the table exactly: r-0 plus r-1 to r-255 makes 256. The clock
    // stands still, so r-0 is displaced by r-256 for being first in, not for having expired.
    const Exchange oldest = exchange(*server, "{}", "r-0");
    for (int i = 1; i < 256; ++i) server->issueChallenge("r-" + std::to_string(i), client().begin().request);
    EXPECT_EQ(server->pendingChallengeCount(), 256u);
    const Exchange newest = exchange(*server, "{}", "r-256");
    EXPECT_EQ(server->pendingChallengeCount(), 256u);
    EXPECT_EQ(failureOf([&] { server->verify("r-0", oldest.request, 750'000); }), C::unknownOrReplayedChallenge);
    EXPECT_EQ(server->verify("r-256", newest.request, 750'000), "{}");

    // With room for one, each new challenge displaces the previous one, even though "a" has not
    // expired.
    auto single = authenticator(1);
    const Exchange first = exchange(*single, "{}", "a");
    const Exchange second = exchange(*single, "{}", "b");
    EXPECT_EQ(single->pendingChallengeCount(), 1u);
    EXPECT_EQ(failureOf([&] { single->verify("a", first.request, 750'000); }), C::unknownOrReplayedChallenge);
    EXPECT_EQ(single->verify("b", second.request, 750'000), "{}");
}

TEST_F(IPCAuthenticatorTest, AChallengeLastsThirtySecondsOnTheInjectedClock) {
    auto server = authenticator();
    const Exchange atExpiry = exchange(*server, "{}", "at");
    const Exchange afterExpiry = exchange(*server, "{}", "after");
    // Both challenges were issued at the same moment. At exactly 30'000 ms the first is still
    // accepted; one millisecond later the second is stale. It is reported as stale and not as
    // unknown because it is still in the table.
    clock->advance(30'000ms);
    EXPECT_EQ(server->verify("at", atExpiry.request, 750'000), "{}");
    clock->advance(1ms);
    EXPECT_EQ(failureOf([&] { server->verify("after", afterExpiry.request, 750'000); }), C::staleChallenge);

    // Expired challenges leave the table at the next issue, not before: at
    // time t, a challenge expiring at t stays and one expiring at t - 1 goes.
    auto purging = authenticator();
    // With t as the first issue time, "early" expires at t + 30'000 and "later" at t + 30'001. The
    // clock then reaches t + 30'001, so "early" is one millisecond past its expiry and "later"
    // exactly on it.
    purging->issueChallenge("early", client().begin().request);
    clock->advance(1ms);
    purging->issueChallenge("later", client().begin().request);
    clock->advance(30'000ms);
    // Time alone removes nothing: both are counted until the next issue, which drops one and adds
    // one, leaving two again.
    EXPECT_EQ(purging->pendingChallengeCount(), 2u);
    purging->issueChallenge("now", client().begin().request);
    EXPECT_EQ(purging->pendingChallengeCount(), 2u);  // "early" purged, "later" kept

    // One millisecond before the epoch gives a negative timestamp, which the server refuses to
    // issue.
    clock->set(std::chrono::system_clock::time_point(-1ms));
    EXPECT_EQ(failureOf([&] { purging->issueChallenge("neg", client().begin().request); }), C::invalidTimestamp);
}

TEST_F(IPCAuthenticatorTest, TheClientHoldsTheServersTimesToTheRule) {
    auto server = authenticator();
    const auto session = client().begin();
    // One challenge serves all the cases; each copies it and changes the copy, and the session can
    // be used again because authenticate does not use it up.
    const IPCAuthChallengeResult issued = server->issueChallenge("r-1", session.request);
    struct Case {
        const char* name;
        std::int64_t clientOffset;  // client clock minus issue time
        std::int64_t span;
        std::optional<C> failure;
    };
    // The first two cases fix the clock tolerance at 5000 ms inclusive. The last sets the client
    // clock to 30'001 ms after issue, one past an expiry of 30'000.
    const Case cases[] = {
        {"issued 5000 ms ahead", -5'000, 30'000, std::nullopt},
        {"issued 5001 ms ahead", -5'001, 30'000, C::invalidTimestamp},
        {"span of 30001 ms", 0, 30'001, C::invalidTimestamp},
        {"expiry equal to issue", 0, 0, C::invalidTimestamp},
        {"expired", 30'001, 30'000, C::staleChallenge},
    };
    for (const auto& c : cases) {
        IPCAuthChallengeResult challenge = issued;
        // A span of 30'000 leaves the expiry as the server issued it, so the accepted case uses an
        // unchanged challenge. The other spans are expected to fail on the times, before any
        // complaint about the proof.
        challenge.expiresAtMilliseconds = challenge.issuedAtMilliseconds + c.span;
        // Set from the issue time and not advanced, so offsets do not add up from one case to the
        // next.
        clock->set(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(challenge.issuedAtMilliseconds + c.clientOffset)));
        if (c.failure) {
            EXPECT_EQ(failureOf([&] { client().authenticate("{}", "r-1", session, challenge, 750'000); }), *c.failure)
                << c.name;
        } else {
            EXPECT_NO_THROW(client().authenticate("{}", "r-1", session, challenge, 750'000)) << c.name;
        }
    }
}

TEST_F(IPCAuthenticatorTest, TheClientBoundsItsPayloadAndChecksItsSession) {
    auto server = authenticator();
    const auto session = client().begin();
    const auto challenge = server->issueChallenge("r-1", session.request);
    // With a bound of 0 two bytes are too many, while the next line shows that a single byte is
    // still accepted.
    EXPECT_EQ(failureOf([&] { client().authenticate("ab", "r-1", session, challenge, 0); }), C::messageTooLarge);
    EXPECT_NO_THROW(client().authenticate("a", "r-1", session, challenge, 0));
    // A caller's larger bound does not lift the fixed limit: under 2'000'000, a payload of 750'000
    // bytes passes and one more byte fails.
    EXPECT_NO_THROW(client().authenticate(std::string(750'000, 'a'), "r-1", session, challenge, 2'000'000));
    EXPECT_EQ(failureOf([&] { client().authenticate(std::string(750'001, 'a'), "r-1", session, challenge, 2'000'000); }),
              C::messageTooLarge);
    // A new session has a new nonce, which differs from the one echoed in the challenge, so a
    // challenge cannot be used with another session.
    EXPECT_EQ(failureOf([&] { client().authenticate("{}", "r-1", client().begin(), challenge, 750'000); }),
              C::challengeMismatch);
    EXPECT_EQ(failureOf([&] { client().authenticate("{}", "bad id", session, challenge, 750'000); }),
              C::invalidRequestId);

    // The server decodes the payload under its own bound.
    const IPCAuthenticatedRequest request = client().authenticate("12345", "r-1", session, challenge, 750'000);
    // Five bytes against a bound of four. On the server this counts as an encoding error, unlike
    // the client's messageTooLarge.
    EXPECT_EQ(failureOf([&] { server->verify("r-1", request, 4); }), C::invalidEncoding);
}

TEST_F(IPCAuthenticatorTest, ABrokenRandomSourceIsReportedNotUsed) {
    auto server = authenticator();
    // Returns 31 bytes whatever count is asked for, so the callers must check the length they
    // receive.
    crypto->random = [](std::int64_t) { return Bytes(31, 1); };
    EXPECT_EQ(failureOf([&] { client().begin(); }), C::invalidNonce);
    // The system source is restored just long enough to build a valid request; otherwise the
    // client would fail first and the server's own check would not be reached.
    crypto->random = nullptr;
    const auto request = client().begin().request;
    crypto->random = [](std::int64_t) { return Bytes(31, 1); };
    EXPECT_EQ(failureOf([&] { server->issueChallenge("r-1", request); }), C::invalidNonce);
    // A failed issue leaves nothing behind in the table.
    EXPECT_EQ(server->pendingChallengeCount(), 0u);

    // The length is right but the bytes repeat. The first challenge is accepted; the second would
    // get the same server nonce as one still pending, so it is refused and the first stays in
    // place.
    crypto->random = [](std::int64_t) { return Bytes(32, 5); };
    EXPECT_NO_THROW(server->issueChallenge("r-1", request));
    EXPECT_EQ(failureOf([&] { server->issueChallenge("r-2", request); }), C::cryptoUnavailable);
    EXPECT_EQ(server->pendingChallengeCount(), 1u);
}

TEST_F(IPCAuthenticatorTest, ConstructionChecksTheSecretAndTheLimits) {
    const auto make = [&](SecretBytes secret, std::chrono::milliseconds lifetime, std::chrono::milliseconds tolerance,
                          std::size_t capacity) {
        return failureOf([&] { IPCAuthenticator(std::move(secret), crypto, clock, lifetime, tolerance, capacity); });
    };
    // The lifetime of zero is out of range as well, so this also shows that the secret is checked
    // before the limits.
    EXPECT_EQ(make(secretOf(1, 31), 0ms, 0ms, 1), C::invalidSecret);
    EXPECT_EQ(make(secretOf(1), 30'001ms, 0ms, 1), C::invalidTimestamp);
    EXPECT_EQ(make(secretOf(1), 0ms, 0ms, 1), C::invalidTimestamp);
    EXPECT_EQ(make(secretOf(1), 1ms, 5'001ms, 1), C::invalidTimestamp);
    // Capacities outside 1 to 256 are reported under the same case as a bad lifetime or tolerance.
    EXPECT_EQ(make(secretOf(1), 1ms, 0ms, 257), C::invalidTimestamp);
    EXPECT_EQ(make(secretOf(1), 1ms, 0ms, 0), C::invalidTimestamp);
    // The largest permitted values are accepted together, which marks the limits above as
    // inclusive.
    EXPECT_NO_THROW(IPCAuthenticator(secretOf(1), crypto, clock, 30'000ms, 5'000ms, 256));
    // One byte too many is refused as well, so the client does not accept longer secrets or cut
    // them to 32 bytes.
    EXPECT_EQ(failureOf([&] { IPCAuthenticationClient(secretOf(1, 33), crypto, clock); }), C::invalidSecret);
}

}  // namespace
}  // namespace tavro
