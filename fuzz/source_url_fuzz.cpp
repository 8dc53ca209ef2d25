// Links and referrers come from web pages and pasted text. A redacted link is
// either empty or a URL that carries no credential material, and redacting it
// again changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/model/source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)detail::containsSensitiveURLMaterial(text);
    const std::string redacted = Source::redactedURL(text);
    if (redacted.empty()) return 0;
    if (detail::containsSensitiveURLMaterial(redacted)) std::abort();
    if (Source::redactedURL(redacted) != redacted) std::abort();
    return 0;
}
