/*
 * Keeps pairs of libcurl handles for reuse: an easy handle that runs one request at a time and the
 * multi handle whose cache holds its live connections. lease takes a pair out of the idle list,
 * and giveBack files it again or frees it when the Lease is destroyed, so a pair is never idle and
 * in use at once. A Lease holds a plain pointer to the session, which must outlive it.
 */
#include "core/http/curl_session.h"

#include <array>
#include <deque>
#include <mutex>
#include <new>

#include <curl/curl.h>

namespace tavro {
namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Idle {
    CURLM* multi;
    CURL* easy;
    std::string origin;
};

}  // namespace

struct CurlSession::Impl {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by libcurl's own enum value, so a DNS lookup
    // does not wait for a TLS session lookup.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    std::mutex poolMutex;
    std::deque<Idle> idle;  // most recently returned at the back
    std::size_t created = 0;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<std::size_t>(data)].unlock();
    }
};

CurlSession::CurlSession(HTTPSessionConfiguration configuration)
    : configuration_(std::move(configuration)), impl_(std::make_unique<Impl>()) {
    initialiseCurlOnce();
    impl_->share = curl_share_init();
    if (!impl_->share) throw std::bad_alloc();
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // The callbacks get the address of Impl, which stays the same because it lives on the heap.
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    // Connections are not shared here: libcurl does not support one
    // connection cache across concurrent threads. They live in the pooled
    // handles instead.
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlSession::~CurlSession() {
    for (auto& entry : impl_->idle) {
        curl_multi_remove_handle(entry.multi, entry.easy);
        curl_easy_cleanup(entry.easy);
        curl_multi_cleanup(entry.multi);
    }
    impl_->idle.clear();
    // Comes after the easy handles are gone: libcurl refuses to free a share that a handle still
    // uses.
    curl_share_cleanup(impl_->share);
}

void* CurlSession::share() const { return impl_->share; }

std::size_t CurlSession::handlesCreated() const {
    std::lock_guard lock(impl_->poolMutex);
    return impl_->created;
}

CurlSession::Lease CurlSession::lease(const std::string& origin) {
    {
        std::lock_guard lock(impl_->poolMutex);
        auto& idle = impl_->idle;
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->origin == origin) {
                Idle found = *it;
                // The base of a reverse iterator lies one past its element, so the extra step is
                // what makes erase hit the entry just copied.
                idle.erase(std::next(it).base());
                return Lease(this, found.multi, found.easy, origin);
            }
        }
        // No handle for this origin is idle. One from another origin still spares the set-up, and
        // its lease files it under the new origin.
        if (!idle.empty()) {
            Idle found = idle.back();
            idle.pop_back();
            return Lease(this, found.multi, found.easy, origin);
        }
        ++impl_->created;
    }
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    if (!multi || !easy) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        throw std::bad_alloc();
    }
    return Lease(this, multi, easy, origin);
}

void CurlSession::giveBack(void* multi, void* easy, std::string origin, bool reusable) {
    auto* m = static_cast<CURLM*>(multi);
    auto* e = static_cast<CURL*>(easy);
    if (reusable) {
        std::lock_guard lock(impl_->poolMutex);
        // With the pool full, control falls through and the pair is freed, which closes its
        // connections.
        if (impl_->idle.size() < HTTPSessionLimits::pooledHandles) {
            impl_->idle.push_back(Idle{m, e, std::move(origin)});
            return;
        }
    }
    curl_easy_cleanup(e);
    curl_multi_cleanup(m);
}

CurlSession::Lease::Lease(CurlSession* session, void* multi, void* easy, std::string origin)
    : session_(session), multi_(multi), easy_(easy), origin_(std::move(origin)) {}

CurlSession::Lease::Lease(Lease&& other) noexcept
    : session_(other.session_),
      multi_(other.multi_),
      easy_(other.easy_),
      origin_(std::move(other.origin_)),
      reusable_(other.reusable_) {
    // A moved-from lease has no session, so its destructor returns nothing; otherwise the pair
    // would be given back twice.
    other.session_ = nullptr;
    other.multi_ = nullptr;
    other.easy_ = nullptr;
}

CurlSession::Lease::~Lease() {
    if (session_) session_->giveBack(multi_, easy_, std::move(origin_), reusable_);
}

}  // namespace tavro
