#pragma once
// What the request server answers when one message fails: the reply code
// and sentence for each failure a line can meet (its decoding, the
// authentication exchange, a reply that could not be written), and the two
// replies it makes of its own accord. Every such reply carries an empty
// job identifier; the server adds the line's correlation.

#include <exception>
#include <string>
#include <string_view>

namespace tavro {

struct IPCErrorReply {
    std::string code;
    std::string message;

    bool operator==(const IPCErrorReply&) const = default;
};

namespace IPCErrorReplies {

inline constexpr std::string_view rateLimitedCode = "rateLimited";
inline constexpr std::string_view rateLimitedMessage =
    "Too many IPC messages on one connection. Reconnect and try again.";
inline constexpr std::string_view authRequiredCode = "authRequired";
inline constexpr std::string_view authRequiredMessage = "This Tavro app requires an authenticated native host.";
inline constexpr std::string_view otherCode = "malformed";
inline constexpr std::string_view otherMessage = "Invalid IPC message.";

// The protocol's, the schema's, the business decoder's and the
// authentication exchange's errors carry their own code and sentence;
// anything else (a record that does not decode, a failed write) is
// "malformed" with "Invalid IPC message.". Never throws.
IPCErrorReply forFailure(std::exception_ptr failure) noexcept;

IPCErrorReply rateLimited();
IPCErrorReply authRequired();

}  // namespace IPCErrorReplies

}  // namespace tavro
