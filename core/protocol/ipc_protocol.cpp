/*
 * Supplies what the application announces about itself and the version its replies carry. One base
 * record is shared by all callers, and the variant that states whether authentication is required
 * is a changed copy of it.
 */
#include "core/protocol/ipc_protocol.h"

#include "core/protocol/ipc_authentication_protocol.h"

namespace tavro::TavroIPCProtocol {

const IPCCapabilities& capabilities() {
    // Built once, on the first call, so the returned reference stays valid from then on. The
    // command list is kept by hand: it holds the names the inbound schema accepts plus the two
    // authentication messages, and a new command must be added in both places.
    static const IPCCapabilities announced{
        .minimumProtocolVersion = minimumVersion,
        .maximumProtocolVersion = currentVersion,
        .maxMessageBytes = static_cast<std::int64_t>(maxMessageBytes),
        .requestCorrelation = true,
        .commands = {"hello",           "authChallenge",  "authRequest",     "probe",          "collectionPreview",
                     "download",        "downloadLater",  "start",           "scheduleWaiting", "startScheduled",
                     "cancelWaiting",   "moveQueued",     "moveWaiting",     "reviewJobs",     "applyJobReview",
                     "listWorkspace",   "editWorkspace",  "recheckFolder",   "fileSize",       "cancel",
                     "pause",           "resume",         "listJobs",        "revealFolder",   "openOutput",
                     "clearFinished",   "clearFailed",    "redownload",      "removeJob",      "lookup",
                     "setSpeed"},
        .jobKinds = {"progressive", "file", "hls", "dash", "page", "smooth", "hds"},
        .authenticationMethods = {std::string(IPCAuthenticationProtocol::method)},
        .authenticationRequired = false,
    };
    return announced;
}

IPCCapabilities capabilities(bool requiringAuthentication) {
    // A copy, so the shared record is never altered.
    IPCCapabilities copy = capabilities();
    copy.authenticationRequired = requiringAuthentication;
    return copy;
}

// Versions 1 and below give 1, and 2 or above gives 2: a request of version 7 is answered as 2.
std::int64_t responseVersion(std::int64_t requestVersion) { return requestVersion < 2 ? 1 : 2; }

}  // namespace tavro::TavroIPCProtocol
