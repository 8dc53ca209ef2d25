/*
 * Checks how a message of several lines is reduced to one short line for display. The expected
 * results fix the order of the steps: split into lines, drop the blank ones, choose one, trim it,
 * and only then cut it to the limit. Each test varies one of these steps and compares the whole
 * result.
 */
#include "core/model/compact_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

struct CompactCase {
    const char* name;
    std::optional<std::string> input;
    std::optional<std::string> expected;
};

TEST(CompactMessageTest, ChoosesOneLine) {
    // The last line containing "error" in any case wins, even inside a longer word; without one,
    // the last line that is not blank is taken. Input with nothing but blanks gives no value
    // rather than an empty string.
    const std::vector<CompactCase> cases = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"only spaces and newlines", "  \n \r\n\t\u2028 \u0085 ", std::nullopt},
        {"single line", "HTTP 404", "HTTP 404"},
        {"outer whitespace", " \n  HTTP 404 \t\n", "HTTP 404"},
        {"middle line in capitals", "downloading\n  ERROR: unable to extract  \nfinished",
         "ERROR: unable to extract"},
        {"last of two error lines", "error: first\nsomething\nError: second", "Error: second"},
        {"no error line takes the last", "one\ntwo\nthree", "three"},
        {"word inside another", "one\nTypeErrorish\nthree", "TypeErrorish"},
        {"trailing tabs and spaces", "ERROR: disk full \t \t\nnext", "ERROR: disk full"},
        {"only spaces and tabs trimmed from the line", "x\n\u00A0error\u00A0\ny",
         "\u00A0error\u00A0"},
        {"chosen line trimmed of spaces and tabs", "a\n \t error here \t \nb", "error here"},
        {"empty lines dropped", "first\n\n\n\nsecond\n", "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compactMessage(c.input), c.expected);
    }
}

TEST(CompactMessageTest, SplitsAtEveryNewlineKind) {
    const std::vector<std::pair<const char*, std::string>> separators = {
        {"LF", "\n"},          {"VT", "\v"},           {"FF", "\f"},
        {"CR", "\r"},          {"CRLF", "\r\n"},       {"NEL", "\u0085"},
        {"LS", "\u2028"},      {"PS", "\u2029"},
    };
    for (const auto& [name, separator] : separators) {
        SCOPED_TRACE(name);
        // Two checks per separator: the first needs the split to keep "second" out of the error
        // line, the second needs it to drop "first".
        EXPECT_EQ(compactMessage("ERROR: first" + separator + "second"), "ERROR: first");
        EXPECT_EQ(compactMessage("first" + separator + "second"), "second");
    }
    // Characters that only look like separators do not split.
    EXPECT_EQ(compactMessage("first\u00A0second"), "first\u00A0second");
    EXPECT_EQ(compactMessage("first\tsecond"), "first\tsecond");
}

TEST(CompactMessageTest, LimitCountsUserPerceivedCharacters) {
    EXPECT_EQ(MaxMessageChars, 240u);
    const std::string ellipsis = "\u2026";

    const std::string ascii240 = std::string(240, 'a');
    EXPECT_EQ(compactMessage(ascii240), ascii240);
    // 241 characters are one too many: 239 are kept and the ellipsis takes the last place, which
    // makes 240 again.
    EXPECT_EQ(compactMessage(ascii240 + "b"), std::string(239, 'a') + ellipsis);

    // Multi-scalar characters: "e" + combining acute, a flag of two regional
    // indicators and a family joined by zero-width joiners.
    const std::vector<std::pair<const char*, std::string>> characters = {
        {"combining mark", "e\u0301"},
        {"flag", "\U0001F1E9\U0001F1EA"},
        {"zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"hangul jamo", "\u1100\u1161\u11A8"},
    };
    for (const auto& [name, character] : characters) {
        SCOPED_TRACE(name);
        // Each piece counts as one character however long it is. The family is five code points
        // and 18 bytes, so this line has 4320 bytes and still fits; a limit on bytes or code
        // points would cut it, perhaps in the middle of a piece.
        const std::string line240 = repeated(character, 240);
        EXPECT_EQ(compactMessage(line240), line240);
        EXPECT_EQ(compactMessage(line240 + "\n"), line240);
        EXPECT_EQ(compactMessage(repeated(character, 241)), repeated(character, 239) + ellipsis);
    }

    // A long line is cut after choosing it; other lines do not count.
    const std::string longError = "ERROR: " + std::string(300, 'x');
    // The error line has 307 characters. Being ASCII, its first 239 bytes are also its first 239
    // characters.
    EXPECT_EQ(compactMessage(longError + "\nshort"), longError.substr(0, 239) + ellipsis);
    EXPECT_EQ(compactMessage(std::string(500, 'y') + "\nshort tail"), "short tail");

    // Trailing spaces are trimmed before measuring, so they never push a line
    // over the limit.
    EXPECT_EQ(compactMessage(ascii240 + "   \t"), ascii240);
}

TEST(CompactMessageTest, ErrorIsFoundInAnyCase) {
    EXPECT_EQ(compactMessage("eRRoR in first\nsecond"), "eRRoR in first");
    EXPECT_EQ(compactMessage("ERROR in first\nsecond"), "ERROR in first");
    // "err or" does not contain the word, so the choice falls back to the last line. In the two
    // checks above, the first line can win only through the match.
    EXPECT_EQ(compactMessage("err or in first\nsecond"), "second");
}

}  // namespace
}  // namespace tavro
