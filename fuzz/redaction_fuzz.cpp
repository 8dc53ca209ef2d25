// Arbitrary text through the redactor: it must not crash, must give valid
// UTF-8, and may grow the text only by its fixed markers, a bounded factor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "core/util/redaction.h"
#include "core/util/text.h"

using namespace tavro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string out = redaction::redact(input);
    if (!text::isValidUtf8(out)) std::abort();
    // An invalid byte becomes U+FFFD (3 bytes), and the longest marker,
    // "<redacted-credential>", replaces at least 7 bytes ("Basic x").
    if (out.size() > 9 * size + 64) std::abort();
    if (redaction::redactURL(input) != out) std::abort();

    // The same bytes as a log record's extra fields.
    const auto half = input.size() / 2;
    const std::map<std::string, std::string> extra = {{std::string(input.substr(0, half)),
                                                       std::string(input.substr(half))}};
    for (const auto& [key, value] : redaction::sanitizeExtra(extra)) {
        if (!text::isValidUtf8(value)) std::abort();
    }
    return 0;
}
