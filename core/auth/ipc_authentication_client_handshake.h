#pragma once
// The whole authentication exchange over one local-protocol connection, from
// the client's side: send "authChallenge", read one reply, recognise a
// correlated error reply of the server, send "authRequest". Exactly two lines
// are written and one is read; the server's replies to the business message
// follow on the same connection and are the caller's to read. The handshake
// never closes the connection, also when it fails.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/auth/ipc_authentication_client.h"

namespace tavro {

class IPCConnection;

struct IPCAuthenticationHandshakeResult {
    std::string requestId;
    std::int64_t protocolVersion = 0;

    bool operator==(const IPCAuthenticationHandshakeResult&) const = default;
};

class IPCAuthenticationClientHandshakeError : public std::exception {
public:
    enum class Case {
        serverRejected,      // the server answered with a correlated error reply (its code kept)
        connectionClosed,    // the input ended instead of a reply
        invalidServerReply,  // an empty reply line, or an error reply that breaks its form
        messageTooLarge,     // a line to write or a reply above 1 MiB
    };

    static IPCAuthenticationClientHandshakeError serverRejected(std::string code);
    explicit IPCAuthenticationClientHandshakeError(Case kind) : kind_(kind) {}

    Case kind() const { return kind_; }
    // The server's code for serverRejected; empty otherwise.
    const std::string& serverCode() const { return serverCode_; }
    std::string code() const;  // the case name
    std::string userMessage() const;
    const char* what() const noexcept override;
    bool operator==(const IPCAuthenticationClientHandshakeError& other) const {
        return kind_ == other.kind_ && serverCode_ == other.serverCode_;
    }

private:
    Case kind_;
    std::string serverCode_;
};

namespace IPCAuthenticationClientHandshake {

inline constexpr std::size_t maxErrorJobIdBytes = 64;
inline constexpr std::size_t maxErrorCodeBytes = 64;
inline constexpr std::size_t maxErrorMessageBytes = 4096;

// Throws IPCAuthenticationClientHandshakeError, IPCAuthenticationBridgeError,
// IPCAuthenticationError or the connection's own errors.
IPCAuthenticationHandshakeResult perform(std::string_view payload, const IPCAuthenticationClient& client,
                                         IPCConnection& connection);

// The server's code when `reply` is a correlated error reply of this
// exchange; empty when it is no error reply at all (not JSON, not an object,
// no string "type", another "type"). Throws
// IPCAuthenticationClientHandshakeError messageTooLarge above 1 MiB and
// invalidServerReply for an "error" reply that breaks the form: exactly the
// keys "type", "protocolVersion", "requestId", "jobId", "code", "message";
// the same request identifier and version; a job identifier of at most 64
// bytes; a code of 1 to 64 ASCII letters, digits, ".", ":", "_" or "-"; a
// message of at most 4,096 bytes.
std::string correlatedServerError(std::string_view reply, std::string_view requestId, std::int64_t protocolVersion);

}  // namespace IPCAuthenticationClientHandshake

}  // namespace tavro
