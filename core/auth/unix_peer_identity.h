#pragma once
// The identity of the process at the other end of a connected Unix stream
// socket, as the kernel recorded it: effective user, effective group and
// process identifier. The native-messaging host trusts the application only
// when it runs as the same user and group; the authentication bootstrap
// requires the same before it looks any further.

#include <cstdint>
#include <exception>
#include <string>

namespace tavro {

struct UnixPeerIdentity {
    std::uint32_t effectiveUserID = 0;
    std::uint32_t effectiveGroupID = 0;
    std::int32_t processID = 0;  // positive for a valid identity

    bool operator==(const UnixPeerIdentity&) const = default;
};

class UnixPeerIdentityError : public std::exception {
public:
    enum class Case {
        credentialLookupFailed,  // carries errno
        processLookupFailed,     // carries errno
        invalidDescriptor,
        invalidIdentity,
        unsupportedPlatform,  // for platforms without peer credentials; never raised here
    };

    static UnixPeerIdentityError credentialLookupFailed(std::int32_t errorNumber);
    static UnixPeerIdentityError processLookupFailed(std::int32_t errorNumber);
    static UnixPeerIdentityError invalidDescriptor();
    static UnixPeerIdentityError invalidIdentity();
    static UnixPeerIdentityError unsupportedPlatform();

    Case kind() const { return kind_; }
    // The errno of the two lookup cases, 0 otherwise.
    std::int32_t errorNumber() const { return errorNumber_; }
    std::string code() const;  // the case name
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const UnixPeerIdentityError& other) const {
        return kind_ == other.kind_ && errorNumber_ == other.errorNumber_;
    }

private:
    UnixPeerIdentityError(Case kind, std::int32_t errorNumber);
    Case kind_;
    std::int32_t errorNumber_;
    std::string message_;
};

namespace UnixPeerIdentityObserver {
// The peer of a connected or accepted Unix stream socket (SO_PEERCRED).
// A negative descriptor is invalidDescriptor without any system call; a
// failed lookup is credentialLookupFailed with errno; a peer without a
// process identifier in our namespace is invalidIdentity.
UnixPeerIdentity observe(int socketFD);
}  // namespace UnixPeerIdentityObserver

namespace UnixPeerIdentityPolicy {
// Same effective user and same effective group as this process.
bool matchesCurrentUser(const UnixPeerIdentity& identity);
// The process identifier is positive.
bool isValid(const UnixPeerIdentity& identity);
}  // namespace UnixPeerIdentityPolicy

}  // namespace tavro
