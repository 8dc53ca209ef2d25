/*
 * Turns each kind of protocol failure into a coarse reply code and a full sentence. Several kinds
 * share one code, so the code alone cannot tell invalid JSON from an unterminated message. The
 * constructor composes the sentence once and stores it, which lets what() stay noexcept and return
 * a pointer valid for the life of the error object.
 */
#include "core/protocol/ipc_protocol_error.h"

namespace tavro {

// what_ is declared last, so kind_, number_ and field_ are already set when userMessage() reads
// them here. Declaring it earlier would read uninitialised members.
IPCProtocolError::IPCProtocolError(Case kind, std::int64_t number, std::string field)
    : kind_(kind), number_(number), field_(std::move(field)), what_(userMessage()) {}

std::string IPCProtocolError::code() const {
    switch (kind_) {
    case Case::messageTooLarge:
        return "messageTooLarge";
    case Case::unsupportedProtocolVersion:
    case Case::invalidProtocolVersion:
        return "protocolVersion";
    case Case::invalidClientField:
    case Case::unterminatedMessage:
    case Case::malformedJSON:
        return "malformed";
    case Case::missingRequestId:
    case Case::invalidRequestId:
        return "requestId";
    }
    // Reached only when kind_ holds a value outside the enumeration.
    return "malformed";
}

std::string IPCProtocolError::userMessage() const {
    switch (kind_) {
    case Case::messageTooLarge:
        // Names the bound, whatever the offending size was.
        return "IPC message exceeds the 1 MiB limit.";
    case Case::unsupportedProtocolVersion:
        return "IPC protocol version " + std::to_string(number_) + " is newer than this app supports.";
    case Case::invalidClientField:
        return "IPC " + field_ + " is invalid.";
    case Case::unterminatedMessage:
        return "IPC message was not newline terminated.";
    case Case::malformedJSON:
        return "IPC message is not valid JSON.";
    case Case::missingRequestId:
        return "IPC protocol v2 requires requestId.";
    case Case::invalidRequestId:
        return "IPC requestId is invalid.";
    case Case::invalidProtocolVersion:
        return "IPC protocol version is invalid.";
    }
    return "IPC message is not valid JSON.";
}

const char* IPCProtocolError::what() const noexcept { return what_.c_str(); }

}  // namespace tavro
