/*
 * Checks an extension identifier and builds its origin, both from the same trimmed form.
 */
#include "core/update/chrome_extension_id.h"

#include <algorithm>

#include "core/util/text.h"

namespace tavro {

std::string ChromeExtensionId::normalize(std::string_view text) { return text::trimmed(text); }

bool ChromeExtensionId::isValid(std::string_view text) {
    const std::string normalized = normalize(text);
    // Length is measured after trimming: 32 letters plus a line break pass, 31 plus a space fail.
    return normalized.size() == length &&
           std::all_of(normalized.begin(), normalized.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::string ChromeExtensionId::allowedOrigin(std::string_view text) {
    return "chrome-extension://" + normalize(text) + "/";
}

}  // namespace tavro
