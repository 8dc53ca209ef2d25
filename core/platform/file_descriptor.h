#pragma once
// Owns one open file descriptor and closes it when it goes out of scope, so
// an early return or exception never leaks it.

#include <unistd.h>

#include <utility>

namespace tavro {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor to the caller, who closes it (and checks that close).
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace tavro
