/*
 * Turns a connected socket into an authentication context, for the accepting server or for the
 * connecting host. Both ends compare the socket peer's user and group with this process, then hand
 * the peer's process ID to the verifier with the role expected of it. The server prepares the
 * secret first and can reuse that one preparation for many connections, while the host polls for
 * the secret only after its peer has passed. The two ends meet at the same stored item because
 * both derive its access group from the team identifier. Apart from the injected services, no
 * state is kept between calls.
 */
#include "core/auth/authentication_bootstrap.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/auth/ipc_pairing_secret_lifecycle.h"
#include "core/auth/pairing_secret_store.h"
#include "core/platform/private_runtime_folder.h"
#include "core/platform/secret_service_password_store.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_protocol.h"
#include "core/update/release_identity.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace {

using C = IPCAuthenticationBootstrapError::Case;
namespace Policy = IPCAuthenticationBootstrapPolicy;

// The life cycle over the keychain-shaped store of the team's group.
IPCPairingSecretLifecycle lifecycleFor(const std::string& team, const IPCAuthenticationBootstrap::Services& s) {
    // accessGroup throws invalidAccessGroup for a malformed team, so no store is built for one.
    // Each call makes a new store and life cycle, but they share s.secretItems, so a keyring
    // connection opened once serves later calls too.
    PairingSecretConfiguration configuration(
        std::string(PairingSecretConfiguration::defaultService),
        std::string(PairingSecretConfiguration::defaultAccount), Policy::accessGroup(team));
    return IPCPairingSecretLifecycle(
        std::make_shared<PairingSecretStore>(std::move(configuration), s.secretItems), s.crypto);
}

// Opens the Secret Service store only when first used, so building the
// services needs no session folder.
class LazySecretServiceStore final : public GenericPasswordStore {
public:
    // Each override follows one pattern: get the store, forward the call, or answer notAvailable
    // when it can't be opened. Callers therefore see a missing session folder as a status and not
    // as an exception.
    std::int32_t find(const GenericPasswordQuery& q) override {
        auto* s = store();
        return s ? s->find(q) : GenericPasswordStatus::notAvailable;
    }
    std::int32_t copyItem(const GenericPasswordQuery& q, std::optional<GenericPasswordItem>& item) override {
        auto* s = store();
        return s ? s->copyItem(q, item) : GenericPasswordStatus::notAvailable;
    }
    std::int32_t updateItem(const GenericPasswordQuery& q, const GenericPasswordChange& change) override {
        auto* s = store();
        return s ? s->updateItem(q, change) : GenericPasswordStatus::notAvailable;
    }
    std::int32_t add(const GenericPasswordQuery& q, const std::string& value,
                     const GenericPasswordAttributes& attributes) override {
        auto* s = store();
        return s ? s->add(q, value, attributes) : GenericPasswordStatus::notAvailable;
    }
    std::int32_t remove(const GenericPasswordQuery& q) override {
        auto* s = store();
        return s ? s->remove(q) : GenericPasswordStatus::notAvailable;
    }

private:
    // Returns null when the runtime folder can't be prepared. That failure isn't remembered:
    // store_ stays empty, so the next call tries again and can succeed once the folder exists.
    // Other exceptions pass through to the caller.
    SecretServicePasswordStore* store() {
        // The lock covers only the opening, so two first callers can't both create a store. The
        // forwarded operation runs after it is released; the raw pointer stays valid because
        // store_ is never replaced once set.
        std::lock_guard lock(mutex_);
        if (!store_) {
            try {
                const auto folder = PrivateRuntimeFolder::ensure(std::getenv("XDG_RUNTIME_DIR"));
                store_ = std::make_unique<SecretServicePasswordStore>(folder /
                                                                      SecretServicePasswordStore::lockFileName);
            } catch (const PrivateRuntimeFolderError&) {
                return nullptr;
            }
        }
        return store_.get();
    }
    std::mutex mutex_;
    std::unique_ptr<SecretServicePasswordStore> store_;
};

}  // namespace

