/*
 * Checks how the application and its host come to share a pairing secret and authenticate requests
 * with it. The application side creates the secret through prepareServer(), while the host side
 * only reads it, polling for a limited time when it is missing. Both sides check the peer's user
 * and group, then its signature, before a context is handed out. The tests drive this through one
 * set of replaceable services with an in-memory store and manual time, and the last one uses the
 * system services on a real socket pair.
 */
#include "core/auth/authentication_bootstrap.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "core/auth/ipc_pairing_secret_revision_codec.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/util/cancellation.h"
#include "core/util/clock.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using C = IPCAuthenticationBootstrapError::Case;
const std::string team = "AB12CD34EF";
// Lets the tests look into the store directly. Its last field must equal the access group derived
// from the team, or the lookups would miss the item the bootstrap creates.
const GenericPasswordQuery secretQuery{"com.tavro.ipc.pairing", "pairing-secret-v1", "AB12CD34EF.com.tavro.ipc"};

// Reports a well-formed identity for whatever process it is asked about: process 1 is the
// application, any other the host. Tests therefore choose the peer's role through its process ID.
class AcceptingService final : public CodeSigningService {
public:
    // Counts observations, so a test can prove that the signature was not looked at; mutable
    // because observe() is const.
    mutable int passes = 0;
    SignedProcessIdentity observe(std::int32_t pid, const std::string&) const override {
        ++passes;
        return {pid, "/Applications/Tavro.app/Contents/MacOS/" + std::string(pid == 1 ? "Tavro" : "TavroHost"), team,
                pid == 1 ? "com.tavro.app" : "com.tavro.host", std::nullopt};
    }
};

