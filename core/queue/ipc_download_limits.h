#pragma once
// How many rows a download that arrives over the local protocol may find in
// the queue before it is refused: every row counts towards the tracked
// limit, unfinished rows (held ones included) towards the unfinished one.

#include <cstdint>

namespace tavro {

struct IPCDownloadLimits {
    // The limits of the application's own intake and the library's retry.
    IPCDownloadLimits() = default;
    // At least one tracked row, and at least one but never more unfinished
    // rows than tracked ones.
    IPCDownloadLimits(std::int64_t maxTrackedJobs, std::int64_t maxUnfinishedJobs);

    std::int64_t maxTrackedJobs = 512;
    std::int64_t maxUnfinishedJobs = 32;

    bool operator==(const IPCDownloadLimits&) const = default;
};

}  // namespace tavro
