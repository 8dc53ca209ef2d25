// Tool output of any shape must compact to one bounded, trimmed line, and the
// retry judgement built on it must not fail.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/model/compact_message.h"
#include "core/model/engine_error.h"
#include "core/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> line = tavro::compactMessage(input);
    if (line) {
        if (line->empty() || tavro::text::graphemeCount(*line) > tavro::MaxMessageChars) {
            std::abort();
        }
        for (std::string_view newline : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8",
                                         "\xE2\x80\xA9"}) {
            if (line->find(newline) != std::string::npos) {
                std::abort();
            }
        }
        const char first = line->front();
        const char last = line->back();
        if (first == ' ' || first == '\t' || last == ' ' || last == '\t') {
            std::abort();
        }
    }
    (void)tavro::EngineError::http(input).isRetryable();
    return 0;
}
