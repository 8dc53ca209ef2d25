/*
 * Assembles a response head from single lines. A status line opens the head, header lines fill the
 * map, and an empty line completes it; after that feed() accepts only another status line, which
 * discards the old head. Unusable header lines are skipped without ending the transfer, whereas a
 * bad status line or too many bytes makes feed() return false. contentLength() reads the joined
 * headers, so its answer is final only once the head is complete.
 */
#include "core/http/response_head.h"

#include <charconv>
#include <limits>

#include "core/util/text.h"

namespace tavro {
namespace {

std::string_view trimmedBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view withoutLineEnd(std::string_view line) {
    // The line feed goes first, since the carriage return stands before it; a bare "\n" works as
    // well.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool isTextValue(std::string_view value) {
    // Read as unsigned so that bytes from 0x80 up do not turn negative and count as control
    // characters; the UTF-8 check judges those.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return text::isValidUtf8(value);
}


std::optional<std::int64_t> decimal(std::string_view digits) {
    digits = trimmedBlanks(digits);
    if (digits.empty()) return std::nullopt;
    // from_chars alone would accept a minus sign and stop quietly at a stray character.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> parseStatusLine(std::string_view line) {
    line = withoutLineEnd(line);
    constexpr std::string_view prefix = "HTTP/";
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view code = line.substr(space + 1, 3);
    if (code.size() != 3) return std::nullopt;
    // The code must end at a space or at the end of the line: "HTTP/2 200" passes, "HTTP/1.1 2000
    // OK" does not.
    if (line.size() > space + 4 && line[space + 4] != ' ') return std::nullopt;
    for (char c : code) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const std::int64_t status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    if (status < 100) return std::nullopt;
    return status;
}

void ResponseHead::reset() { *this = ResponseHead(); }

bool ResponseHead::feed(std::string_view raw) {
    bytes_ += raw.size();
    if (bytes_ > ResponseHeadLimits::maximumBytes) return false;
    const std::string_view line = withoutLineEnd(raw);
    if (complete_ || !status_) {
        // A head after a completed one (a redirect followed inside the same
        // transfer, or a final answer after 100 Continue) starts afresh.
        const auto status = parseStatusLine(line);
        if (!status) return false;
        reset();
        // reset() has cleared the count, so this line is entered again as the first of the new
        // head.
        bytes_ = raw.size();
        status_ = status;
        return true;
    }
    if (line.empty()) {
        complete_ = true;
        return true;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation of the previous header.
        if (lastName_.empty()) return true;
        const std::string_view more = trimmedBlanks(line);
        if (!isTextValue(more)) return true;
        // lastName_ holds the spelling used as the map key, so the text joins the existing entry:
        // "a" continued by "  b" becomes "a b".
        std::string& value = headers_[lastName_];
        if (!more.empty()) {
            if (!value.empty()) value.push_back(' ');
            value.append(more);
        }
        return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;  // not a header; ignored like browsers do
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmedBlanks(line.substr(colon + 1));
    // Cleared before the checks so that a folded line after a dropped header is dropped too,
    // instead of being added to the header before it.
    lastName_.clear();
    if (!isValidHeaderName(name) || !isTextValue(value)) return true;
    // Names are compared without case, so "content-length: 5" after "Content-Length: 5" leaves one
    // entry, "5, 5".
    for (auto& [existing, joined] : headers_) {
        if (ascii::equalsIgnoringCase(existing, name)) {
            joined += ", ";
            joined += value;
            lastName_ = existing;
            return true;
        }
    }
    lastName_ = std::string(name);
    headers_.emplace(lastName_, std::string(value));
    return true;
}

std::optional<std::int64_t> ResponseHead::contentLength() const {
    std::optional<std::string> length;
    for (const auto& [name, value] : headers_) {
        // Transfer-Encoding overrules any Content-Length, whichever the loop meets first.
        if (ascii::equalsIgnoringCase(name, "Transfer-Encoding")) return std::nullopt;
        if (ascii::equalsIgnoringCase(name, "Content-Length")) length = value;
    }
    if (!length) return std::nullopt;
    // Repeated headers were joined; every piece must say the same.
    std::optional<std::int64_t> agreed;
    std::string_view rest = *length;
    while (true) {
        const auto comma = rest.find(',');
        const auto piece = decimal(rest.substr(0, comma));
        // "5, 5" gives 5, while "5, 6" gives no length; so does "5,", because its last piece is
        // empty.
        if (!piece || (agreed && *agreed != *piece)) return std::nullopt;
        agreed = piece;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return agreed;
}

}  // namespace tavro
