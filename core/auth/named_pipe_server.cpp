/*
 * Gives the pipe server's errors their codes and texts, and sorts the numeric result of a mutex
 * wait into kinds. The two factories build messages that carry a cause.
 */
#include "core/auth/named_pipe_server.h"

namespace tavro {

NamedPipeServer::NamedPipeServer(JobQueue&) {}

NamedPipeServerError::NamedPipeServerError(Case kind) : kind_(kind) {
    // Every case but pipeAlreadyOwned gets the general text, so an error built from its case alone
    // names no cause.
    message_ = kind == Case::pipeAlreadyOwned ? "Another process already owns the secure Tavro pipe endpoint."
                                              : "Could not create the Tavro pipe.";
}

NamedPipeServerError NamedPipeServerError::endpoint(const WindowsNamedPipeSecurityError& error) {
    return {Case::endpoint, "Could not derive the current Tavro pipe endpoint: " + error.userMessage() + "."};
}

NamedPipeServerError NamedPipeServerError::secureCreateFailed(std::uint32_t code) {
    return {Case::secureCreateFailed,
            "Could not create the secure Tavro pipe (Windows error " + std::to_string(code) + ")."};
}

std::string NamedPipeServerError::code() const {
    switch (kind_) {
    case Case::endpoint: return "endpoint";
    case Case::secureCreateFailed: return "secureCreateFailed";
    case Case::createFailed: return "createFailed";
    case Case::pipeAlreadyOwned: return "pipeAlreadyOwned";
    }
    return "createFailed";
}

WindowsMutexWaitResult WindowsMutexWaitResult::fromCode(std::uint32_t code) {
    // Only an unlisted code is kept for diagnosis: 5 gives unexpected with 5, while the four
    // listed outcomes carry 0.
    switch (code) {
    case 0: return {Kind::acquired, 0};
    case 128: return {Kind::abandoned, 0};
    case 258: return {Kind::timedOut, 0};
    case 4'294'967'295u: return {Kind::failed, 0};
    default: return {Kind::unexpected, code};
    }
}

}  // namespace tavro
