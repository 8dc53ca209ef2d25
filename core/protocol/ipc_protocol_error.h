#pragma once
// The local protocol's own failures: sizes, framing, JSON shape, protocol
// version and request identifiers. Each case has the reply code and the
// sentence the request server sends back.

#include <cstdint>
#include <exception>
#include <string>

namespace tavro {

class IPCProtocolError : public std::exception {
public:
    enum class Case {
        messageTooLarge,             // payload: the offending byte count
        unsupportedProtocolVersion,  // payload: the version named
        invalidClientField,          // payload: the field's name
        unterminatedMessage,         // payload: the bytes left over
        malformedJSON,
        missingRequestId,
        invalidRequestId,
        invalidProtocolVersion,
    };

    static IPCProtocolError messageTooLarge(std::int64_t bytes) { return {Case::messageTooLarge, bytes, {}}; }
    static IPCProtocolError unsupportedProtocolVersion(std::int64_t version) {
        return {Case::unsupportedProtocolVersion, version, {}};
    }
    static IPCProtocolError invalidClientField(std::string field) {
        return {Case::invalidClientField, 0, std::move(field)};
    }
    static IPCProtocolError unterminatedMessage(std::int64_t bytes) { return {Case::unterminatedMessage, bytes, {}}; }
    static IPCProtocolError malformedJSON() { return {Case::malformedJSON, 0, {}}; }
    static IPCProtocolError missingRequestId() { return {Case::missingRequestId, 0, {}}; }
    static IPCProtocolError invalidRequestId() { return {Case::invalidRequestId, 0, {}}; }
    static IPCProtocolError invalidProtocolVersion() { return {Case::invalidProtocolVersion, 0, {}}; }

    Case kind() const { return kind_; }
    // The integer payload (byte count or version); 0 for other cases.
    std::int64_t number() const { return number_; }
    // The field name of invalidClientField; empty for other cases.
    const std::string& field() const { return field_; }

    // The reply code ("messageTooLarge", "malformed", "requestId", "protocolVersion").
    std::string code() const;
    std::string userMessage() const;
    const char* what() const noexcept override;

    bool operator==(const IPCProtocolError& other) const {
        return kind_ == other.kind_ && number_ == other.number_ && field_ == other.field_;
    }

private:
    IPCProtocolError(Case kind, std::int64_t number, std::string field);

    Case kind_;
    std::int64_t number_;
    std::string field_;
    std::string what_;
};

}  // namespace tavro
