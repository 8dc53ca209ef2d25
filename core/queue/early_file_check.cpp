#include "core/queue/early_file_check.h"

#include <utility>

#include "core/media/output_checks.h"

namespace tavro {

EarlyFileCheck::EarlyFileCheck(std::optional<std::filesystem::path> probe, std::int64_t minimumBytes)
    : probe_(std::move(probe)), minimumBytes_(minimumBytes) {}

bool EarlyFileCheck::checksWith(const std::optional<std::filesystem::path>& probe, std::int64_t minimumBytes) const {
    return probe == probe_ && minimumBytes == minimumBytes_;
}

void EarlyFileCheck::run(const std::filesystem::path& media, double probeTimeoutSeconds, std::stop_token attempt,
                         const MonotonicClock& clock) {
    std::optional<FileCheck> found;
    {
        const std::stop_callback forward(attempt, [this] { stop_.request_stop(); });
        FileCheck check =
            Completeness::inspect(media, probe_, minimumBytes_, probeTimeoutSeconds, stop_.get_token(), clock);
        // A stopped probe could not decide; its "could not decide" is no
        // finding about the file.
        if (!stop_.stop_requested()) found = std::move(check);
    }
    Follower then;
    {
        const std::lock_guard guard(mutex_);
        ended_ = true;
        finding_ = found;
        then = std::move(then_);
    }
    if (then) then(found);
}

bool EarlyFileCheck::follow(const Follower& then, std::stop_token stop) {
    const std::lock_guard guard(mutex_);
    if (ended_) return false;
    then_ = then;
    // Registered under the lock: run() cannot end meanwhile, and the stop
    // reaches a probe that is still running.
    followerStop_.emplace(std::move(stop), [this] { stop_.request_stop(); });
    return true;
}

std::optional<FileCheck> EarlyFileCheck::finding() const {
    const std::lock_guard guard(mutex_);
    return finding_;
}

}  // namespace tavro
