#pragma once
// What the core carries for a Windows transport of the local protocol: the
// per-user, per-session pipe name and its security descriptor, the check
// that a connecting client belongs to the same user and session, the
// pairing runtime's policy and the two context records pairing a connection
// with an authenticator or a client. Pure computation; the one operation
// that needs Windows (currentEndpoint) answers unsupportedPlatform here.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/auth/ipc_authentication_client.h"
#include "core/auth/ipc_authenticator.h"

namespace tavro {

namespace WindowsIPCPairingRuntimePolicy {
inline constexpr std::string_view applicationDirectory = "Tavro";
inline constexpr bool nativeHostMayCreateSecret = false;
inline constexpr bool requiresSecureNamedPipe = true;
}  // namespace WindowsIPCPairingRuntimePolicy

struct WindowsIPCServerAuthenticationContext {
    std::uint64_t revision = 0;
    std::shared_ptr<IPCAuthenticator> authenticator;
};

struct WindowsIPCClientAuthenticationContext {
    std::uint64_t revision = 0;
    IPCAuthenticationClient client;
};

struct WindowsNamedPipeEndpoint {
    std::string name;
    std::string securityDescriptorSDDL;
    std::string userSID;
    std::uint32_t sessionID = 0;

    bool operator==(const WindowsNamedPipeEndpoint&) const = default;
};

class WindowsNamedPipeSecurityError : public std::exception {
public:
    enum class Case {
        currentProcessSessionUnavailable,  // these seven carry a system error code
        processOpenFailed,
        processTokenFailed,
        tokenInformationFailed,
        sidConversionFailed,
        securityDescriptorFailed,
        clientProcessUnavailable,
        invalidUserSID,
        invalidSessionID,
        pipeNameTooLong,
        unsupportedPlatform,
    };

    explicit WindowsNamedPipeSecurityError(Case kind, std::uint32_t systemCode = 0)
        : kind_(kind), systemCode_(systemCode) {}
    Case kind() const { return kind_; }
    std::uint32_t systemCode() const { return systemCode_; }
    std::string code() const;  // the case name
    // The case name, and the code in parentheses for the coded cases.
    std::string userMessage() const;
    const char* what() const noexcept override { return "WindowsNamedPipeSecurityError"; }
    bool operator==(const WindowsNamedPipeSecurityError& other) const {
        return kind_ == other.kind_ && systemCode_ == other.systemCode_;
    }

private:
    Case kind_;
    std::uint32_t systemCode_;
};

namespace WindowsNamedPipeSecurity {
inline constexpr std::string_view pipePrefix = "Tavro";
inline constexpr std::size_t maximumPipeNameUTF16Units = 240;
inline constexpr std::uint32_t maximumSessionID = 2'147'483'647;

// The SID unchanged, or invalidUserSID.
std::string validatedSID(std::string_view sid);
// "\\.\pipe\Tavro.<session>.<sid>", owned by the user with a protected list
// granting that user alone generic all access. invalidUserSID,
// invalidSessionID above 2,147,483,647, pipeNameTooLong above 240 UTF-16
// units (which a valid SID and session never reach).
WindowsNamedPipeEndpoint endpoint(std::string_view userSID, std::uint32_t sessionID);
// The same SID text and the same session; malformed input throws rather
// than answering false.
bool clientIdentityMatches(std::string_view expectedSID, std::uint32_t expectedSessionID, std::string_view clientSID,
                           std::uint32_t clientSessionID);
// Always unsupportedPlatform on this platform.
WindowsNamedPipeEndpoint currentEndpoint();
}  // namespace WindowsNamedPipeSecurity

}  // namespace tavro
