#pragma once
// The character classes that the name, folder and host rules are written in.
// They differ on purpose from the general text helpers: "whitespace and
// newlines" here is general category Z* plus U+000A-U+000D and U+0085 (a tab
// is not trimmed, so it stays and fails the control-character test), and
// "plain whitespace" is Zs plus the tab.

#include <string>
#include <string_view>

namespace tavro::nametext {

// Unicode scalars of UTF-8 text; an invalid sequence reads as U+FFFD.
std::u32string scalars(std::string_view text);

bool isWhitespaceOrNewline(char32_t c);
bool isPlainWhitespace(char32_t c);
// General category Cc or Cf.
bool isControl(char32_t c);

bool containsControl(std::string_view text);

std::string trimWhitespaceAndNewlines(std::string_view text);
std::string trimPlainWhitespace(std::string_view text);

// Full Unicode case mapping in the root locale.
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// Equal without regard to case, with full case folding (so non-ASCII letters
// fold too: "Ä" equals "ä").
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tavro::nametext
