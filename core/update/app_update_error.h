#pragma once
// The one error of a release feed check.

#include <exception>
#include <string>

namespace tavro {

class AppUpdateError : public std::exception {
public:
    enum class Case { http, badFeed, unconfiguredKeys, expiredFeed, rollbackDetected };

    // `detail` is the text of `http` (a transport failure's sentence, or
    // "HTTP " and a status); the other cases have fixed sentences.
    explicit AppUpdateError(Case kind, std::string detail = {});

    static AppUpdateError http(std::string text) { return AppUpdateError(Case::http, std::move(text)); }

    Case kind() const { return kind_; }
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const AppUpdateError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    Case kind_;
    std::string message_;
};

}  // namespace tavro
