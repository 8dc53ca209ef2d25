#pragma once
// The duration check of a download's media, begun the moment the engine has
// the media complete, while the thumbnail is still being made from it. The
// row's own check follows it once the row is finished and takes its finding
// while the file keeps the identity it was checked with: a move within its
// volume keeps it, a changed or copied file is checked again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/model/file_check.h"
#include "core/util/clock.h"

namespace tavro {

class EarlyFileCheck {
public:
    // Gets the finding, or nothing when the check was stopped.
    using Follower = std::function<void(const std::optional<FileCheck>&)>;

    EarlyFileCheck(std::optional<std::filesystem::path> probe, std::int64_t minimumBytes);

    EarlyFileCheck(const EarlyFileCheck&) = delete;
    EarlyFileCheck& operator=(const EarlyFileCheck&) = delete;

    // Whether a check with `probe` and `minimumBytes` may take the finding.
    bool checksWith(const std::optional<std::filesystem::path>& probe, std::int64_t minimumBytes) const;

    // Inspects `media` on the calling thread; a stop of `attempt` stops it.
    // The finding goes to the follower, when there is one by then.
    void run(const std::filesystem::path& media, double probeTimeoutSeconds, std::stop_token attempt,
             const MonotonicClock& clock);

    // `then` is kept and runs on the thread that ends the check; a stop of
    // `stop` stops the check. False when the check has ended already: then
    // nothing is kept and finding() holds what it found.
    bool follow(const Follower& then, std::stop_token stop);
    std::optional<FileCheck> finding() const;

private:
    const std::optional<std::filesystem::path> probe_;
    const std::int64_t minimumBytes_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    bool ended_ = false;
    std::optional<FileCheck> finding_;
    Follower then_;
    std::optional<std::stop_callback<std::function<void()>>> followerStop_;
};

}  // namespace tavro
