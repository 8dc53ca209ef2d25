#pragma once
// Joins the pieces of the local authentication into what each end of a
// socket needs: for the application's side of an accepted connection, the
// peer's identities and a fresh authenticator over the pairing secret (the
// server may create the secret); for the native-messaging host's side of a
// connected socket, the application's identities and an authentication
// client (the host only waits for the secret, never creates it). On the way
// the peer must run as the same user and group and pass the code-signature
// check in its role. No program switches the bootstrap on today; it is kept
// complete and working.
//
// Every service it uses is passed in; the production defaults are the
// Secret Service under the private runtime folder's lock file, the socket
// observer, the verifier (which answers unsupportedPlatform on this
// platform), the system cryptography and a real sleeper.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/auth/ipc_authentication_client.h"
#include "core/auth/ipc_authenticator.h"
#include "core/auth/ipc_pairing_secret_handle.h"
#include "core/auth/signed_process_identity.h"
#include "core/auth/unix_peer_identity.h"
#include "core/platform/generic_password_store.h"
#include "core/protocol/ipc_cryptography.h"
#include "core/runtime/sleeper.h"

namespace tavro {

class WallClock;

namespace IPCAuthenticationBootstrapPolicy {
inline constexpr std::string_view accessGroupSuffix = "com.tavro.ipc";
inline constexpr bool nativeHostMayCreateSecret = false;
// Published for the server's wiring; nothing here reads them.
inline constexpr bool serverPreparesSecretBeforeListening = true;
inline constexpr std::chrono::milliseconds serverPreparationTimeout{5'000};
inline constexpr bool requiresAuthenticatedBusinessMessages = true;
// The host waits this long in all for a missing secret, in these steps.
inline constexpr std::chrono::milliseconds nativeHostSecretWait{2'000};
inline constexpr std::chrono::milliseconds nativeHostSecretPoll{50};
inline constexpr bool requiresSameUserPeer = true;
inline constexpr bool requiresSignedNativeHost = true;
inline constexpr bool requiresSignedServer = true;

// "<team>.com.tavro.ipc"; IPCAuthenticationBootstrapError
// invalidAccessGroup unless the team is 10 capital letters and digits.
std::string accessGroup(std::string_view teamIdentifier);
}  // namespace IPCAuthenticationBootstrapPolicy

class IPCAuthenticationBootstrapError : public std::exception {
public:
    enum class Case { wrongUser, invalidAccessGroup, secretPreparationUnavailable, unsupportedPlatform };

    explicit IPCAuthenticationBootstrapError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    std::string code() const;  // the case name
    std::string userMessage() const { return what(); }
    const char* what() const noexcept override;
    bool operator==(const IPCAuthenticationBootstrapError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

struct IPCPreparedServerAuthentication {
    std::uint64_t revision = 0;
    std::string teamIdentifier;
    IPCPairingSecretHandle handle;
};

struct IPCServerAuthenticationContext {
    UnixPeerIdentity peer;
    SignedProcessIdentity signedPeer;
    std::uint64_t revision = 0;
    // A new authenticator for this one connection: challenges never cross
    // connections.
    std::shared_ptr<IPCAuthenticator> authenticator;
};

struct IPCClientAuthenticationContext {
    UnixPeerIdentity serverPeer;
    SignedProcessIdentity signedServer;
    std::uint64_t revision = 0;
    IPCAuthenticationClient client;
};

class IPCAuthenticationBootstrap {
public:
    struct Services {
        // The build's team identifier; may throw (read as invalidAccessGroup).
        std::function<std::string()> teamIdentifier;
        std::function<UnixPeerIdentity(int socketFD)> observePeer;
        std::shared_ptr<const SignedProcessIdentityVerifier> verifier;
        // The items behind the pairing secret's store.
        std::shared_ptr<GenericPasswordStore> secretItems;
        std::shared_ptr<const IPCCryptography> crypto;
        std::shared_ptr<Sleeper> sleeper;
        // This process's effective user and group.
        std::uint32_t effectiveUserID = 0;
        std::uint32_t effectiveGroupID = 0;
    };

    // The production services; the secret items are opened on first use.
    static Services systemServices();

    explicit IPCAuthenticationBootstrap(Services services);

    // Loads, or creates, the pairing secret in the team's access group.
    // invalidAccessGroup for a missing or malformed team; the store's and the
    // life cycle's errors unchanged.
    IPCPreparedServerAuthentication prepareServer() const;

    // The peer observed (its errors unchanged), wrongUser for another user or
    // group, the verifier's errors in the role nativeHost, invalidSecret for a
    // secret of other than 32 bytes; a new authenticator with the protocol's
    // limits (30 s, 5 s, 256).
    IPCServerAuthenticationContext makeServerContext(int acceptedSocketFD,
                                                          const IPCPreparedServerAuthentication& prepared,
                                                          std::shared_ptr<const WallClock> clock) const;
    // As above over a fresh prepareServer().
    IPCServerAuthenticationContext makeServerContext(int acceptedSocketFD,
                                                          std::shared_ptr<const WallClock> clock) const;

    // The host's side: team, peer, verifier in the role app, then the secret,
    // waited for while it is missing: 41 attempts 50 ms apart, then
    // secretPreparationUnavailable; any other failure at once. A stopped
    // token ends the wait with CancellationError.
    IPCClientAuthenticationContext makeNativeHostContext(int connectedSocketFD,
                                                              std::shared_ptr<const WallClock> clock,
                                                              std::stop_token token = {}) const;

private:
    std::string requireTeam() const;
    UnixPeerIdentity sameUserPeer(int socketFD) const;
    IPCPairingSecretHandle waitForSecret(const std::string& team, std::stop_token token) const;

    Services services_;
};

}  // namespace tavro
