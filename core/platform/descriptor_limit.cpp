/*
 * Lifts the soft descriptor limit to the hard one, which a process may do without extra privilege.
 */
#include "core/platform/descriptor_limit.h"

#include <sys/resource.h>

namespace tavro {

std::uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    // Zero tells the caller that the limit could not be read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace tavro
