/*
 * Raises both limits to at least 1, then caps unfinished: (0, 5) gives 1 and 1.
 */
#include "core/queue/ipc_download_limits.h"

#include <algorithm>

namespace tavro {

IPCDownloadLimits::IPCDownloadLimits(std::int64_t tracked, std::int64_t unfinished)
    : maxTrackedJobs(std::max<std::int64_t>(1, tracked)),
      maxUnfinishedJobs(std::min(maxTrackedJobs, std::max<std::int64_t>(1, unfinished))) {}

}  // namespace tavro