std::string Policy::accessGroup(std::string_view teamIdentifier) {
    // The check comes before the join because the group name selects the stored item. A team of
    // ABCDE12345 gives ABCDE12345.com.tavro.ipc, while abcde12345 throws.
    if (!TavroReleaseIdentityPolicy::isValidTeamIdentifier(teamIdentifier)) {
        throw IPCAuthenticationBootstrapError(C::invalidAccessGroup);
    }
    return std::string(teamIdentifier) + "." + std::string(accessGroupSuffix);
}

std::string IPCAuthenticationBootstrapError::code() const {
    switch (kind_) {
    case C::wrongUser: return "wrongUser";
    case C::invalidAccessGroup: return "invalidAccessGroup";
    case C::secretPreparationUnavailable: return "secretPreparationUnavailable";
    case C::unsupportedPlatform: return "unsupportedPlatform";
    }
    return "unsupportedPlatform";
}

// Returns string literals, so nothing is allocated under noexcept and the pointer outlives the
// exception object.
const char* IPCAuthenticationBootstrapError::what() const noexcept {
    switch (kind_) {
    case C::wrongUser: return "The IPC peer is not running as the current user.";
    case C::invalidAccessGroup: return "The IPC keyring access group does not match the release team identifier.";
    case C::secretPreparationUnavailable: return "The IPC pairing secret is not ready.";
    case C::unsupportedPlatform: return "IPC authentication is unavailable on this platform.";
    }
    return "The IPC pairing secret is not ready.";
}

IPCAuthenticationBootstrap::Services IPCAuthenticationBootstrap::systemServices() {
    Services services;
    // Runs at each requireTeam call and not here, so building the services succeeds even in a
    // build without a team identifier.
    services.teamIdentifier = [] { return TavroReleaseIdentity::requireTeamIdentifier(); };
    services.observePeer = [](int fd) { return UnixPeerIdentityObserver::observe(fd); };
    services.verifier = std::make_shared<SignedProcessIdentityVerifier>();
    services.secretItems = std::make_shared<LazySecretServiceStore>();
    services.crypto = std::make_shared<SystemIPCCryptography>();
    services.sleeper = std::make_shared<TaskSleeper>();
    // The effective IDs are read once, here. A process that changes its user or group afterwards
    // would still compare peers with the old values, so build the services after such a change.
    services.effectiveUserID = static_cast<std::uint32_t>(::geteuid());
    services.effectiveGroupID = static_cast<std::uint32_t>(::getegid());
    return services;
}

IPCAuthenticationBootstrap::IPCAuthenticationBootstrap(Services services) : services_(std::move(services)) {}

// Folds every failure of the team service into invalidAccessGroup, then calls accessGroup only for
// its validation and drops the string. Callers thus get a well-formed team or an exception, before
// any socket or store is touched.
std::string IPCAuthenticationBootstrap::requireTeam() const {
    std::string team;
    try {
        team = services_.teamIdentifier();
    } catch (...) {
        throw IPCAuthenticationBootstrapError(C::invalidAccessGroup);
    }
    (void)Policy::accessGroup(team);
    return team;
}

UnixPeerIdentity IPCAuthenticationBootstrap::sameUserPeer(int socketFD) const {
    const UnixPeerIdentity peer = services_.observePeer(socketFD);
    // Both IDs must match: a peer with the same user but another effective group is refused as
    // wrongUser too.
    if (peer.effectiveUserID != services_.effectiveUserID || peer.effectiveGroupID != services_.effectiveGroupID) {
        throw IPCAuthenticationBootstrapError(C::wrongUser);
    }
    return peer;
}

IPCPreparedServerAuthentication IPCAuthenticationBootstrap::prepareServer() const {
    const std::string team = requireTeam();
    IPCPairingSecretLifecycle lifecycle = lifecycleFor(team, services_);
    IPCPairingSecretHandle handle = lifecycle.loadOrCreate();
    // Read before the handle is moved into the result, and from that same handle, so the revision
    // describes the secret that is handed on.
    const std::uint64_t revision = handle.revision();
    return IPCPreparedServerAuthentication{revision, team, std::move(handle)};
}

