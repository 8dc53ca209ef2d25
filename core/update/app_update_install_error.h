#pragma once
// The one error of downloading and installing an application update.

#include <exception>
#include <string>

namespace tavro {

class AppUpdateInstallError : public std::exception {
public:
    enum class Case {
        downloadFailed,
        installFailed,
        invalidDownloadURL,
        checksumMismatch,
        bundleNotFound,
        bundleIdentifierMismatch,
        codeSignatureInvalid,
    };

    // `detail` is the sentence of downloadFailed and installFailed; the
    // other cases have fixed sentences.
    explicit AppUpdateInstallError(Case kind, std::string detail = {});

    static AppUpdateInstallError downloadFailed(std::string text) { return AppUpdateInstallError(Case::downloadFailed, std::move(text)); }
    static AppUpdateInstallError installFailed(std::string text) { return AppUpdateInstallError(Case::installFailed, std::move(text)); }

    Case kind() const { return kind_; }
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const AppUpdateInstallError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    Case kind_;
    std::string message_;
};

}  // namespace tavro
