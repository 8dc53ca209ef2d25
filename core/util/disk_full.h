#pragma once
// A full disk is the one failure every writer meets alike: our own file
// writes report ENOSPC, ffmpeg and yt-dlp print the system's text for it.
// However it surfaces, the user reads the same sentence.

#include <string_view>
#include <system_error>

namespace tavro::DiskFull {

inline constexpr std::string_view sentence = "The download folder is full.";

// Whether a tool's output (all of it: the cause is usually in its last
// lines) says that a write failed for want of space.
bool isNamedIn(std::string_view toolOutput);

// Whether an error code is ENOSPC.
bool is(const std::error_code& code);

}  // namespace tavro::DiskFull
