#pragma once
// How many descriptors this process may hold open (RLIMIT_NOFILE). Desktop
// sessions often start programs with a soft limit of 1,024 under a far
// higher hard limit; a downloader's parallel connections, its tools' pipes
// and its sockets all draw on the one table, so the application takes what
// the hard limit allows at start. Nothing in it watches descriptors with
// select(), which cannot go past 1,024; polling and the kernel's other
// waits have no such bound. Programs it starts inherit the raised limit.

#include <cstdint>

namespace tavro {

// Raises the soft limit to the hard limit and answers the soft limit in
// force afterwards: the old one when the kernel refuses (it never lowers).
std::uint64_t raiseDescriptorLimit();

}  // namespace tavro
