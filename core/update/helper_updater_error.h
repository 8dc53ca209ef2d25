#pragma once
// The one error of checking and installing the external tools.

#include <exception>
#include <string>

namespace tavro {

class HelperUpdaterError : public std::exception {
public:
    enum class Case { http, badManifest, unconfiguredKeys, expiredManifest, rollbackDetected, checksumMismatch };

    // `detail` is the text of `http`; the other cases have fixed sentences.
    explicit HelperUpdaterError(Case kind, std::string detail = {});

    static HelperUpdaterError http(std::string text) { return HelperUpdaterError(Case::http, std::move(text)); }

    Case kind() const { return kind_; }
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const HelperUpdaterError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    Case kind_;
    std::string message_;
};

}  // namespace tavro
