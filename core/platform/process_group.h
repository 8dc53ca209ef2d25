#pragma once
// What the kernel knows about a process group, for making sure a child's
// descendants do not outlive it.

#include <optional>
#include <sys/types.h>

namespace tavro {

// Whether any process other than `except` that has not yet exited belongs to
// process group `group`. Absent when the process table cannot be read.
std::optional<bool> processGroupHasLiveMembers(pid_t group, pid_t except);

}  // namespace tavro
