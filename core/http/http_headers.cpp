/*
 * Looks up header fields without regard to ASCII case and checks names and values character by
 * character. All case folding goes through one helper that ignores the locale and leaves bytes
 * outside A to Z alone.
 */
#include "core/http/http_headers.h"

#include <algorithm>

namespace tavro {
namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return extra.find(c) != std::string_view::npos;
}
}  // namespace

namespace ascii {
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}
}  // namespace ascii

std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name) {
    // The map can hold both "Range" and "range"; the exact spelling wins over whichever sorts
    // first.
    if (auto exact = headers.find(std::string(name)); exact != headers.end()) return exact->second;
    for (const auto& [key, value] : headers) {
        if (ascii::equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

bool hasHeader(const HTTPHeaders& headers, std::string_view name) {
    return headerValue(headers, name).has_value();
}

bool isValidHeaderName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

bool isValidHeaderValue(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; without it the view would end before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace tavro
