#pragma once
// A token bucket that caps a byte rate, holding at most a quarter second of
// bytes so bursts stay short. Limiters form a chain: each download's limiter
// may inherit the one global limiter, and a reservation is then charged to
// every bucket on the chain and waits for the slowest.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/runtime/sleeper.h"
#include "core/util/clock.h"

namespace tavro {

namespace BandwidthLimits {
inline constexpr double burstSeconds = 0.25;
}  // namespace BandwidthLimits

class BandwidthLimiter {
public:
    // How a limiter tells time and waits. A child with no timing of its own
    // uses its parent's; a root without any uses the steady clock and real
    // waits.
    struct Timing {
        std::shared_ptr<const MonotonicClock> clock;
        std::shared_ptr<Sleeper> sleeper;
    };

    // A rate that is absent, zero or negative means unlimited.
    explicit BandwidthLimiter(std::optional<std::int64_t> bytesPerSecond, Timing timing = {});
    BandwidthLimiter(std::optional<std::int64_t> bytesPerSecond, std::shared_ptr<BandwidthLimiter> parent,
                     bool inheritsParent, Timing timing = {});
    // Releases the chain of parents one by one, so a long chain cannot
    // exhaust the stack.
    ~BandwidthLimiter();

    BandwidthLimiter(const BandwidthLimiter&) = delete;
    BandwidthLimiter& operator=(const BandwidthLimiter&) = delete;

    // The own rate; absent when unlimited.
    std::optional<std::int64_t> limit() const;
    // The rate in force: the smaller of the own rate and, while inheriting,
    // the parent's effective rate.
    std::optional<std::int64_t> effectiveLimit() const;

    // Stores the rate and refills the bucket to full, so the new rate applies
    // to the next reservation. A wait already in progress is not changed.
    void setLimit(std::optional<std::int64_t> bytesPerSecond);
    void setLimit(std::optional<std::int64_t> bytesPerSecond, bool inheritsParent);
    void setInheritsParent(bool inheritsParent);

    // Reserves `bytes` on every bucket of the chain and waits until they may
    // be sent. Throws CancellationError when the token is stopped before or
    // during the wait; the reservation stays spent. Zero or negative byte
    // counts return at once.
    void acquire(std::int64_t bytes, std::stop_token token);
    // The same wait; a stopped token only ends it early.
    void consume(std::int64_t bytes, std::stop_token token) noexcept;

    // Gives back bytes a reservation was not used for (an answer shorter
    // than the request asked for) to every bucket that was charged, never
    // beyond a full bucket, so a small answer costs what it brought rather
    // than what was asked.
    void refund(std::int64_t bytes);

    // The size of the next request under the limit in force: a quarter
    // second of bytes at most, never more than `maximum`, at least 1.
    std::int64_t recommendedRequestBytes(std::int64_t maximum) const;

    // The extractor program's rate-limit argument: the exact bytes per
    // second as a plain integer, at least "1". (The program reads "K" and "M"
    // as 1024 and 1048576, so a rounded "250K" would not be 250,000.)
    static std::string ytDlpLimitArgument(std::int64_t bytesPerSecond);
    // How many fragments the extractor may fetch at once: one when limited,
    // so the limit is not multiplied.
    static int ytDlpConcurrentFragments(std::optional<std::int64_t> bytesPerSecond);

private:
    // The wait this reservation needs, in seconds, charged up the chain.
    double reservationWait(std::int64_t bytes, std::chrono::nanoseconds now);
    void refillLocked(std::chrono::nanoseconds now);
    void setLimitLocked(std::optional<std::int64_t> bytesPerSecond, std::chrono::nanoseconds now);
    double waitFor(std::int64_t bytes, std::stop_token& token);
    void refundAt(std::int64_t bytes, std::chrono::nanoseconds now);

    mutable std::mutex mutex_;
    std::optional<std::int64_t> bytesPerSecond_;
    double tokens_ = 0;
    std::chrono::nanoseconds lastRefill_{0};
    std::shared_ptr<BandwidthLimiter> parent_;  // fixed at construction
    bool inheritsParent_ = false;
    std::shared_ptr<const MonotonicClock> clock_;
    std::shared_ptr<Sleeper> sleeper_;
};

}  // namespace tavro
