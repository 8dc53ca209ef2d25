#pragma once
// The failures of the challenge-response exchange. The reply code and
// sentence of each case are the ones the request server answers with.

#include <exception>
#include <string>
#include <string_view>

namespace tavro {

class IPCAuthenticationError : public std::exception {
public:
    enum class Case {
        invalidSecret,               // a secret that is not exactly 32 bytes
        invalidRequestId,            // a request identifier breaking its rule
        invalidNonce,                // the random source gave other than 32 bytes
        invalidEncoding,             // an encoded field fails strict decoding or has the wrong length
        invalidTimestamp,            // a negative clock, inconsistent times, outside the window, overflow
        staleChallenge,              // the challenge expired before the checking clock
        challengeMismatch,           // wrong method, or a request or reply not matching its challenge
        unknownOrReplayedChallenge,  // no pending challenge has the request's server nonce
        invalidApplicationProof,     // the client finds the server's proof wrong
        invalidRequestProof,         // the server finds the client's proof wrong
        messageTooLarge,             // a payload above the authenticated payload bound
        cryptoUnavailable,           // randomness or hashing failed, or authentication is not configured
    };

    explicit IPCAuthenticationError(Case kind) : kind_(kind) {}

    Case kind() const { return kind_; }
    // "authDenied", "authStale", "authReplay", "messageTooLarge" or "authUnavailable".
    std::string code() const;
    std::string userMessage() const;
    // The case name; never carries a secret.
    const char* what() const noexcept override;

    bool operator==(const IPCAuthenticationError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

std::string_view rawValue(IPCAuthenticationError::Case kind);

}  // namespace tavro
