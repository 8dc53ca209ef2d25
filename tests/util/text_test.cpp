/*
 * These tests check the text helpers for case mapping, UTF-8 decoding, character classes,
 * trimming, length counts, prefixes, search and ordering. Inputs are UTF-8 strings, and the cases
 * favour text where bytes, UTF-16 units, scalars and graphemes differ. Where the helpers answer
 * plain ASCII by a shorter route, the tests compare that answer with the one from ICU or from the
 * general route, so the two cannot drift apart. The last test calls two helpers from several
 * threads at once.
 */
#include "core/util/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tavro::text {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(TextTest, FullCaseMappingInTheRootLocale) {
    struct Case {
        const char* input;
        const char* lower;
        const char* upper;
    };
    // Full mapping can change the number of characters: uppercasing turns ß into SS and the
    // ligature ﬁ into FI, while lowercasing leaves both alone. In ΌΣΟΣ the last Σ ends the word
    // and becomes ς, the earlier one σ.
    const Case cases[] = {
        {"Straße", "straße", "STRASSE"},
        {"İstanbul", "i̇stanbul", "İSTANBUL"},  // root locale: İ lowers to i + U+0307
        {"ıi", "ıi", "II"},
        {"ΌΣΟΣ", "όσος", "ΌΣΟΣ"},  // final sigma
        {"ﬁle", "ﬁle", "FILE"},
        {"ABC-123", "abc-123", "ABC-123"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lowercased(c.input), c.lower) << c.input;
        EXPECT_EQ(uppercased(c.input), c.upper) << c.input;
    }
}