IPCServerAuthenticationContext IPCAuthenticationBootstrap::makeServerContext(
    int acceptedSocketFD, const IPCPreparedServerAuthentication& prepared,
    std::shared_ptr<const WallClock> clock) const {
    // The user and group check goes first, so the verifier is asked only about a process of the
    // same user. The process ID it gets comes from this observation of the socket.
    const UnixPeerIdentity peer = sameUserPeer(acceptedSocketFD);
    SignedProcessIdentity signedPeer =
        services_.verifier->verify(peer.processID, SignedProcessRole::nativeHost, prepared.teamIdentifier);
    // Built from the prepared handle, so accepting a connection doesn't read the store again. A
    // secret replaced in the store later isn't picked up until the caller prepares anew.
    std::shared_ptr<IPCAuthenticator> authenticator = prepared.handle.makeAuthenticator(
        services_.crypto, std::move(clock),
        std::chrono::milliseconds(IPCAuthenticationProtocol::challengeLifetimeMilliseconds),
        std::chrono::milliseconds(IPCAuthenticationProtocol::futureToleranceMilliseconds),
        IPCAuthenticationProtocol::maxPendingChallenges);
    return IPCServerAuthenticationContext{peer, std::move(signedPeer), prepared.revision, std::move(authenticator)};
}

IPCServerAuthenticationContext IPCAuthenticationBootstrap::makeServerContext(
    int acceptedSocketFD, std::shared_ptr<const WallClock> clock) const {
    // prepareServer runs as an argument, so its errors surface before the peer is observed. The
    // temporary lives until the call returns, which is long enough for the reference parameter.
    return makeServerContext(acceptedSocketFD, prepareServer(), std::move(clock));
}

IPCPairingSecretHandle IPCAuthenticationBootstrap::waitForSecret(const std::string& team,
                                                                      std::stop_token token) const {
    IPCPairingSecretLifecycle lifecycle = lifecycleFor(team, services_);
    // Dividing two durations gives a plain count: 2000 ms / 50 ms = 40. Attempts 0 to 40 each load
    // once with a sleep between them, so the sleeps add up to 2000 ms; time spent loading comes on
    // top.
    const auto attempts = Policy::nativeHostSecretWait / Policy::nativeHostSecretPoll;
    for (std::int64_t attempt = 0;; ++attempt) {
        try {
            return lifecycle.loadRequired();
        } catch (const IPCPairingSecretLifecycleError& error) {
            // Only notFound is worth waiting out, as the server may still create the secret. Other
            // kinds would be hidden behind the whole wait if they were retried.
            if (error.kind() != IPCPairingSecretLifecycleError::Case::notFound) throw;
        }
        // Tested after the load and before the sleep, so the last sleep is still followed by a
        // load and the final failure is reported without a further pause.
        if (attempt == attempts) throw IPCAuthenticationBootstrapError(C::secretPreparationUnavailable);
        services_.sleeper->sleep(Policy::nativeHostSecretPoll, token);
        // A stop seen here ends the wait before another load. The token isn't consulted ahead of
        // the first load, so a secret that is already there is returned even when the token has
        // been stopped.
        throwIfCancelled(token);
    }
}

IPCClientAuthenticationContext IPCAuthenticationBootstrap::makeNativeHostContext(
    int connectedSocketFD, std::shared_ptr<const WallClock> clock, std::stop_token token) const {
    const std::string team = requireTeam();
    const UnixPeerIdentity server = sameUserPeer(connectedSocketFD);
    SignedProcessIdentity signedServer =
        services_.verifier->verify(server.processID, SignedProcessRole::app, team);
    // The wait starts only once the server's identity is accepted, so a wrong peer fails at once
    // and not after two seconds of polling.
    const IPCPairingSecretHandle handle = waitForSecret(team, token);
    return IPCClientAuthenticationContext{server, std::move(signedServer), handle.revision(),
                                               handle.makeClient(services_.crypto, std::move(clock))};
}

}  // namespace tavro
