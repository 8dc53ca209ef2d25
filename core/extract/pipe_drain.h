#pragma once
// Takes what a pipe holds right now without ever waiting, for the reads after
// a child has exited, when a descendant may still hold the pipe open.

#include <string>

namespace tavro {

namespace PipeDrainLimits {
inline constexpr std::size_t readBytes = 65536;
// The result stops growing once it holds this much (it may exceed it by less
// than one read).
inline constexpr std::size_t maximumBytes = 1024 * 1024;
}  // namespace PipeDrainLimits

// Reads from `fd` while a zero-timeout poll reports input or hang-up, until
// end of file, an error, or the size limit. Never blocks and never fails.
std::string drainWithoutBlocking(int fd);

}  // namespace tavro
