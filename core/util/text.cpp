/*
 * Measures, cuts, cleans and compares UTF-8 text by Unicode rules taken from ICU. Counting,
 * trimming and filtering walk the bytes scalar by scalar, while case mapping, normalisation and
 * substring search go through ICU's UTF-16 string. The grapheme functions answer plain ASCII by
 * themselves and otherwise share one break iterator per thread, on which each sets its own text
 * before asking for breaks. ICU takes 32-bit lengths, so texts are expected to stay below 2 GiB.
 */
#include "core/util/text.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tavro::text {
namespace {

// Ill-formed bytes become U+FFFD here, so a round trip through toUtf8 can change and lengthen a
// text: a lone FF byte comes back as the three bytes EF BF BD.
icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Calls `visit(scalar, byteBegin, byteEnd)` for each scalar; ill-formed
// sequences arrive as U+FFFD, one per maximal ill-formed subpart as ICU
// converts them, so every count here agrees with the ICU-based functions.
template <class Visit>
void forEachScalar(std::string_view s, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t begin = i;
        UChar32 c = 0;
        // Moves i on by at least one byte, so the loop ends on ill-formed input too. For "aé" the
        // visits are (0x61, 0, 1) and (0xE9, 1, 3).
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        visit(static_cast<char32_t>(c), static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
    }
}

// The mask has one bit for each general category, so one test covers several of them.
bool hasCategory(char32_t c, uint32_t mask) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

// The iterator remembers the text and position of its last use, so a caller must set its text and
// call first() before next(). If building it throws, the thread's variable stays uninitialised and
// the next call tries again.
icu::BreakIterator& characterBreaks() {
    // Break iterators are costly to build and not thread-safe: one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character break iterator unavailable");
        return made;
    }();
    return *iterator;
}

icu::Collator& numericCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("ICU collator unavailable");
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        // Secondary strength ignores case but still tells accents apart: "a" equals "A" and
        // differs from "á".
        made->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU collator attributes refused");
        return made;
    }();
    return *collator;
}

}  // namespace

// The root locale keeps the result independent of the system's language: "I" becomes "i" even
// where Turkish rules would give a dotless "ı".
std::string lowercased(std::string_view s) {
    return toUtf8(toUnicode(s).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view s) {
    return toUtf8(toUnicode(s).toUpper(icu::Locale::getRoot()));
}

std::u32string scalars(std::string_view s) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is an upper bound and the string never
    // regrows.
    out.reserve(s.size());
    forEachScalar(s, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
    return out;
}

std::string fromScalars(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        // Surrogates and values above U+10FFFF have no UTF-8 form, and the macro below does not
        // check for them, so they are replaced first.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT reports an ill-formed sequence as a negative value, so a U+FFFD properly encoded
        // in the text still counts as valid.
        if (c < 0) return false;
    }
    return true;
}

// The result points into the caller's bytes and lasts only as long as they do.
std::string_view withoutByteOrderMark(std::string_view s) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (s.starts_with(byteOrderMark)) s.remove_prefix(byteOrderMark.size());
    return s;
}

