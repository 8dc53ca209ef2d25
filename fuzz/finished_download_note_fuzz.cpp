// Reads arbitrary notes of finished downloads. Whatever is accepted must be
// a note the downloader can compare with a file (digests in their one form,
// a size of at least 0), and must survive writing and reading back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/fetch/finished_download_note.h"
#include "core/util/crypto.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto note = tavro::FinishedDownloadNote::decode(text);
    if (!note) return 0;
    require(tavro::isSha256Hex(note->sourceDigest));
    require(!note->sha256 || tavro::isSha256Hex(*note->sha256));
    require(note->file.bytes >= 0);
    require(tavro::FinishedDownloadNote::decode(note->encoded()) == note);
    return 0;
}
