#pragma once
// The folder for this user's sockets and lock files while the session lasts:
// "tavro" inside $XDG_RUNTIME_DIR, owned by the user and closed to everyone
// else (0700). Nothing there survives a log-out, and nobody else can put a
// socket or a lock file in its place.

#include <exception>
#include <filesystem>
#include <string>

namespace tavro {

class PrivateRuntimeFolderError : public std::exception {
public:
    enum class Case {
        unavailable,  // no absolute XDG_RUNTIME_DIR
        unsafe,       // the folder is a link, not a folder, or another user's
        createFailed,
    };

    PrivateRuntimeFolderError(Case kind, std::string detail);
    Case kind() const { return kind_; }
    std::string code() const;  // the case name
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

namespace PrivateRuntimeFolder {
inline constexpr const char* folderName = "tavro";

// "<runtimeDirectory>/tavro", created when missing and made 0700 when it is
// ours but open to others. `runtimeDirectory` is the value of
// XDG_RUNTIME_DIR (null when unset). Throws PrivateRuntimeFolderError.
std::filesystem::path ensure(const char* runtimeDirectory);
}  // namespace PrivateRuntimeFolder

}  // namespace tavro
