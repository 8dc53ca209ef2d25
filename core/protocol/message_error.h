#pragma once
// The business decoder's refusals: a "type" that names no request, or a
// missing key. They carry no sentence of their own: the request server
// answers them with the code "unsupported" and their printed form, the case
// name with the value as a quoted literal: missingField("type").

#include <exception>
#include <string>
#include <string_view>

namespace tavro {

class MessageError : public std::exception {
public:
    enum class Case { unknownType, missingField };

    static MessageError unknownType(std::string type) { return {Case::unknownType, std::move(type)}; }
    static MessageError missingField(std::string key) { return {Case::missingField, std::move(key)}; }

    Case kind() const { return kind_; }
    // The unknown type, or the missing key.
    const std::string& value() const { return value_; }
    // The reply code of both cases.
    std::string code() const { return "unsupported"; }
    // The printed form: unknownType("Download"), missingField("type").
    const std::string& userMessage() const { return printed_; }
    const char* what() const noexcept override { return printed_.c_str(); }

    bool operator==(const MessageError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

private:
    MessageError(Case kind, std::string value);

    Case kind_;
    std::string value_;
    std::string printed_;
};

std::string_view caseName(MessageError::Case c);

}  // namespace tavro
