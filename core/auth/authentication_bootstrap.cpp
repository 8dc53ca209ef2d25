#include "core/auth/authentication_bootstrap.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/auth/ipc_pairing_secret_lifecycle.h"
#include "core/auth/keychain_pairing_secret_store.h"
#include "core/platform/private_runtime_folder.h"
#include "core/platform/secret_service_password_store.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_authentication_protocol.h"
#include "core/update/release_identity.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace {

using C = MacOSIPCAuthenticationBootstrapError::Case;
namespace Policy = MacOSIPCAuthenticationBootstrapPolicy;

// The life cycle over the keychain-shaped store of the team's group.
IPCPairingSecretLifecycle lifecycleFor(const std::string& team, const MacOSIPCAuthenticationBootstrap::Services& s) {
    MacOSKeychainPairingSecretConfiguration configuration(
        std::string(MacOSKeychainPairingSecretConfiguration::defaultService),
        std::string(MacOSKeychainPairingSecretConfiguration::defaultAccount), Policy::accessGroup(team));
    return IPCPairingSecretLifecycle(
        std::make_shared<MacOSKeychainPairingSecretStore>(std::move(configuration), s.secretItems), s.crypto);
}

// Opens the Secret Service store only when first used, so building the
// services needs no session folder.
class LazySecretServiceStore final : public GenericPasswordStore {
public:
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
    SecretServicePasswordStore* store() {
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
    if (!TavroMacOSReleaseIdentityPolicy::isValidTeamIdentifier(teamIdentifier)) {
        throw MacOSIPCAuthenticationBootstrapError(C::invalidAccessGroup);
    }
    return std::string(teamIdentifier) + "." + std::string(accessGroupSuffix);
}

std::string MacOSIPCAuthenticationBootstrapError::code() const {
    switch (kind_) {
    case C::wrongUser: return "wrongUser";
    case C::invalidAccessGroup: return "invalidAccessGroup";
    case C::secretPreparationUnavailable: return "secretPreparationUnavailable";
    case C::unsupportedPlatform: return "unsupportedPlatform";
    }
    return "unsupportedPlatform";
}

const char* MacOSIPCAuthenticationBootstrapError::what() const noexcept {
    switch (kind_) {
    case C::wrongUser: return "The IPC peer is not running as the current user.";
    case C::invalidAccessGroup: return "The IPC keyring access group does not match the release team identifier.";
    case C::secretPreparationUnavailable: return "The IPC pairing secret is not ready.";
    case C::unsupportedPlatform: return "IPC authentication is unavailable on this platform.";
    }
    return "The IPC pairing secret is not ready.";
}

MacOSIPCAuthenticationBootstrap::Services MacOSIPCAuthenticationBootstrap::systemServices() {
    Services services;
    services.teamIdentifier = [] { return TavroMacOSReleaseIdentity::requireTeamIdentifier(); };
    services.observePeer = [](int fd) { return MacOSUnixPeerIdentityObserver::observe(fd); };
    services.verifier = std::make_shared<MacOSSignedProcessIdentityVerifier>();
    services.secretItems = std::make_shared<LazySecretServiceStore>();
    services.crypto = std::make_shared<SystemIPCCryptography>();
    services.sleeper = std::make_shared<TaskSleeper>();
    services.effectiveUserID = static_cast<std::uint32_t>(::geteuid());
    services.effectiveGroupID = static_cast<std::uint32_t>(::getegid());
    return services;
}

MacOSIPCAuthenticationBootstrap::MacOSIPCAuthenticationBootstrap(Services services) : services_(std::move(services)) {}

std::string MacOSIPCAuthenticationBootstrap::requireTeam() const {
    std::string team;
    try {
        team = services_.teamIdentifier();
    } catch (...) {
        throw MacOSIPCAuthenticationBootstrapError(C::invalidAccessGroup);
    }
    (void)Policy::accessGroup(team);
    return team;
}

MacOSUnixPeerIdentity MacOSIPCAuthenticationBootstrap::sameUserPeer(int socketFD) const {
    const MacOSUnixPeerIdentity peer = services_.observePeer(socketFD);
    if (peer.effectiveUserID != services_.effectiveUserID || peer.effectiveGroupID != services_.effectiveGroupID) {
        throw MacOSIPCAuthenticationBootstrapError(C::wrongUser);
    }
    return peer;
}

MacOSIPCPreparedServerAuthentication MacOSIPCAuthenticationBootstrap::prepareServer() const {
    const std::string team = requireTeam();
    IPCPairingSecretLifecycle lifecycle = lifecycleFor(team, services_);
    IPCPairingSecretHandle handle = lifecycle.loadOrCreate();
    const std::uint64_t revision = handle.revision();
    return MacOSIPCPreparedServerAuthentication{revision, team, std::move(handle)};
}

MacOSIPCServerAuthenticationContext MacOSIPCAuthenticationBootstrap::makeServerContext(
    int acceptedSocketFD, const MacOSIPCPreparedServerAuthentication& prepared,
    std::shared_ptr<const WallClock> clock) const {
    const MacOSUnixPeerIdentity peer = sameUserPeer(acceptedSocketFD);
    MacOSSignedProcessIdentity signedPeer =
        services_.verifier->verify(peer.processID, MacOSSignedProcessRole::nativeHost, prepared.teamIdentifier);
    std::shared_ptr<IPCAuthenticator> authenticator = prepared.handle.makeAuthenticator(
        services_.crypto, std::move(clock),
        std::chrono::milliseconds(IPCAuthenticationProtocol::challengeLifetimeMilliseconds),
        std::chrono::milliseconds(IPCAuthenticationProtocol::futureToleranceMilliseconds),
        IPCAuthenticationProtocol::maxPendingChallenges);
    return MacOSIPCServerAuthenticationContext{peer, std::move(signedPeer), prepared.revision, std::move(authenticator)};
}

MacOSIPCServerAuthenticationContext MacOSIPCAuthenticationBootstrap::makeServerContext(
    int acceptedSocketFD, std::shared_ptr<const WallClock> clock) const {
    return makeServerContext(acceptedSocketFD, prepareServer(), std::move(clock));
}

IPCPairingSecretHandle MacOSIPCAuthenticationBootstrap::waitForSecret(const std::string& team,
                                                                      std::stop_token token) const {
    IPCPairingSecretLifecycle lifecycle = lifecycleFor(team, services_);
    const auto attempts = Policy::nativeHostSecretWait / Policy::nativeHostSecretPoll;
    for (std::int64_t attempt = 0;; ++attempt) {
        try {
            return lifecycle.loadRequired();
        } catch (const IPCPairingSecretLifecycleError& error) {
            if (error.kind() != IPCPairingSecretLifecycleError::Case::notFound) throw;
        }
        if (attempt == attempts) throw MacOSIPCAuthenticationBootstrapError(C::secretPreparationUnavailable);
        services_.sleeper->sleep(Policy::nativeHostSecretPoll, token);
        throwIfCancelled(token);
    }
}

MacOSIPCClientAuthenticationContext MacOSIPCAuthenticationBootstrap::makeNativeHostContext(
    int connectedSocketFD, std::shared_ptr<const WallClock> clock, std::stop_token token) const {
    const std::string team = requireTeam();
    const MacOSUnixPeerIdentity server = sameUserPeer(connectedSocketFD);
    MacOSSignedProcessIdentity signedServer =
        services_.verifier->verify(server.processID, MacOSSignedProcessRole::app, team);
    const IPCPairingSecretHandle handle = waitForSecret(team, token);
    return MacOSIPCClientAuthenticationContext{server, std::move(signedServer), handle.revision(),
                                               handle.makeClient(services_.crypto, std::move(clock))};
}

}  // namespace tavro
