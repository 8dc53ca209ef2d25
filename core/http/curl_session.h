#pragma once
// What a transfer on libcurl shares with the transfers before it: a pool of
// idle transfer handles, each with its own live connections, and a shared
// DNS and TLS-session cache. A download asks for many small ranges of one
// file, so handing the next request a handle that is already connected to
// that origin decides its speed. Nothing here keeps cookies, credentials or
// cached bodies.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavro {

namespace HTTPSessionLimits {
// A request fails when no byte moved for this long, or when the connection
// could not be made in this time; a transfer that keeps moving never does.
inline constexpr std::chrono::seconds idleTimeout{60};
// Idle handles kept for reuse; more than this many parallel transfers
// simply close their connections when they end.
inline constexpr std::size_t pooledHandles = 16;
inline constexpr std::int64_t memoryBodyMaximumBytes = 256LL * 1024 * 1024;
// What a request says it comes from when nothing else is known; the
// application adds its version.
inline constexpr const char* defaultUserAgent = "Tavro";
}  // namespace HTTPSessionLimits

struct HTTPSessionConfiguration {
    // Trust anchors in PEM to use instead of the system's store. TLS
    // verification itself is always on.
    std::optional<std::filesystem::path> caBundle;
    std::chrono::seconds idleTimeout = HTTPSessionLimits::idleTimeout;
    // No body is held in memory beyond this, whatever cap a caller asks for;
    // bodies that can be larger belong in a streamed file.
    std::int64_t memoryBodyMaximumBytes = HTTPSessionLimits::memoryBodyMaximumBytes;
    // Sent with every request that carries no User-Agent of its own (a
    // source's, from the browser that found it); empty sends none.
    std::string userAgent = HTTPSessionLimits::defaultUserAgent;

    bool operator==(const HTTPSessionConfiguration&) const = default;
};

class CurlSession {
public:
    explicit CurlSession(HTTPSessionConfiguration configuration = {});
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    const HTTPSessionConfiguration& configuration() const { return configuration_; }

    // One transfer handle, lent for one request and returned to the pool
    // (with its connections) when the lease ends. The handle pointers are
    // libcurl's, opaque outside the transfer code.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        void* easy() const { return easy_; }
        void* multi() const { return multi_; }
        // Keep the handle out of the pool, e.g. after a transfer that was
        // torn down half-way.
        void discard() { reusable_ = false; }

    private:
        friend class CurlSession;
        Lease(CurlSession* session, void* multi, void* easy, std::string origin);
        CurlSession* session_;
        void* multi_;
        void* easy_;
        std::string origin_;
        bool reusable_ = true;
    };

    // A handle last used for `origin` (scheme, host, port and proxy) when one
    // is idle, else the most recently returned one, else a new one.
    Lease lease(const std::string& origin);

    // The shared DNS and TLS-session cache, for the transfer code.
    void* share() const;

    // How many transfer handles this session has made: one for a run of
    // sequential requests that reused their connection.
    std::size_t handlesCreated() const;

private:
    struct Impl;
    void giveBack(void* multi, void* easy, std::string origin, bool reusable);

    HTTPSessionConfiguration configuration_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavro
