#pragma once
// The business decoder's refusals: a "type" that names no request, or a
// missing key. Their reply code is "unsupported"; their sentence is their
// printed form, the case name and the text as a quoted literal:
// unknownType("Download"), missingField("type").

#include <exception>
#include <string>

namespace tavro {

class MessageError : public std::exception {
public:
    enum class Case { unknownType, missingField };

    static MessageError unknownType(std::string type) { return {Case::unknownType, std::move(type)}; }
    static MessageError missingField(std::string key) { return {Case::missingField, std::move(key)}; }

    Case kind() const { return kind_; }
    // The unknown type, or the missing key.
    const std::string& value() const { return value_; }
    std::string code() const { return "unsupported"; }
    std::string userMessage() const;
    const char* what() const noexcept override { return value_.c_str(); }

    bool operator==(const MessageError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

private:
    MessageError(Case kind, std::string value) : kind_(kind), value_(std::move(value)) {}

    Case kind_;
    std::string value_;
};

}  // namespace tavro
