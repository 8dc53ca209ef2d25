/*
 * Paces transfers by charging bytes to a token bucket and sleeping off the debt. A reservation
 * credits the time passed, subtracts its bytes even if the balance goes below zero, and turns the
 * shortfall into seconds; the parents are charged with the same time stamp, and the longest wait
 * counts. Each limiter guards its own rate, balance and refill time with its own mutex, and the
 * sleep runs after the locks are released, so other callers can go on reserving.
 */
#include "core/http/bandwidth_limiter.h"

#include <algorithm>

#include "core/util/cancellation.h"

namespace tavro {
namespace {
// Turns every rate below 1 into "absent", so later code need only test for presence and never
// divides by zero.
std::optional<std::int64_t> normalizedRate(std::optional<std::int64_t> rate) {
    if (!rate || *rate < 1) return std::nullopt;
    return rate;
}

// A rate of 1,000,000 bytes per second gives a bucket of 250,000.
double fullBucket(std::optional<std::int64_t> rate) {
    return rate ? static_cast<double>(*rate) * BandwidthLimits::burstSeconds : 0.0;
}
}  // namespace

BandwidthLimiter::BandwidthLimiter(std::optional<std::int64_t> bytesPerSecond, Timing timing)
    : BandwidthLimiter(bytesPerSecond, nullptr, false, std::move(timing)) {}

BandwidthLimiter::BandwidthLimiter(std::optional<std::int64_t> bytesPerSecond,
                                   std::shared_ptr<BandwidthLimiter> parent, bool inheritsParent, Timing timing)
    : parent_(std::move(parent)),
      inheritsParent_(inheritsParent),
      clock_(std::move(timing.clock)),
      sleeper_(std::move(timing.sleeper)) {
    // The clock must be settled before setLimitLocked below reads it. No lock is needed here, as
    // no other thread can know the object yet.
    if (!clock_) clock_ = parent_ ? parent_->clock_ : std::make_shared<SteadyClock>();
    if (!sleeper_) sleeper_ = parent_ ? parent_->sleeper_ : std::make_shared<TaskSleeper>();
    setLimitLocked(bytesPerSecond, clock_->now());
}

BandwidthLimiter::~BandwidthLimiter() {
    // Destroying the last owner of a parent from inside this destructor would
    // recurse once per level; take the parents over and drop them in a loop.
    std::shared_ptr<BandwidthLimiter> next = std::move(parent_);
    while (next && next.use_count() == 1) {
        // Taking the parent out first leaves the dying limiter with none, so its own destructor
        // has nothing to walk. The loop stops at the first limiter that someone else still owns.
        std::shared_ptr<BandwidthLimiter> above = std::move(next->parent_);
        next.reset();
        next = std::move(above);
    }
}

void BandwidthLimiter::setLimitLocked(std::optional<std::int64_t> bytesPerSecond, std::chrono::nanoseconds now) {
    bytesPerSecond_ = normalizedRate(bytesPerSecond);
    lastRefill_ = now;
    // Debt left from the old rate is dropped along with the old balance.
    tokens_ = fullBucket(bytesPerSecond_);
}

void BandwidthLimiter::refillLocked(std::chrono::nanoseconds now) {
    if (!bytesPerSecond_) return;
    const double elapsed = std::chrono::duration<double>(now - lastRefill_).count();
    lastRefill_ = now;
    if (elapsed > 0) {
        // Idle time earns credit only up to a full bucket, so a long pause does not allow a long
        // burst.
        tokens_ = std::min(tokens_ + elapsed * static_cast<double>(*bytesPerSecond_), fullBucket(bytesPerSecond_));
    }
}

std::optional<std::int64_t> BandwidthLimiter::limit() const {
    std::lock_guard lock(mutex_);
    return bytesPerSecond_;
}

std::optional<std::int64_t> BandwidthLimiter::effectiveLimit() const {
    std::optional<std::int64_t> own;
    bool inherits = false;
    {
        std::lock_guard lock(mutex_);
        own = bytesPerSecond_;
        inherits = inheritsParent_;
    }
    if (!inherits || !parent_) return own;
    const auto inherited = parent_->effectiveLimit();
    if (!own) return inherited;
    if (inherited && *inherited < *own) return inherited;
    return own;
}

void BandwidthLimiter::setLimit(std::optional<std::int64_t> bytesPerSecond) {
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    setLimitLocked(bytesPerSecond, now);
}

void BandwidthLimiter::setLimit(std::optional<std::int64_t> bytesPerSecond, bool inheritsParent) {
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    // Rate and inheritance change under one lock, so no reservation sees the new one with the old
    // other.
    setLimitLocked(bytesPerSecond, now);
    inheritsParent_ = inheritsParent;
}

void BandwidthLimiter::setInheritsParent(bool inheritsParent) {
    std::lock_guard lock(mutex_);
    inheritsParent_ = inheritsParent;
}

double BandwidthLimiter::reservationWait(std::int64_t bytes, std::chrono::nanoseconds now) {
    double own = 0;
    bool inherits = false;
    {
        std::lock_guard lock(mutex_);
        refillLocked(now);
        if (bytesPerSecond_) {
            // At 1,000,000 bytes per second, 500,000 bytes from a full bucket leave -250,000, a
            // wait of 0.25 seconds. Another 500,000 at the same moment wait 0.75, so callers queue
            // up behind each other's debt.
            tokens_ -= static_cast<double>(bytes);
            if (tokens_ < 0) own = -tokens_ / static_cast<double>(*bytesPerSecond_);
        }
        inherits = inheritsParent_;
    }
    // The own lock is released before the parent's is taken, so no two
    // limiter locks are ever held together.
    const double above = (inherits && parent_) ? parent_->reservationWait(bytes, now) : 0.0;
    // The buckets refill side by side, so the waits overlap and are not added up.
    return std::max(own, above);
}

double BandwidthLimiter::waitFor(std::int64_t bytes, std::stop_token& token) {
    const double wait = reservationWait(bytes, clock_->now());
    if (wait > 0) sleeper_->sleep(sleepDuration(wait), token);
    return wait;
}

void BandwidthLimiter::acquire(std::int64_t bytes, std::stop_token token) {
    if (bytes <= 0) return;
    waitFor(bytes, token);
    // Checked even when no wait was needed, so a token stopped beforehand still throws.
    throwIfCancelled(token);
}

void BandwidthLimiter::consume(std::int64_t bytes, std::stop_token token) noexcept {
    if (bytes <= 0) return;
    try {
        waitFor(bytes, token);
    } catch (...) {
        // A wait that failed has still ended; consume never fails.
    }
}

void BandwidthLimiter::refund(std::int64_t bytes) {
    if (bytes <= 0) return;
    refundAt(bytes, clock_->now());
}

void BandwidthLimiter::refundAt(std::int64_t bytes, std::chrono::nanoseconds now) {
    bool inherits = false;
    {
        std::lock_guard lock(mutex_);
        refillLocked(now);
        // Returned bytes pay off debt first: a balance of -250,000 given 400,000 back ends at
        // 150,000.
        if (bytesPerSecond_) tokens_ = std::min(tokens_ + static_cast<double>(bytes), fullBucket(bytesPerSecond_));
        inherits = inheritsParent_;
    }
    if (inherits && parent_) parent_->refundAt(bytes, now);
}

std::int64_t BandwidthLimiter::recommendedRequestBytes(std::int64_t maximum) const {
    if (maximum <= 0) return 1;
    const auto rate = effectiveLimit();
    if (!rate) return maximum;
    // Integer division by 4 would give 0 for these rates, and a request needs at least one byte.
    if (*rate <= 3) return 1;
    return std::min(*rate / 4, maximum);
}

std::string BandwidthLimiter::ytDlpLimitArgument(std::int64_t bytesPerSecond) {
    return std::to_string(std::max<std::int64_t>(bytesPerSecond, 1));
}

int BandwidthLimiter::ytDlpConcurrentFragments(std::optional<std::int64_t> bytesPerSecond) {
    return (!bytesPerSecond || *bytesPerSecond < 1) ? 8 : 1;
}

}  // namespace tavro
