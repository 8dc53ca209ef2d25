#include "core/model/compact_message.h"

#include <string_view>
#include <vector>

#include "core/util/text.h"

namespace tavro {

namespace {

// Byte length of the newline sequence starting at `i`, or 0. CR LF needs no
// special case: the empty line between the two is dropped.
std::size_t newlineLength(std::string_view s, std::size_t i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x0A && byte <= 0x0D) {
        return 1;
    }
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") ||
        rest.starts_with("\xE2\x80\xA9")) {
        return rest[0] == '\xC2' ? 2 : 3;
    }
    return 0;
}

std::vector<std::string_view> nonEmptyLines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t length = newlineLength(s, i);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > start) {
            lines.push_back(s.substr(start, i - start));
        }
        i += length;
        start = i;
    }
    if (start < s.size()) {
        lines.push_back(s.substr(start));
    }
    return lines;
}

}  // namespace

std::optional<std::string> compactMessage(const std::optional<std::string>& message) {
    if (!message) {
        return std::nullopt;
    }
    const std::string whole = text::trimmed(*message);
    if (whole.empty()) {
        return std::nullopt;
    }
    const std::vector<std::string_view> lines = nonEmptyLines(whole);
    if (lines.empty()) {
        return std::nullopt;
    }
    // Tools print their verdict last; the last line naming an error is the
    // one that explains the failure, not the progress chatter around it.
    std::string_view chosen = lines.back();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (text::containsCaseInsensitive(*it, "error")) {
            chosen = *it;
            break;
        }
    }
    std::string line = text::trimmedSpacesAndTabs(chosen);
    if (text::graphemeCount(line) <= MaxMessageChars) {
        return line;
    }
    return text::graphemePrefix(line, MaxMessageChars - 1) + "\u2026";
}

}  // namespace tavro
