// The journal of finished pieces is read back from the scratch folder, where
// a crash can leave a torn line and anything else can leave anything. A line
// is taken only in its one form, and then it reads back as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/engine/segment_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto parsed = SegmentJournal::parseLine(line);
    if (!parsed) return 0;
    if (parsed->first.size() != 64 || parsed->second < 1) std::abort();
    if (parsed->first + " " + std::to_string(parsed->second) != line) std::abort();
    return 0;
}
