#pragma once
// The Windows named-pipe counterparts of the local transport, kept so the
// same core describes both platforms: the transport interface, the pipe
// server (inert here: start and stop do nothing, so no pipe exists and
// nothing reaches the request server through it), its error vocabulary, the
// owner of one native handle and the classification of a mutex wait.

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/auth/windows_named_pipe_security.h"

namespace tavro {

class JobQueue;

class IPCTransport {
public:
    virtual ~IPCTransport() = default;
    virtual void start() = 0;
    virtual void stop() noexcept = 0;
};

class NamedPipeServer final : public IPCTransport {
public:
    static constexpr std::string_view pipeName = "\\\\.\\pipe\\Tavro";

    // Keeps no reference to the queue.
    explicit NamedPipeServer(JobQueue& queue);
    void start() override {}
    void stop() noexcept override {}
};

class NamedPipeServerError : public std::exception {
public:
    enum class Case { endpoint, secureCreateFailed, createFailed, pipeAlreadyOwned };

    static NamedPipeServerError endpoint(const WindowsNamedPipeSecurityError& error);
    static NamedPipeServerError secureCreateFailed(std::uint32_t code);
    explicit NamedPipeServerError(Case kind);

    Case kind() const { return kind_; }
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    NamedPipeServerError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Case kind_;
    std::string message_;
};

// The resource was used after close().
class NativeResourceAccessError : public std::exception {
public:
    std::string code() const { return "closed"; }
    std::string userMessage() const { return "The native resource is closed."; }
    const char* what() const noexcept override { return "The native resource is closed."; }
    bool operator==(const NativeResourceAccessError&) const { return true; }
};

// Owns one native resource and releases it exactly once, outside its lock,
// never while a use of it is running.
template <typename Resource>
class NativeResourceOwner {
public:
    NativeResourceOwner(Resource resource, std::function<void(Resource)> release)
        : resource_(std::move(resource)), release_(std::move(release)) {}
    ~NativeResourceOwner() { close(); }
    NativeResourceOwner(const NativeResourceOwner&) = delete;
    NativeResourceOwner& operator=(const NativeResourceOwner&) = delete;

    // Runs `use` with the resource under the lock (it must not call back into
    // this owner); its failure passes through. NativeResourceAccessError
    // after close(), without running `use`.
    template <typename Use>
    auto withResource(Use&& use) -> decltype(use(std::declval<Resource&>())) {
        std::lock_guard lock(mutex_);
        if (!resource_) throw NativeResourceAccessError();
        return std::forward<Use>(use)(*resource_);
    }

    void close() {
        std::optional<Resource> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(resource_);
        }
        if (taken && release_) release_(std::move(*taken));
    }

private:
    std::mutex mutex_;
    std::optional<Resource> resource_;
    std::function<void(Resource)> release_;
};

struct WindowsMutexWaitResult {
    enum class Kind { unexpected, acquired, abandoned, timedOut, failed };
    Kind kind = Kind::unexpected;
    std::uint32_t code = 0;  // the code of an unexpected result

    // 0 acquired, 128 abandoned, 258 timed out, 4294967295 failed, anything
    // else unexpected with its code.
    static WindowsMutexWaitResult fromCode(std::uint32_t code);
    bool operator==(const WindowsMutexWaitResult&) const = default;
};

}  // namespace tavro
