/*
 * These tests run Regex over UTF-8 text: single and repeated searches, template replacement,
 * options, errors and use from several threads. Most build a pattern, call one search method and
 * compare the result with fixed values, often from a table of cases. Positions are byte offsets
 * into the text. Bad patterns and bad templates are expected as std::invalid_argument and an
 * exhausted search as std::runtime_error, so both stay distinct from a plain "no match".
 */
#include "core/util/regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Groups = std::vector<std::optional<std::string>>;

TEST(RegexTest, MatchOffsetsAreUtf8Bytes) {
    struct Case {
        const char* pattern;
        std::string text;
        std::size_t begin;
        std::size_t end;
        Groups groups;
    };
    // Offsets count bytes, not characters: in Grüüb each ü takes two bytes, so the match starts
    // after Gr at 2 and ends at 2 + 2 + 2 + 1 = 7.
    const Case cases[] = {
        {"(\\d+)x", "ab12x", 2, 5, {"12x", "12"}},
        {"(ü+)(b)", "Grüüb", 2, 7, {"üüb", "üü", "b"}},
        {"(\\p{L})😀", "😀a😀", 4, 9, {"a😀", "a"}},               // astral text before the match
        {"t(o)?k(en)", "日本tken", 6, 10, {"tken", std::nullopt, "en"}},  // a group that did not take part
        {"\\X", "e\u0301", 0, 3, {"e\u0301"}},
        {"z", std::string("\xff\xfez"), 2, 3, {"z"}},  // ill-formed bytes keep their width
        {"\uFFFD", std::string("a\xffz"), 1, 2, {"\xff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // The Regex is a temporary that is gone after this statement, so the match must stay
        // usable without it.
        const auto match = Regex(c.pattern).firstMatch(c.text);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->begin, c.begin);
        EXPECT_EQ(match->end, c.end);
        EXPECT_EQ(match->groups, c.groups);
    }
    EXPECT_FALSE(Regex("q").firstMatch("abc"));
}

TEST(RegexTest, AllMatchesIncludingEmptyOnes) {
    const auto matches = Regex("é(\\w)").allMatches("éaxébéc");
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[1].begin, 4u);
    EXPECT_EQ(matches[1].end, 7u);
    EXPECT_EQ(matches[2].groups[1], "c");
    // After the empty match at 0 the search has to step over both bytes of ä; a step of one byte
    // would land inside the character.
    const auto empty = Regex("x*").allMatches("äx");
    ASSERT_EQ(empty.size(), 3u);  // "" before ä, "x", "" at the end
    EXPECT_EQ(empty[1].begin, 2u);
    EXPECT_EQ(empty[2].begin, 3u);
    EXPECT_EQ(empty[2].end, 3u);
}

TEST(RegexTest, ReplaceAllWithTemplates) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* replacement;
        const char* result;
    };
    // The C++ literal "\\$1" reaches the template as \$1, where the backslash makes the dollar
    // literal, so the two matches in aa give $1$1. A group that took no part, as (b)? in ac,
    // inserts nothing.
    const Case cases[] = {
        {"(token=)[^&]+", "a?token=s3cr3t&b=1&token=x", "$1<redacted>", "a?token=<redacted>&b=1&token=<redacted>"},
        {"(\\w+)@(\\w+)", "jürgen@host", "$2 at $1", "host at jürgen"},
        {"(a)", "aa", "\\$1", "$1$1"},
        {"(a)", "a", "$0$0", "aa"},
        {"(?<n>b)", "abc", "[${n}]", "a[b]c"},
        {"(a)(b)?", "ac", "<$2>", "<>c"},
        {"(a)", "a", "$12", "a2"},  // only as many digits as name a group
        {"x", "ÄÖÜ", "y", "ÄÖÜ"},
        {"ß", "Straße", "ss", "Strasse"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex(c.pattern).replaceAll(c.text, c.replacement), c.result) << c.pattern << " " << c.text;
    }
    // With one group, $2 refers to nothing and $x is no reference at all; both are rejected rather
    // than copied into the result.
    EXPECT_THROW(Regex("(a)").replaceAll("a", "$2"), std::invalid_argument);
    EXPECT_THROW(Regex("(a)").replaceAll("a", "$x"), std::invalid_argument);
}

TEST(RegexTest, Options) {
    EXPECT_FALSE(Regex("straße").contains("STRASSE"));
    EXPECT_TRUE(Regex("stra(ß|ss)e", Regex::CaseInsensitive).contains("STRASSE"));
    EXPECT_TRUE(Regex("ÄRGER", Regex::CaseInsensitive).matchesWhole("ärger"));
    EXPECT_FALSE(Regex("a.b").contains("a\nb"));
    EXPECT_TRUE(Regex("a.b", Regex::DotMatchesLineSeparators).contains("a\nb"));
    // Without AnchorsMatchLines, ^ and $ do not match at the inner line breaks, so b on its own
    // line is not found.
    EXPECT_FALSE(Regex("^b$").contains("a\nb\nc"));
    EXPECT_TRUE(Regex("^b$", Regex::AnchorsMatchLines).contains("a\nb\nc"));
    EXPECT_EQ(Regex("^\\w", Regex::AnchorsMatchLines | Regex::CaseInsensitive).allMatches("x\ny").size(), 2u);
}

TEST(RegexTest, WholeMatchVersusContains) {
    const Regex digits("\\d+");
    EXPECT_TRUE(digits.matchesWhole("123"));
    EXPECT_FALSE(digits.matchesWhole("123a"));
    EXPECT_TRUE(digits.contains("a1"));
    EXPECT_TRUE(digits.matchesWhole("١٢٣"));  // \d is Unicode-aware
    EXPECT_FALSE(digits.contains(""));
}

TEST(RegexTest, BadPatternsThrow) {
    // In order: an unclosed group, an unclosed set, bounds that run backwards, a repeat with
    // nothing to repeat, and a group name used twice.
    for (const char* pattern : {"(", "[a-", "a{2,1}", "*", "(?<n>a)(?<n>b)"}) {
        EXPECT_THROW(Regex{pattern}, std::invalid_argument) << pattern;
    }
}

// A search that gives up must not look like "no match".
TEST(RegexTest, ExhaustedBacktrackingThrows) {
    // The text holds no c, so no match is possible, yet each repetition leaves state to backtrack
    // to. Over 500,000 letters, 8 MB comes to about 16 bytes each.
    const Regex regex("(?:(a)|b)*c");
    const std::string text(500'000, 'a');  // beyond the default 8 MB backtracking stack
    EXPECT_THROW(regex.contains(text), std::runtime_error);
    EXPECT_THROW(regex.firstMatch(text), std::runtime_error);
    EXPECT_THROW(regex.allMatches(text), std::runtime_error);
    EXPECT_THROW(regex.replaceAll(text, "x"), std::runtime_error);
}

TEST(RegexTest, CopiesShareOneCompiledPatternAcrossThreads) {
    const Regex original("(\\w+)=(\\d+)");
    Regex copy = original;
    Regex moved = std::move(copy);
    std::vector<int> failures(4, 0);
    {
        // The inner scope makes the jthreads join in their destructors before failures is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                const Regex& regex = t % 2 ? original : moved;
                for (int i = 0; i < 200; ++i) {
                    const auto match = regex.firstMatch("é key=" + std::to_string(i));
                    // The é takes two bytes and the space one, so key starts at 3. Each thread
                    // writes only its own element of failures, which needs no lock.
                    if (!match || match->begin != 3 || match->groups[2] != std::to_string(i)) ++failures[t];
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tavro
