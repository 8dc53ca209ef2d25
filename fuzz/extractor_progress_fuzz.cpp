// Feeds arbitrary lines to the progress reader, with and without a previous
// record, and cuts them into lines the way a run does. The reader must never
// fail and must carry over what a line does not mention.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/extract/extractor_line_buffer.h"
#include "core/extract/extractor_progress.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tavro::ExtractorLineBuffer buffer(4096);
    std::optional<tavro::ProgressUpdate> previous = tavro::ProgressUpdate{7, 9, 1, 2};
    auto take = [&](const std::string& line) {
        require(line.find('\n') == std::string::npos);
        auto update = tavro::ExtractorProgress::parseProgressLine(line, previous);
        if (update) previous = update;
        tavro::ExtractorProgress::parseProgressLine(line, std::nullopt);
    };
    const std::size_t half = size / 2;
    for (const auto& line : buffer.append(input.substr(0, half))) take(line);
    for (const auto& line : buffer.append(input.substr(half))) take(line);
    for (const auto& line : buffer.flush()) take(line);
    return 0;
}
