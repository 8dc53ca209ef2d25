#include "core/engine/job_limiter_box.h"

#include <utility>

namespace tavro {

JobLimiterBox::Registration::Registration(std::shared_ptr<JobLimiterBox> box, std::string key,
                                          std::shared_ptr<BandwidthLimiter> limiter)
    : box_(std::move(box)), key_(std::move(key)), limiter_(std::move(limiter)) {}

JobLimiterBox::Registration::Registration(Registration&& other) noexcept
    : box_(std::move(other.box_)), key_(std::move(other.key_)), limiter_(std::move(other.limiter_)) {}

JobLimiterBox::Registration::~Registration() {
    if (box_) box_->end(key_, limiter_);
}

JobLimiterBox::JobLimiterBox(std::shared_ptr<BandwidthLimiter> parent) : parent_(std::move(parent)) {}

void JobLimiterBox::setLimit(const std::string& safeJobId, std::optional<std::int64_t> bytesPerSecond,
                             bool inheritsGlobal) {
    const std::shared_ptr<BandwidthLimiter> found = limiter(safeJobId);
    if (!found) return;
    // The table's lock is released: the limiter's own lock guards its rate.
    found->setLimit(bytesPerSecond, inheritsGlobal);
}

JobLimiterBox::Registration JobLimiterBox::start(const std::string& safeJobId,
                                                 std::optional<std::int64_t> bytesPerSecond, bool inheritsGlobal) {
    auto made = std::make_shared<BandwidthLimiter>(bytesPerSecond, parent_, inheritsGlobal);
    {
        std::lock_guard lock(mutex_);
        map_[safeJobId] = made;
    }
    return Registration(shared_from_this(), safeJobId, std::move(made));
}

std::shared_ptr<BandwidthLimiter> JobLimiterBox::limiter(const std::string& safeJobId) const {
    std::lock_guard lock(mutex_);
    const auto found = map_.find(safeJobId);
    return found == map_.end() ? nullptr : found->second;
}

void JobLimiterBox::end(const std::string& safeJobId, const std::shared_ptr<BandwidthLimiter>& limiter) {
    std::lock_guard lock(mutex_);
    const auto found = map_.find(safeJobId);
    if (found != map_.end() && found->second == limiter) map_.erase(found);
}

}  // namespace tavro
