// The journal of a parallel download's parts is read back from beside the
// destination, where a crash can leave a torn line and anything else can
// leave anything. Whatever it reads must be a journal a run could have
// written: a header within the limits and one count per part, and a header
// written again reads back as itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/fetch/parts_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = PartsJournal::decode(text);
    if (!state) return 0;
    const auto& header = state->header;
    if (header.parts < 1 || header.parts > PartsJournalLimits::maximumParts || header.parts > header.resource.total) {
        std::abort();
    }
    if (state->partBytes.size() != static_cast<std::size_t>(header.parts)) std::abort();
    for (const auto bytes : state->partBytes) {
        if (bytes < 0) std::abort();
    }
    const auto again = PartsJournal::decode(PartsJournal::encodedHeader(header));
    if (!again || again->header != header) std::abort();
    return 0;
}
