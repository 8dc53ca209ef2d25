/*
 * Turns a caught failure into a reply code and sentence by rethrowing it and matching its type,
 * and builds the two fixed replies for the message limit and for missing authentication.
 */
#include "core/server/ipc_error_reply.h"

#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_error.h"

namespace tavro {

IPCErrorReply IPCErrorReplies::forFailure(std::exception_ptr failure) noexcept {
    // The outer try also covers the inner handlers: copying a code or sentence there can throw,
    // and noexcept would then end the process.
    try {
        try {
            // A null pointer throws nothing and gets the general reply below.
            if (failure) std::rethrow_exception(failure);
        } catch (const IPCAuthenticationError& error) {
            return {error.code(), error.userMessage()};
        } catch (const IPCProtocolError& error) {
            return {error.code(), error.userMessage()};
        } catch (const IPCSchemaError& error) {
            return {error.code(), error.userMessage()};
        } catch (const MessageError& error) {
            return {error.code(), error.userMessage()};
        } catch (...) {
        }
        return {std::string(otherCode), std::string(otherMessage)};
    } catch (...) {
        // Building the strings ran out of memory: the reply stays empty and
        // the server's encoder drops it.
        return {};
    }
}

IPCErrorReply IPCErrorReplies::rateLimited() {
    return {std::string(rateLimitedCode), std::string(rateLimitedMessage)};
}

IPCErrorReply IPCErrorReplies::authRequired() {
    return {std::string(authRequiredCode), std::string(authRequiredMessage)};
}

}  // namespace tavro
