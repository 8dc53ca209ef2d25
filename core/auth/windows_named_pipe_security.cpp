/*
 * Derives the pipe name and access descriptor for one user and session, and compares a client's
 * user and session with the expected ones. The SID is pasted into both texts without escaping, so
 * validatedSID has to run before either is built.
 */
#include "core/auth/windows_named_pipe_security.h"

#include "core/auth/windows_pairing_secret_store_policy.h"
#include "core/util/text.h"

namespace tavro {

namespace {
using C = WindowsNamedPipeSecurityError::Case;
}

std::string WindowsNamedPipeSecurityError::code() const {
    switch (kind_) {
    case C::currentProcessSessionUnavailable: return "currentProcessSessionUnavailable";
    case C::processOpenFailed: return "processOpenFailed";
    case C::processTokenFailed: return "processTokenFailed";
    case C::tokenInformationFailed: return "tokenInformationFailed";
    case C::sidConversionFailed: return "sidConversionFailed";
    case C::securityDescriptorFailed: return "securityDescriptorFailed";
    case C::clientProcessUnavailable: return "clientProcessUnavailable";
    case C::invalidUserSID: return "invalidUserSID";
    case C::invalidSessionID: return "invalidSessionID";
    case C::pipeNameTooLong: return "pipeNameTooLong";
    case C::unsupportedPlatform: return "unsupportedPlatform";
    }
    return "unsupportedPlatform";
}

std::string WindowsNamedPipeSecurityError::userMessage() const {
    switch (kind_) {
    case C::invalidUserSID:
    case C::invalidSessionID:
    case C::pipeNameTooLong:
    case C::unsupportedPlatform:
        return code();
    // The remaining cases carry a system code: processOpenFailed with 5 gives
    // "processOpenFailed(code: 5)", without a space.
    default:
        return code() + "(code: " + std::to_string(systemCode_) + ")";
    }
}

std::string WindowsNamedPipeSecurity::validatedSID(std::string_view sid) {
    if (!isValidWindowsSID(sid)) throw WindowsNamedPipeSecurityError(C::invalidUserSID);
    return std::string(sid);
}

WindowsNamedPipeEndpoint WindowsNamedPipeSecurity::endpoint(std::string_view userSID, std::uint32_t sessionID) {
    const std::string sid = validatedSID(userSID);
    if (sessionID > maximumSessionID) throw WindowsNamedPipeSecurityError(C::invalidSessionID);
    // Session 1 and S-1-5-18 give \\.\pipe\Tavro.1.S-1-5-18.
    std::string name = "\\\\.\\pipe\\" + std::string(pipePrefix) + "." + std::to_string(sessionID) + "." + sid;
    // The longest valid input takes 9 + 5 + 1 + 10 + 1 + 184 = 210 units, so this limit matters
    // only if the prefix or the SID and session limits grow.
    if (text::utf16Length(name) > maximumPipeNameUTF16Units) throw WindowsNamedPipeSecurityError(C::pipeNameTooLong);
    return WindowsNamedPipeEndpoint{std::move(name), "O:" + sid + "D:P(A;;GA;;;" + sid + ")", sid, sessionID};
}

bool WindowsNamedPipeSecurity::clientIdentityMatches(std::string_view expectedSID, std::uint32_t expectedSessionID,
                                                     std::string_view clientSID, std::uint32_t clientSessionID) {
    // Called only for the exception; the returned copies are dropped.
    validatedSID(expectedSID);
    validatedSID(clientSID);
    if (expectedSessionID > maximumSessionID || clientSessionID > maximumSessionID) {
        throw WindowsNamedPipeSecurityError(C::invalidSessionID);
    }
    // The SIDs are compared as text, not by number: S-1-5-018 passes validation but does not equal
    // S-1-5-18.
    return expectedSID == clientSID && expectedSessionID == clientSessionID;
}

WindowsNamedPipeEndpoint WindowsNamedPipeSecurity::currentEndpoint() {
    throw WindowsNamedPipeSecurityError(C::unsupportedPlatform);
}

}  // namespace tavro
