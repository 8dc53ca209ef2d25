#pragma once
// The client's side of the authentication exchange as messages on the wire.
// `IPCAuthenticationBridge::begin` checks one business message that is to go
// out authenticated and starts an exchange for it; the exchange writes the
// "authChallenge" message, reads the server's "authChallengeResult" strictly
// (exactly its nine keys, exact integers, the same request identifier and
// version) and writes the "authRequest" message that carries the business
// message under the client's proof.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/auth/ipc_authentication_client.h"

namespace tavro {

class IPCAuthenticationBridgeError : public std::exception {
public:
    enum class Case {
        invalidPayload,        // the business message is refused by the envelope decoder
        unsupportedProtocol,   // not protocol version 2 with a request identifier
        nestedAuthentication,  // the business message is itself an authentication message
        invalidChallenge,      // a message cannot be written, or the reply is no valid challenge
        messageTooLarge,       // a business message above 750,000 bytes, a message above 1 MiB
    };

    explicit IPCAuthenticationBridgeError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    std::string code() const;  // the case name
    std::string userMessage() const;
    const char* what() const noexcept override;
    bool operator==(const IPCAuthenticationBridgeError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

// One business message on its way through the exchange. A value; nothing of
// it outlives the handshake.
class IPCAuthenticationExchange {
public:
    IPCAuthenticationExchange(std::string requestId, std::int64_t protocolVersion, std::string payload,
                              IPCAuthenticationClient client, IPCAuthenticationClientSession session);

    const std::string& requestId() const { return requestId_; }
    std::int64_t protocolVersion() const { return protocolVersion_; }

    // The "authChallenge" message (four keys), without a line end. Throws
    // IPCAuthenticationBridgeError invalidChallenge or messageTooLarge.
    std::string challengeMessage() const;

    // The "authRequest" message (ten keys) for the server's reply line,
    // without a line end. Throws IPCAuthenticationBridgeError:
    // messageTooLarge for a reply or message above 1 MiB, invalidChallenge
    // for a reply that is no valid challenge result; the client's
    // IPCAuthenticationError for a challenge that fails its checks.
    std::string authenticatedMessage(std::string_view reply) const;

private:
    IPCAuthChallengeResult decodeChallengeResult(std::string_view reply) const;

    std::string requestId_;
    std::int64_t protocolVersion_;
    std::string payload_;
    IPCAuthenticationClient client_;
    IPCAuthenticationClientSession session_;
};

namespace IPCAuthenticationBridge {
// Throws IPCAuthenticationBridgeError (messageTooLarge before parsing,
// invalidPayload, unsupportedProtocol, nestedAuthentication) or the client's
// error from begin(). A hello or a business message of version 2 with a
// request identifier starts an exchange.
IPCAuthenticationExchange begin(std::string_view payload, const IPCAuthenticationClient& client);
}  // namespace IPCAuthenticationBridge

// The exact-integer rule of the exchange: a JSON number that is not a
// Boolean, was written without fraction or exponent and fits a signed 64-bit
// integer.
namespace IPCAuthenticationWire {
bool isExactInteger(const nlohmann::json& value);
}  // namespace IPCAuthenticationWire

}  // namespace tavro
