#pragma once
// What a message's failure travels as: the reply code and sentence the
// request server answers each error with, plus a detail (the schema path, the
// protocol error's number or field, the engine error's own sentence) that
// only the tests look at. Expectations spell the sentences out literally, so
// a changed sentence fails here.

#include <ostream>
#include <string>
#include <utility>

#include "core/model/engine_error.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/protocol/message_error.h"
#include "core/util/json_fields.h"

namespace tavro::protocol_test {

struct Outcome {
    std::string code;
    std::string message;
    std::string detail;
    bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& o, std::ostream* out) {
    *out << "{" << o.code << ", \"" << o.message << "\", " << o.detail << "}";
}

inline Outcome accepted() { return {"accepted", "", ""}; }
inline Outcome schema(std::string path) {
    return {"invalidSchema", "IPC message does not match the allowed command schema.", std::move(path)};
}
inline Outcome tooLarge(long long bytes) {
    return {"messageTooLarge", "IPC message exceeds the 1 MiB limit.", std::to_string(bytes)};
}
inline Outcome newerVersion(long long version) {
    return {"protocolVersion",
            "IPC protocol version " + std::to_string(version) + " is newer than this app supports.",
            std::to_string(version)};
}
inline Outcome invalidVersion() { return {"protocolVersion", "IPC protocol version is invalid.", "0"}; }
inline Outcome clientField(const std::string& name) { return {"malformed", "IPC " + name + " is invalid.", name}; }
inline Outcome unterminated(long long bytes) {
    return {"malformed", "IPC message was not newline terminated.", std::to_string(bytes)};
}
inline Outcome malformed() { return {"malformed", "IPC message is not valid JSON.", "0"}; }
inline Outcome missingRequestId() { return {"requestId", "IPC protocol v2 requires requestId.", "0"}; }
inline Outcome invalidRequestId() { return {"requestId", "IPC requestId is invalid.", "0"}; }
inline Outcome unsupported(std::string printed) { return {"unsupported", std::move(printed), ""}; }
// Any other error: the server's catch-all sentence; the detail names what
// was raised.
inline Outcome otherError(std::string detail) { return {"malformed", "Invalid IPC message.", std::move(detail)}; }
inline Outcome authentication(const std::string& code, const std::string& message, const std::string& caseName) {
    return {code, message, caseName};
}

template <class F>
Outcome outcomeOf(F&& f) {
    try {
        f();
        return accepted();
    } catch (const IPCSchemaError& e) {
        return {e.code(), e.userMessage(), e.field()};
    } catch (const IPCProtocolError& e) {
        const std::string detail =
            e.kind() == IPCProtocolError::Case::invalidClientField ? e.field() : std::to_string(e.number());
        return {e.code(), e.userMessage(), detail};
    } catch (const MessageError& e) {
        return {e.code(), e.userMessage(), ""};
    } catch (const IPCAuthenticationError& e) {
        return {e.code(), e.userMessage(), e.what()};
    } catch (const EngineError& e) {
        return otherError("EngineError." + e.code() + ": " + e.userMessage());
    } catch (const JsonDecodeError&) {
        return otherError("JsonDecodeError");
    }
}

}  // namespace tavro::protocol_test
