#pragma once
// A message that breaks the command schema. The text names the offending
// value ("jobId", "source.cookie", "download.foo", "urls[3]"); clients only
// ever see the fixed code and sentence, never the path.

#include <exception>
#include <string>

namespace tavro {

class IPCSchemaError : public std::exception {
public:
    static IPCSchemaError invalidField(std::string path) { return IPCSchemaError(std::move(path)); }

    const std::string& field() const { return field_; }
    std::string code() const { return "invalidSchema"; }
    std::string userMessage() const { return "IPC message does not match the allowed command schema."; }
    const char* what() const noexcept override { return field_.c_str(); }

    bool operator==(const IPCSchemaError& other) const { return field_ == other.field_; }

private:
    explicit IPCSchemaError(std::string field) : field_(std::move(field)) {}

    std::string field_;
};

}  // namespace tavro
