#include "core/util/disk_full.h"

#include <cerrno>

#include "core/util/text.h"

namespace tavro::DiskFull {

bool isNamedIn(std::string_view toolOutput) {
    // strerror(ENOSPC) as glibc words it, which both ffmpeg ("Error writing
    // trailer: No space left on device") and yt-dlp ("[Errno 28] No space
    // left on device") print.
    return text::lowercased(toolOutput).find("no space left on device") != std::string::npos;
}

bool is(const std::error_code& code) {
    return code.value() == ENOSPC &&
           (code.category() == std::generic_category() || code.category() == std::system_category());
}

}  // namespace tavro::DiskFull