bool isLetterMarkOrNumber(char32_t c) { return hasCategory(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); }
bool isControlOrFormat(char32_t c) { return hasCategory(c, U_GC_CC_MASK | U_GC_CF_MASK); }
bool isSeparator(char32_t c) { return hasCategory(c, U_GC_Z_MASK); }
bool isWhitespace(char32_t c) {
    // In ASCII, White_Space is tab to carriage return and space; asking ICU
    // touches its property tables, which costs a process's first trim.
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Filtering comes after case mapping, so a mark that the mapping adds is kept: "İ" gives "i"
// followed by U+0307. Ill-formed bytes drop out, since U+FFFD is a symbol, and a text of
// punctuation alone gives an empty key.
std::string normalizedKey(std::string_view s) {
    std::u32string kept;
    for (char32_t c : scalars(lowercased(s))) {
        if (isLetterMarkOrNumber(c)) kept.push_back(c);
    }
    return fromScalars(kept);
}

std::string trimmed(std::string_view s) {
    // White_Space already holds every newline character.
    std::size_t begin = s.size();
    std::size_t end = 0;
    forEachScalar(s, [&](char32_t c, std::size_t from, std::size_t to) {
        if (isWhitespace(c)) return;
        // A begin equal to s.size() means nothing has been kept yet, as no scalar starts there.
        // For " a b " begin becomes 1 and end moves to 2, then 4, which keeps the inner space.
        // Blank text leaves begin at or past end and comes back empty.
        if (begin == s.size()) begin = from;
        end = to;
    });
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

// Searching bytes is enough, since an ASCII byte never occurs inside a multi-byte UTF-8 sequence.
std::string trimmedSpacesAndTabs(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(" \t");
    return std::string(s.substr(begin, end - begin + 1));
}

std::size_t utf16Length(std::string_view s) {
    std::size_t count = 0;
    // A scalar above U+FFFF takes a surrogate pair in UTF-16, so "a😀" has length 3.
    forEachScalar(s, [&](char32_t c, std::size_t, std::size_t) { count += c > 0xFFFF ? 2 : 1; });
    return count;
}

// Empty text counts as ASCII, so graphemeCount answers it without a break iterator.
bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t scalarCount(std::string_view s) {
    std::size_t count = 0;
    forEachScalar(s, [&](char32_t, std::size_t, std::size_t) { ++count; });
    return count;
}

namespace {

// In plain ASCII every character is a cluster of its own but CR LF, which is
// one: no other rule of the segmentation applies there. Ids, links and most
// titles are ASCII, and they need no break iterator, whose first use in a
// process loads the break rules (the better part of a millisecond).
std::size_t asciiClusterEnd(std::string_view s, std::size_t from) {
    // Needs from < s.size(). In "a\r\nb" the successive ends are 1, 3 and 4, which makes three
    // clusters.
    return from + (s[from] == '\r' && from + 1 < s.size() && s[from + 1] == '\n' ? 2 : 1);
}

}  // namespace

std::size_t graphemeCount(std::string_view s) {
    if (isAscii(s)) {
        std::size_t count = 0;
        for (std::size_t at = 0; at < s.size(); at = asciiClusterEnd(s, at)) ++count;
        return count;
    }
    const icu::UnicodeString text = toUnicode(s);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(text);
    std::size_t count = 0;
    // first() stands at the start of the text, which ends no cluster; each boundary after it ends
    // exactly one, so counting those gives the number of clusters.
    breaks.first();
    while (breaks.next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string graphemePrefix(std::string_view s, std::size_t count) {
    if (count == 0) return {};
    if (isAscii(s)) {
        std::size_t end = 0;
        for (std::size_t taken = 0; taken < count && end < s.size(); ++taken) end = asciiClusterEnd(s, end);
        return std::string(s.substr(0, end));
    }
    const icu::UnicodeString text = toUnicode(s);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(text);
    int32_t end = breaks.first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t next = breaks.next();
        // The text has fewer characters than asked for, so end already stands at its last boundary
        // and the whole text is returned.
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    // Break positions count UTF-16 units here, so the cut is made in the converted text and not in
    // s. Ill-formed bytes therefore come back as U+FFFD, unlike in graphemePrefixWithinBytes.
    return toUtf8(text.tempSubString(0, end));
}

std::string graphemePrefixWithinBytes(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    if (isAscii(s)) {
        // The size check above guarantees that s[maxBytes] exists. "ab\r\ncd" cut to 3 bytes would
        // part CR from LF, so only the 2 bytes "ab" are kept.
        const bool splitsCrLf = maxBytes > 0 && s[maxBytes - 1] == '\r' && s[maxBytes] == '\n';
        return std::string(s.substr(0, splitsCrLf ? maxBytes - 1 : maxBytes));
    }
    // Breaks over the UTF-8 bytes themselves, so every break position is a
    // byte offset into `s` and no text is converted.
    UErrorCode status = U_ZERO_ERROR;
    UText* utf8 = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(utf8, status);
    std::size_t end = 0;
    // A failure is not thrown yet, because the iterator must first be given another text and utf8
    // closed.
    if (U_SUCCESS(status)) {
        breaks.first();
        for (int32_t next = breaks.next(); next != icu::BreakIterator::DONE; next = breaks.next()) {
            // Boundaries only rise, so the first one past the limit ends the search. For "ééé" and
            // 5 bytes they are 2, 4 and 6, and end stays at 4; it stays at 0 when even the first
            // character is too long.
            if (static_cast<std::size_t>(next) > maxBytes) break;
            end = static_cast<std::size_t>(next);
        }
    }
    // The iterator must not keep a text that is about to go.
    breaks.setText(icu::UnicodeString());
    utext_close(utf8);
    if (U_FAILURE(status)) throw std::runtime_error("ICU character breaks unavailable");
    return std::string(s.substr(0, end));
}

std::string canonicallyComposed(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) throw std::runtime_error("ICU NFC normaliser unavailable");
    const icu::UnicodeString composed = nfc->normalize(toUnicode(s), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return toUtf8(composed);
}

// Both texts are composed anew on each call, which adds up when this is the comparison of a long
// sort.
bool canonicalLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar order.
    return canonicallyComposed(a) < canonicallyComposed(b);
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    // ICU's indexOf reports an empty needle as not found, so that case is settled here.
    if (needle.empty()) return true;
    icu::UnicodeString folded = toUnicode(haystack);
    // Full case folding also matches what lower-casing would miss: "STRASSE" is found in "straße".
    // Nothing is composed, so "é" as one scalar does not match "e" with a combining accent.
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString foldedNeedle = toUnicode(needle);
    foldedNeedle.foldCase(U_FOLD_CASE_DEFAULT);
    return folded.indexOf(foldedNeedle) >= 0;
}

// Zero means equal to the collator, not the same bytes: "File" and "file" give zero, so a sort
// that needs one fixed order has to break such ties itself.
int compareNumeric(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = numericCollator().compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU collation failed");
    return static_cast<int>(result);
}

}  // namespace tavro::text