class IPCAuthenticationBootstrapTest : public ::testing::Test {
protected:
    IPCAuthenticationBootstrapTest() {
        services.teamIdentifier = [] { return team; };
        // Reads the member at call time, so a test can change the peer after the bootstrap has
        // been built.
        services.observePeer = [this](int) { return peer; };
        services.verifier = std::make_shared<SignedProcessIdentityVerifier>(signing);
        services.secretItems = items;
        services.crypto = std::make_shared<SystemIPCCryptography>();
        services.sleeper = sleeper;
        // These match the default peer's user 501 and group 20, so the user check passes unless a
        // test changes one of them.
        services.effectiveUserID = 501;
        services.effectiveGroupID = 20;
        clock->set(std::chrono::system_clock::time_point(1'700'000'000'000ms));
    }
    // Returns the case of a bootstrap error, or nothing when the call succeeds. Other exception
    // types pass through, so a test expecting one uses EXPECT_THROW or its own catch.
    template <typename Call>
    std::optional<C> failureOf(Call&& call) {
        try {
            call();
        } catch (const IPCAuthenticationBootstrapError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    UnixPeerIdentity peer{501, 20, 7};
    std::shared_ptr<AcceptingService> signing = std::make_shared<AcceptingService>();
    std::shared_ptr<InMemoryGenericPasswordStore> items = std::make_shared<InMemoryGenericPasswordStore>();
    std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>();
    IPCAuthenticationBootstrap::Services services;
};

TEST_F(IPCAuthenticationBootstrapTest, EachConnectionGetsItsOwnAuthenticatorOverTheCreatedSecret) {
    const IPCAuthenticationBootstrap bootstrap(services);
    const auto prepared = bootstrap.prepareServer();
    EXPECT_EQ(prepared.revision, 1u);
    EXPECT_EQ(prepared.teamIdentifier, team);
    EXPECT_TRUE(items->item(secretQuery));

    const auto first = bootstrap.makeServerContext(3, prepared, clock);
    // The overload without the prepared value has to reach the same stored secret, yet still make
    // a separate authenticator.
    const auto second = bootstrap.makeServerContext(3, clock);
    EXPECT_EQ(first.signedPeer.signingIdentifier, "com.tavro.host");
    EXPECT_NE(first.authenticator, second.authenticator);

    peer.processID = 1;  // the application, for the host's side
    const auto host = bootstrap.makeNativeHostContext(4, clock);
    EXPECT_EQ(host.revision, 1u);
    const auto session = host.client.begin();
    // The challenge is issued by the first authenticator only, and the host answers it using the
    // secret it read from the store.
    const auto challenge = first.authenticator->issueChallenge("r-1", session.request);
    const auto request = host.client.authenticate("{}", "r-1", session, challenge, 750'000);
    try {
        // Both authenticators share the secret, so the refusal comes from the second one not
        // knowing the challenge, not from a wrong key.
        second.authenticator->verify("r-1", request, 750'000);
        ADD_FAILURE() << "a challenge crossed connections";
    } catch (const IPCAuthenticationError& error) {
        EXPECT_EQ(error.kind(), IPCAuthenticationError::Case::unknownOrReplayedChallenge);
    }
    // The refusal on the other connection must not use up the challenge: its issuer still accepts
    // it and returns the request body.
    EXPECT_EQ(first.authenticator->verify("r-1", request, 750'000), "{}");
}

TEST_F(IPCAuthenticationBootstrapTest, APeerOfAnotherGroupIsRefusedBeforeItsSignature) {
    const IPCAuthenticationBootstrap bootstrap(services);
    peer.effectiveGroupID = 21;
    EXPECT_EQ(failureOf([&] { bootstrap.makeServerContext(3, clock); }), C::wrongUser);
    EXPECT_EQ(failureOf([&] { bootstrap.makeNativeHostContext(3, clock); }), C::wrongUser);
    // A count of zero shows that group 21 was refused against 20 before the signature service was
    // asked, on both the server and the host side.
    EXPECT_EQ(signing->passes, 0);
}

TEST_F(IPCAuthenticationBootstrapTest, TheHostWaitsBoundedlyForTheSecretAndNeverCreatesIt) {
    peer.processID = 1;
    const IPCAuthenticationBootstrap bootstrap(services);
    EXPECT_EQ(failureOf([&] { bootstrap.makeNativeHostContext(3, clock); }), C::secretPreparationUnavailable);
    // The 40 waits total 2,000 ms, an average of 50 ms each, before the host gives up.
    EXPECT_EQ(sleeper->sleeps().size(), 40u);
    EXPECT_EQ(sleeper->total(), 2'000ms);
    EXPECT_FALSE(items->item(secretQuery));

    // The application creates the secret while the host polls.
    const auto second = std::make_shared<ManualSleeper>();
    int polls = 0;
    // The secret appears during the tenth wait, so the next read finds it and exactly ten sleeps
    // are recorded.
    second->setOnSleep([&](std::chrono::nanoseconds) {
        if (++polls == 10) IPCAuthenticationBootstrap(services).prepareServer();
    });
    services.sleeper = second;
    EXPECT_EQ(IPCAuthenticationBootstrap(services).makeNativeHostContext(3, clock).revision, 1u);
    EXPECT_EQ(second->sleeps().size(), 10u);

    // A damaged secret is reported at once, not waited for or repaired.
    InMemoryGenericPasswordStore::Item damaged;
    damaged.value = "short";
    // The revision is validly encoded, so the damage lies in the value alone.
    damaged.attributes.generic = IPCPairingSecretRevisionCodec::encode(3);
    items->put(secretQuery, damaged);
    // A fresh sleeper starts with no recorded waits, so an empty list proves the host did not
    // poll.
    const auto third = std::make_shared<ManualSleeper>();
    services.sleeper = third;
    EXPECT_THROW(IPCAuthenticationBootstrap(services).makeNativeHostContext(3, clock),
                 IPCPairingSecretLifecycleError);
    EXPECT_TRUE(third->sleeps().empty());
    EXPECT_EQ(items->item(secretQuery)->value, "short");

    // A stopped wait ends with the cancellation.
    items->remove(secretQuery);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(IPCAuthenticationBootstrap(services).makeNativeHostContext(3, clock, stop.get_token()),
                 CancellationError);
}

TEST_F(IPCAuthenticationBootstrapTest, TheTeamMakesTheAccessGroup) {
    EXPECT_EQ(IPCAuthenticationBootstrapPolicy::accessGroup(team), "AB12CD34EF.com.tavro.ipc");
    // In order: nine characters, eleven, lower-case letters, and ten characters whose last is not
    // ASCII and takes two bytes in UTF-8.
    for (const char* bad : {"AB12CD34E", "AB12CD34EF1", "ab12CD34EF", "AB12CD34E\xC3\x89"}) {
        EXPECT_EQ(failureOf([&] { IPCAuthenticationBootstrapPolicy::accessGroup(bad); }), C::invalidAccessGroup)
            << bad;
    }
    // A failing team lookup must surface as the bootstrap's own error, not as the runtime_error
    // thrown here.
    services.teamIdentifier = []() -> std::string { throw std::runtime_error("no team in this build"); };
    EXPECT_EQ(failureOf([&] { IPCAuthenticationBootstrap(services).prepareServer(); }), C::invalidAccessGroup);
}

TEST_F(IPCAuthenticationBootstrapTest, OnThisPlatformARealPeerStopsAtTheSignatureCheck) {
    int ends[2];
    // Both ends belong to this process, so the peer's user and group are its own and the check
    // gets as far as the signature.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto system = IPCAuthenticationBootstrap::systemServices();
    system.teamIdentifier = [] { return team; };
    // Keeps the test out of the system's password store; only the team and the store are replaced
    // here.
    system.secretItems = items;
    const IPCAuthenticationBootstrap bootstrap(system);
    try {
        bootstrap.makeNativeHostContext(ends[0], clock);
        ADD_FAILURE() << "verified without a code-signing service";
    } catch (const SignedProcessIdentityError& error) {
        EXPECT_EQ(error.kind(), SignedProcessIdentityError::Case::unsupportedPlatform);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace tavro
