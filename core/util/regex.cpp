/*
 * Runs ICU regular expressions over UTF-8 text and reports matches in the caller's bytes. Each
 * search converts its text to UTF-16 with a table of byte offsets, then sets up its own matcher
 * over that copy, so the compiled pattern is the only thing searches share. Matches are mapped
 * back through the table, while replacement builds its result in UTF-16 and converts it as a
 * whole, so ill-formed bytes come out as U+FFFD. ICU errors become exceptions: invalid_argument
 * for a bad pattern or template, runtime_error for a search that fails.
 */
#include "core/util/regex.h"

#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

namespace tavro {

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// The searched text in ICU's UTF-16 form with, for every UTF-16 index, the
// byte offset in the UTF-8 original it came from (one extra entry for the
// end), so matches report positions in the caller's own text even when it
// holds ill-formed bytes (searched as U+FFFD).
struct Subject {
    icu::UnicodeString text;
    std::vector<std::size_t> byteOffset;
};

// Decodes one code point at a time. For "a", a two-byte letter and a four-byte emoji, the table is
// 0, 1, 3, 3, 7.
Subject makeSubject(std::string_view s) {
    Subject subject;
    subject.byteOffset.reserve(s.size() + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < length) {
        const auto begin = static_cast<std::size_t>(i);
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        subject.text.append(c);
        subject.byteOffset.push_back(begin);
        // A code point beyond U+FFFF takes two UTF-16 units, so it needs two entries; with one,
        // every later offset would be read from the wrong place.
        if (U16_LENGTH(c) == 2) subject.byteOffset.push_back(begin);
    }
    // A match that reaches the end of the text has an end index one past the last unit.
    subject.byteOffset.push_back(s.size());
    return subject;
}

// ICU's warnings pass; only error codes throw.
void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

// The matcher refers to both the pattern and the text without copying them, so the caller must
// keep both alive and unchanged while it is in use.
std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    check(status, "regular expression matcher");
    return matcher;
}

// A matcher that gives up (its backtracking stack is full) must not read as
// "no match": a redaction pattern would then pass a secret through.
bool findNext(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher.find(status);
    check(status, "regular expression search");
    return found;
}

// Call only after a successful find, with the same text the subject was made from.
Regex::Match currentMatch(const icu::RegexMatcher& matcher, const Subject& subject, std::string_view text) {
    Regex::Match match;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groupCount = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
    // ICU's count leaves out group 0, the whole match, so a pattern with one capture yields two
    // entries.
    for (int32_t group = 0; group <= groupCount; ++group) {
        const int32_t start = matcher.start(group, status);
        const int32_t end = matcher.end(group, status);
        check(status, "regular expression group");
        // A group that took no part in the match has index -1. It still gets an entry, so
        // groups[n] stays group n and differs from a group that matched empty text.
        if (start < 0 || end < 0) {
            match.groups.emplace_back(std::nullopt);
            continue;
        }
        const std::size_t from = subject.byteOffset[static_cast<std::size_t>(start)];
        const std::size_t to = subject.byteOffset[static_cast<std::size_t>(end)];
        match.groups.emplace_back(std::string(text.substr(from, to - from)));
        if (group == 0) {
            match.begin = from;
            match.end = to;
        }
    }
    return match;
}

}  // namespace

Regex::Regex(std::string_view pattern, unsigned options) {
    uint32_t flags = 0;
    if (options & CaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & DotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & AnchorsMatchLines) flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // Built aside and stored only once compiled, so a bad pattern throws before the object exists.
    auto impl = std::make_shared<Impl>();
    impl->pattern.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        flags, parseError, status));
    if (U_FAILURE(status) || !impl->pattern) {
        throw std::invalid_argument("invalid regular expression (" + std::string(u_errorName(status)) +
                                    " at offset " + std::to_string(parseError.offset) + ")");
    }
    impl_ = std::move(impl);
}

Regex::~Regex() = default;
// Copies share one compiled pattern, which searching does not change.
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// The match must span the entire text: "b+" accepts "bb" but not "abb", where contains() would
// find it.
bool Regex::matchesWhole(std::string_view text) const {
    const Subject subject = makeSubject(text);
    auto matcher = makeMatcher(*impl_->pattern, subject.text);
    UErrorCode status = U_ZERO_ERROR;
    const bool matched = matcher->matches(status);
    check(status, "regular expression match");
    return matched;
}

bool Regex::contains(std::string_view text) const {
    const Subject subject = makeSubject(text);
    auto matcher = makeMatcher(*impl_->pattern, subject.text);
    return findNext(*matcher);
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
    const Subject subject = makeSubject(text);
    auto matcher = makeMatcher(*impl_->pattern, subject.text);
    if (!findNext(*matcher)) return std::nullopt;
    return currentMatch(*matcher, subject, text);
}

// Matches come in text order and never overlap, since each find resumes after the last: "aa" in
// "aaaa" gives 0 to 2 and 2 to 4.
std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
    const Subject subject = makeSubject(text);
    auto matcher = makeMatcher(*impl_->pattern, subject.text);
    std::vector<Match> matches;
    while (findNext(*matcher)) matches.push_back(currentMatch(*matcher, subject, text));
    return matches;
}

// The template follows ICU's syntax: $1 inserts a group and a backslash makes the next character
// literal.
std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    const Subject subject = makeSubject(text);
    auto matcher = makeMatcher(*impl_->pattern, subject.text);
    const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(
        icu::StringPiece(replacementTemplate.data(), static_cast<int32_t>(replacementTemplate.size())));
    // ICU's own replaceAll stops quietly when a search gives up.
    icu::UnicodeString replaced;
    while (findNext(*matcher)) {
        UErrorCode status = U_ZERO_ERROR;
        // Copies the text since the previous match, then the filled-in template. A template naming
        // a group the pattern lacks fails here, so it goes unnoticed until something matches.
        matcher->appendReplacement(replaced, replacement, status);
        if (U_FAILURE(status)) {
            throw std::invalid_argument("invalid replacement template (" + std::string(u_errorName(status)) + ")");
        }
    }
    // Adds what follows the last match, or the whole text when nothing matched.
    matcher->appendTail(replaced);
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

}  // namespace tavro
