#pragma once
// The bandwidth limiter of each job whose media download is running, keyed
// by the job's safe id, so a speed change from the queue reaches a running
// download at once. Shared by every copy of one engine. The box's lock guards
// only the table; a limiter is changed under its own lock, never with both
// held.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/http/bandwidth_limiter.h"

namespace tavro {

class JobLimiterBox : public std::enable_shared_from_this<JobLimiterBox> {
public:
    // A job's entry for as long as its media download runs: made by start(),
    // removed when this goes away, whether the download succeeded, failed or
    // was cancelled.
    class Registration {
    public:
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&&) = delete;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

        // The limiter the download reserves its bytes on.
        const std::shared_ptr<BandwidthLimiter>& limiter() const { return limiter_; }

    private:
        friend class JobLimiterBox;
        Registration(std::shared_ptr<JobLimiterBox> box, std::string key, std::shared_ptr<BandwidthLimiter> limiter);

        std::shared_ptr<JobLimiterBox> box_;
        std::string key_;
        std::shared_ptr<BandwidthLimiter> limiter_;
    };

    // `parent` is the engine's global limiter, parent of every job limiter.
    // The box is held by a shared pointer (make_shared): registrations keep
    // it alive.
    explicit JobLimiterBox(std::shared_ptr<BandwidthLimiter> parent);
    JobLimiterBox(const JobLimiterBox&) = delete;
    JobLimiterBox& operator=(const JobLimiterBox&) = delete;

    const std::shared_ptr<BandwidthLimiter>& parent() const { return parent_; }

    // The running download's limiter of `safeJobId` gets the new rate (absent
    // or below 1: no limit of its own; the bucket restarts) and follows the
    // global limit or not. Without a running download nothing happens and
    // nothing is created.
    void setLimit(const std::string& safeJobId, std::optional<std::int64_t> bytesPerSecond, bool inheritsGlobal);

    // A new limiter under `parent()` for the download of `safeJobId`, stored
    // until the registration ends. A later start for the same id takes the
    // entry over; the earlier registration then leaves it alone.
    Registration start(const std::string& safeJobId, std::optional<std::int64_t> bytesPerSecond,
                       bool inheritsGlobal);

    // The limiter of a running download, if any.
    std::shared_ptr<BandwidthLimiter> limiter(const std::string& safeJobId) const;

private:
    void end(const std::string& safeJobId, const std::shared_ptr<BandwidthLimiter>& limiter);

    const std::shared_ptr<BandwidthLimiter> parent_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<BandwidthLimiter>> map_;
};

}  // namespace tavro
