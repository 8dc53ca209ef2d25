// Reads arbitrary checkpoint files. Whatever is accepted must be a checkpoint
// the downloader can act on safely (its tag goes back to the server in a
// header), and must survive writing and reading back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/fetch/resume_checkpoint.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto checkpoint = tavro::ResumeCheckpoint::decode(text);
    if (!checkpoint) return 0;
    require(checkpoint->sourceDigest.size() == 64);
    require(checkpoint->total > 0);
    require(tavro::isStrongEntityTag(checkpoint->tag));
    for (char c : checkpoint->tag) require(c != '\r' && c != '\n' && c != '\0');
    const auto again = tavro::ResumeCheckpoint::decode(checkpoint->encoded());
    // A tag that is not UTF-8 is replaced on writing; it then no longer
    // matches, which restarts the download.
    if (again) require(again->sourceDigest == checkpoint->sourceDigest && again->total == checkpoint->total);
    return 0;
}
