/*
 * Reads the credentials of a socket peer and compares them with this process. observe reports a
 * bad descriptor, a failed lookup or a missing process identifier as a UnixPeerIdentityError,
 * whose text is built once in the constructor so that what() only hands out a pointer. An identity
 * from observe already satisfies isValid, but matchesCurrentUser does not look at the process
 * identifier, so an identity built elsewhere needs both tests.
 */
#include "core/auth/unix_peer_identity.h"

#include <unistd.h>

#include <system_error>

#include "core/platform/peer_credentials.h"

namespace tavro {

UnixPeerIdentityError::UnixPeerIdentityError(Case kind, std::int32_t errorNumber)
    : kind_(kind), errorNumber_(errorNumber) {
    switch (kind) {
    case Case::credentialLookupFailed:
        message_ = "Could not read Unix peer credentials (errno " + std::to_string(errorNumber) + ").";
        break;
    case Case::processLookupFailed:
        message_ = "Could not read the Unix peer process ID (errno " + std::to_string(errorNumber) + ").";
        break;
    case Case::invalidDescriptor: message_ = "The accepted Unix socket descriptor is invalid."; break;
    case Case::invalidIdentity: message_ = "The accepted Unix peer identity is invalid."; break;
    case Case::unsupportedPlatform:
        message_ = "Unix peer identity observation is unavailable on this platform.";
        break;
    }
}

UnixPeerIdentityError UnixPeerIdentityError::credentialLookupFailed(std::int32_t errorNumber) {
    // The braced return calls the private constructor implicitly, so making that constructor
    // explicit would break these makers.
    return {Case::credentialLookupFailed, errorNumber};
}
UnixPeerIdentityError UnixPeerIdentityError::processLookupFailed(std::int32_t errorNumber) {
    return {Case::processLookupFailed, errorNumber};
}
UnixPeerIdentityError UnixPeerIdentityError::invalidDescriptor() { return {Case::invalidDescriptor, 0}; }
UnixPeerIdentityError UnixPeerIdentityError::invalidIdentity() { return {Case::invalidIdentity, 0}; }
UnixPeerIdentityError UnixPeerIdentityError::unsupportedPlatform() {
    return {Case::unsupportedPlatform, 0};
}

std::string UnixPeerIdentityError::code() const {
    switch (kind_) {
    case Case::credentialLookupFailed: return "credentialLookupFailed";
    case Case::processLookupFailed: return "processLookupFailed";
    case Case::invalidDescriptor: return "invalidDescriptor";
    case Case::invalidIdentity: return "invalidIdentity";
    case Case::unsupportedPlatform: return "unsupportedPlatform";
    }
    // Reached only if kind_ holds a value outside the enumeration; the cases above all return.
    return "invalidIdentity";
}

UnixPeerIdentity UnixPeerIdentityObserver::observe(int socketFD) {
    if (socketFD < 0) throw UnixPeerIdentityError::invalidDescriptor();
    PeerCredentials credentials;
    try {
        credentials = readPeerCredentials(socketFD);
    } catch (const std::system_error& error) {
        // Only system_error is translated, keeping its number; other exceptions reach the caller
        // unchanged.
        throw UnixPeerIdentityError::credentialLookupFailed(error.code().value());
    }
    if (credentials.processID <= 0) throw UnixPeerIdentityError::invalidIdentity();
    return {credentials.userID, credentials.groupID, credentials.processID};
}

bool UnixPeerIdentityPolicy::matchesCurrentUser(const UnixPeerIdentity& identity) {
    // The effective identifiers are read on each call, so a process that changes its user or group
    // is compared by its new ones.
    return identity.effectiveUserID == static_cast<std::uint32_t>(::geteuid()) &&
           identity.effectiveGroupID == static_cast<std::uint32_t>(::getegid());
}

bool UnixPeerIdentityPolicy::isValid(const UnixPeerIdentity& identity) { return identity.processID > 0; }

}  // namespace tavro
