#pragma once
// The lock that makes one Tavro per user: an exclusive flock on a file in the
// instance folder, held for the life of the process that got it. The kernel
// lets go when that process ends however it ends, so a crash leaves nothing
// to clean up. The descriptor is close-on-exec: the tools Tavro starts never
// inherit the lock.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/file_descriptor.h"

namespace tavro {

class SingleInstanceError : public std::exception {
public:
    enum class Case {
        folderUnavailable,  // no private folder for the lock and the socket
        lockFailed,         // the lock file could not be opened or locked
        socketPathTooLong,  // the socket's path does not fit a socket address
        listenFailed,       // the first instance could not listen
        notAnswering,       // another instance holds the lock but did not take the hand-over
    };

    SingleInstanceError(Case kind, std::string detail);
    Case kind() const { return kind_; }
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

namespace InstanceFiles {
inline constexpr const char* lockName = "app.lock";
inline constexpr const char* socketName = "app.sock";

// Where the lock and the socket live: the private runtime folder
// ($XDG_RUNTIME_DIR/tavro, 0700) when the session has one, else the support
// folder, which must then be a folder of this user that nobody else can
// enter. Throws SingleInstanceError folderUnavailable.
std::filesystem::path folder(const char* runtimeDirectory, const std::filesystem::path& support);
}  // namespace InstanceFiles

class InstanceLock {
public:
    // The lock when this process got it; absent when another process holds
    // it. Throws SingleInstanceError lockFailed when the file cannot be
    // opened (a folder or a link in its place, say) or locked.
    static std::optional<InstanceLock> tryAcquire(const std::filesystem::path& file);

    InstanceLock(InstanceLock&&) = default;
    InstanceLock& operator=(InstanceLock&&) = default;

private:
    explicit InstanceLock(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

}  // namespace tavro