TEST(TextTest, ScalarsAndUtf8Validity) {
    EXPECT_EQ(scalars("aé😀"), (std::u32string{U'a', U'é', U'😀'}));
    EXPECT_EQ(fromScalars(U"aé😀"), "aé😀");
    // A surrogate and a value past U+10FFFF have no UTF-8 form; each is replaced by one U+FFFD
    // rather than dropped.
    EXPECT_EQ(fromScalars(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");
    EXPECT_TRUE(isValidUtf8("aé😀"));
    // In order: a byte that UTF-8 never uses, a lead byte with nothing after it, an encoded
    // surrogate (U+D800), an overlong form of the slash, and a value just past U+10FFFF.
    for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
    // Invalid bytes count as U+FFFD everywhere.
    EXPECT_EQ(scalars("a\xffz"), (std::u32string{U'a', 0xFFFD, U'z'}));
    EXPECT_EQ(scalarCount("a\xffz"), 3u);
    // The one bad byte comes back as the three bytes of U+FFFD, so the output can be longer than
    // the input.
    EXPECT_EQ(lowercased("A\xff"), "a\uFFFD");
}

TEST(TextTest, GeneralCategories) {
    EXPECT_TRUE(isLetterMarkOrNumber(U'a'));
    EXPECT_TRUE(isLetterMarkOrNumber(U'\u0301'));  // combining acute
    EXPECT_TRUE(isLetterMarkOrNumber(U'٣'));       // Arabic-Indic digit
    EXPECT_TRUE(isLetterMarkOrNumber(U'Ⅻ'));       // letter number
    EXPECT_FALSE(isLetterMarkOrNumber(U'-'));
    EXPECT_FALSE(isLetterMarkOrNumber(U'😀'));
    EXPECT_TRUE(isControlOrFormat(U'\u0007'));
    EXPECT_TRUE(isControlOrFormat(U'\u200D'));  // ZWJ is a format character
    EXPECT_TRUE(isControlOrFormat(U'\uFEFF'));
    EXPECT_FALSE(isControlOrFormat(U' '));
    EXPECT_TRUE(isSeparator(U' '));
    EXPECT_TRUE(isSeparator(U'\u00A0'));
    EXPECT_TRUE(isSeparator(U'\u2028'));
    // A tab belongs to the control category, so it is no separator here although isWhitespace
    // accepts it below.
    EXPECT_FALSE(isSeparator(U'\t'));
    for (char32_t c : {U'\t', U'\n', U'\r', U'\u0085', U'\u00A0', U'\u3000', U'\u2029'}) {
        EXPECT_TRUE(isWhitespace(c)) << static_cast<unsigned>(c);
    }
    EXPECT_FALSE(isWhitespace(U'\u200B'));  // zero width space is not white space
    // ASCII is answered without ICU; it must answer as ICU does.
    for (char32_t c = 0; c < 0x80; ++c) {
        EXPECT_EQ(isWhitespace(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
            << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029'}) {
        EXPECT_TRUE(isNewline(c)) << static_cast<unsigned>(c);
    }
    EXPECT_FALSE(isNewline(U'\t'));
    EXPECT_FALSE(isNewline(U' '));
}

TEST(TextTest, NormalizedKey) {
    // Keys are lowercased and keep just letters, marks and numbers. Nothing is composed or folded:
    // the extra accent after Café stays and ß does not become ss. Input without any such
    // character, like --, gives an empty key.
    const std::pair<const char*, const char*> cases[] = {
        {"X-Api-Key", "xapikey"},
        {"  Authorization ", "authorization"},
        {"x_auth.token", "xauthtoken"},
        {"Straße", "straße"},
        {"Café\u0301", "café\u0301"},
        {"Token😀2", "token2"},
        {"İD", "i̇d"},
        {"--", ""},
    };
    for (const auto& [input, key] : cases) EXPECT_EQ(normalizedKey(input), key) << input;
}

TEST(TextTest, Trimming) {
    EXPECT_EQ(trimmed(" \t\n\u00A0\u3000a b\u2028\r\n"), "a b");
    EXPECT_EQ(trimmed("\u0085\u2029"), "");
    EXPECT_EQ(trimmed("\u200Bx\u200B"), "\u200Bx\u200B");
    EXPECT_EQ(trimmed(""), "");
    // Trimming from the end stops at the line feed, so the space before it stays as well.
    EXPECT_EQ(trimmedSpacesAndTabs(" \t a \n\t "), "a \n");
    EXPECT_EQ(trimmedSpacesAndTabs("\u00A0a"), "\u00A0a");
    EXPECT_EQ(trimmedSpacesAndTabs(" \t "), "");
}

TEST(TextTest, LengthsInEachUnit) {
    struct Case {
        const char* input;
        std::size_t utf16;
        std::size_t scalars;
        std::size_t graphemes;
    };
    // The family is four emoji of two UTF-16 units each plus three joiners of one: 4 × 2 + 3 = 11
    // units, 4 + 3 = 7 scalars, one grapheme. The flags are four regional indicators, which pair
    // up into two graphemes.
    const Case cases[] = {
        {"", 0, 0, 0},
        {"abc", 3, 3, 3},
        {"é", 1, 1, 1},
        {"e\u0301", 2, 2, 1},              // combining mark joins its base
        {"😀", 2, 1, 1},                    // astral: a surrogate pair
        {"👨‍👩‍👧‍👦", 11, 7, 1},                // ZWJ family sequence
        {"🇩🇪🇫🇷", 8, 4, 2},                 // two flags
        {"👍🏽", 4, 2, 1},                  // skin-tone modifier
        {"\r\n", 2, 2, 1},
        {"한국어", 3, 3, 3},
        {"\u1100\u1161\u11A8", 3, 3, 1},  // conjoining jamo
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16Length(c.input), c.utf16) << c.input;
        EXPECT_EQ(scalarCount(c.input), c.scalars) << c.input;
        EXPECT_EQ(graphemeCount(c.input), c.graphemes) << c.input;
    }
}

TEST(TextTest, GraphemePrefixNeverSplitsACharacter) {
    EXPECT_EQ(graphemePrefix("👨‍👩‍👧‍👦x", 1), "👨‍👩‍👧‍👦");
    EXPECT_EQ(graphemePrefix("ae\u0301b", 2), "ae\u0301");
    EXPECT_EQ(graphemePrefix("🇩🇪🇫🇷", 1), "🇩🇪");
    EXPECT_EQ(graphemePrefix("abc", 0), "");
    // A count beyond the end returns the whole text instead of failing.
    EXPECT_EQ(graphemePrefix("abc", 10), "abc");
    EXPECT_EQ(graphemePrefix("", 3), "");
}

// Plain ASCII is split without the break iterator; it must split as the
// iterator does, which a non-ASCII character after it makes run.
TEST(TextTest, AsciiSplitsIntoCharactersAsTheBreakIteratorSplitsThem) {
    const std::string after = "\u00e9";  // a cluster of its own after anything
    // The string with a NUL is given its length, since the constructor would otherwise stop at the
    // NUL.
    const std::vector<std::string> texts = {"",         "a",           "\r\n",   "a\r\nb", "\r\r\n", "\n\r",
                                            "\r",       "\r\n\r\n", "x\ty\x01", std::string("a\0b\r", 4),
                                            "job-1 \r\n\n"};
    for (const auto& text : texts) {
        const std::size_t count = graphemeCount(text);
        // The added é is one more cluster, hence count + 1.
        EXPECT_EQ(count + 1, graphemeCount(text + after)) << text;
        // n runs one past the count to cover asking for too much; std::min then keeps the added é
        // out of the prefix on the other side.
        for (std::size_t n = 0; n <= count + 1; ++n) {
            const std::string prefix = graphemePrefix(text, n);
            EXPECT_EQ(prefix, graphemePrefix(text + after, std::min(n, count))) << text << " " << n;
            EXPECT_EQ(graphemeCount(prefix), std::min(n, count)) << text << " " << n;
        }
        for (std::size_t bytes = 0; bytes < text.size(); ++bytes) {
            EXPECT_EQ(graphemePrefixWithinBytes(text, bytes), graphemePrefixWithinBytes(text + after, bytes))
                << text << " " << bytes;
        }
    }
    EXPECT_EQ(graphemeCount("a\r\nb"), 3u);
    // Three bytes would end between \r and \n, which form one character, so the cut moves back to
    // ab.
    EXPECT_EQ(graphemePrefixWithinBytes("ab\r\ncd", 3), "ab");
}

TEST(TextTest, GraphemePrefixWithinBytesKeepsWholeCharactersThatFit) {
    const std::string family = "👨‍👩‍👧‍👦";  // 25 bytes, one character
    struct Case {
        std::string text;
        std::size_t bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"ab\u00e9", 3, "ab"},
        {"ae\u0301b", 2, "a"},
        {"ae\u0301b", 4, "ae\u0301"},
        {"x" + family, 25, "x"},
        {"x" + family + "y", 26, "x" + family},
        {"\u00e9", 0, ""},
        // Invalid bytes that fit are kept as they are.
        {std::string("\xff\xfe", 2), 2, std::string("\xff\xfe", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(graphemePrefixWithinBytes(c.text, c.bytes), c.expected) << c.text;
    EXPECT_EQ(graphemePrefixWithinBytes(std::string(10'000, 'a'), 4096).size(), 4096u);
}

TEST(TextTest, ContainsCaseInsensitiveUsesFullFolding) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool contains;
    };
    // Folding turns ß into ss and ﬁ into fi, so a needle can match text of a different length, and
    // it treats ς and σ as equal. An empty needle counts as contained.
    const Case cases[] = {
        {"Hello World", "WORLD", true},
        {"STRASSE", "straße", true},
        {"Maße", "MASSE", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
        {"Ärger", "ärg", true},
        {"Ärger", "arg", false},  // accents still matter
        {"abc", "", true},
        {"", "a", false},
        {"ﬁle.mp4", "FILE", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containsCaseInsensitive(c.haystack, c.needle), c.contains) << c.haystack << " / " << c.needle;
    }
}

TEST(TextTest, CompareNumericOrdersAsFileBrowsers) {
    // Runs of digits compare by value, so 2 comes before 10. A number also outweighs an accent:
    // épisode 3 sorts before Episode 4.
    const std::vector<std::string> ordered = {
        "clip", "Clip 1", "clip 2", "Clip 10", "clip 10b", "clip 100", "épisode 3", "Episode 4", "file",
    };
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        // Comparing all pairs in both directions, and each name with itself, also shows that
        // swapping the arguments flips the sign.
        for (std::size_t j = 0; j < ordered.size(); ++j) {
            const int result = compareNumeric(ordered[i], ordered[j]);
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            // Just the sign of the result matters, so it is reduced to -1, 0 or 1 before the
            // check.
            EXPECT_EQ((result > 0) - (result < 0), expected) << ordered[i] << " vs " << ordered[j];
        }
    }
    EXPECT_EQ(compareNumeric("FILE 2", "file 2"), 0);  // case is ignored
    EXPECT_NE(compareNumeric("résumé", "resume"), 0);  // accents are not
}

TEST(TextTest, CompareNumericFromManyThreads) {
    std::vector<std::jthread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                // Plain byte order would put part 10 first, so this also catches a comparison that
                // loses its numeric ordering.
                if (compareNumeric("part 9", "part 10") >= 0) ++failures[t];
                if (graphemeCount("e\u0301😀") != 2) ++failures[t];
            }
        });
    }
    // Destroying the jthreads joins them; reading failures before that would race with their
    // writes.
    threads.clear();
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), 4);
}

}  // namespace
}  // namespace tavro::text
