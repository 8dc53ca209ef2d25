/*
 * Maps each authentication failure to three texts: its case name, a reply code and a sentence for
 * the user. Code and sentence group the cases the same way, so several causes share one answer
 * while the case name keeps them apart.
 */
#include "core/protocol/ipc_authentication_error.h"

namespace tavro {

std::string_view rawValue(IPCAuthenticationError::Case kind) {
    using C = IPCAuthenticationError::Case;
    // No default label, so a compiler can warn when a new case is left out. The return after the
    // switch covers a value outside the enum.
    switch (kind) {
    case C::invalidSecret: return "invalidSecret";
    case C::invalidRequestId: return "invalidRequestId";
    case C::invalidNonce: return "invalidNonce";
    case C::invalidEncoding: return "invalidEncoding";
    case C::invalidTimestamp: return "invalidTimestamp";
    case C::staleChallenge: return "staleChallenge";
    case C::challengeMismatch: return "challengeMismatch";
    case C::unknownOrReplayedChallenge: return "unknownOrReplayedChallenge";
    case C::invalidApplicationProof: return "invalidApplicationProof";
    case C::invalidRequestProof: return "invalidRequestProof";
    case C::messageTooLarge: return "messageTooLarge";
    case C::cryptoUnavailable: return "cryptoUnavailable";
    }
    return "cryptoUnavailable";
}

std::string IPCAuthenticationError::code() const {
    switch (kind_) {
    case Case::invalidTimestamp:
    case Case::staleChallenge:
        return "authStale";
    case Case::unknownOrReplayedChallenge:
        return "authReplay";
    case Case::messageTooLarge:
        return "messageTooLarge";
    case Case::cryptoUnavailable:
        return "authUnavailable";
    // These seven causes give one code, so a reply does not tell a wrong proof from a malformed
    // nonce.
    case Case::invalidSecret:
    case Case::invalidRequestId:
    case Case::invalidNonce:
    case Case::invalidEncoding:
    case Case::challengeMismatch:
    case Case::invalidApplicationProof:
    case Case::invalidRequestProof:
        return "authDenied";
    }
    return "authDenied";
}

std::string IPCAuthenticationError::userMessage() const {
    // Keep these groups in step with code(), or a reply would pair a code with the sentence for
    // another failure.
    switch (kind_) {
    case Case::invalidTimestamp:
    case Case::staleChallenge:
        return "The authentication challenge has expired or has an invalid timestamp.";
    case Case::unknownOrReplayedChallenge:
        return "The authentication challenge is unknown or has already been used.";
    case Case::messageTooLarge:
        return "The authenticated IPC payload exceeds the allowed size.";
    case Case::cryptoUnavailable:
        return "IPC authentication is not configured on this installation.";
    case Case::invalidSecret:
    case Case::invalidRequestId:
    case Case::invalidNonce:
    case Case::invalidEncoding:
    case Case::challengeMismatch:
    case Case::invalidApplicationProof:
    case Case::invalidRequestProof:
        return "IPC authentication failed.";
    }
    return "IPC authentication failed.";
}

// data() works as a C string because rawValue returns views of whole string literals, which are
// null-terminated and live as long as the program.
const char* IPCAuthenticationError::what() const noexcept { return rawValue(kind_).data(); }

}  // namespace tavro
