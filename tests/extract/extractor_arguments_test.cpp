/*
 * Checks the helpers that build the extractor's command-line arguments and those that digest what
 * the tool prints. The argument functions turn a link, height, format id or folder into text for
 * the tool and return nothing or throw when the input is unfit. The line buffer and the error log
 * keep bytes between calls, so in their tests the order of the appends decides the result.
 */
#include "core/extract/extractor_arguments.h"

#include <gtest/gtest.h>

#include "core/extract/extractor_error_log.h"
#include "core/extract/extractor_line_buffer.h"
#include "core/extract/yt_dlp_helpers.h"
#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace ExtractorArguments;

// An accepted link is handed on exactly as written, with the case of its scheme kept. A text such
// as "-o/tmp/x" must not get through, since the tool would read it as an option.
TEST(ExtractorArgumentsTest, OnlyWebLinksWithAHostReachTheTool) {
    EXPECT_EQ(pageArgument(*Url::parse("https://e.test/watch?v=1")), "https://e.test/watch?v=1");
    EXPECT_EQ(pageArgument(*Url::parse("HTTP://e.test")), "HTTP://e.test");
    for (const char* text : {"ytsearch:cats", "file:///etc/passwd", "ftp://e.test/x", "/relative", "-o/tmp/x"}) {
        SCOPED_TRACE(text);
        // Parsing may already refuse some of these texts. Either refusal will do, so only links
        // that did parse go on to the second check.
        auto parsed = Url::parse(text);
        if (parsed) {
            EXPECT_EQ(pageArgument(*parsed), std::nullopt);
        }
    }
}

TEST(ExtractorArgumentsTest, Selectors) {
    // In the tool's syntax "+" merges two formats and "/" separates fallbacks tried from left to
    // right: video plus audio, then a single combined file, then video alone.
    EXPECT_EQ(heightLimitSelector(720),
              (std::vector<std::string>{"-f", "bestvideo*[height>0][height<=720]+bestaudio/best[height>0][height<=720]/"
                                               "bestvideo*[height>0][height<=720]"}));
    EXPECT_EQ(heightLimitSelector(16384)[0], "-f");
    // Heights up to 16384 are accepted; 0 and 16385 lie just outside the range.
    for (std::int64_t bad : {0, -1, 16385}) {
        try {
            heightLimitSelector(bad);
            FAIL() << bad;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.message(), "invalid explicit height limit");
        }
    }
    // The id is trimmed and used twice, so a format that can't be merged with separate audio is
    // still fetched alone.
    EXPECT_EQ(formatSelector("  137 \n"), (std::vector<std::string>{"-f", "137+bestaudio/137"}));
    // "page" stands for the page itself and not for a format the tool could select. The comparison
    // is case-sensitive, so "Page" is an ordinary id.
    for (const char* none : {"", "  ", "page", "-x", "13 7"}) EXPECT_EQ(formatSelector(none), std::nullopt) << none;
    EXPECT_NE(formatSelector("Page"), std::nullopt);
}

// The tool expands "%" sequences in its output template. Doubling each one in the folder and the
// name keeps them literal, which leaves the extension as the only field that is filled in.
TEST(ExtractorArgumentsTest, OutputTemplateEscapesPercent) {
    EXPECT_EQ(outputTemplate("/media/100% real", "page"), "/media/100%% real/page.%(ext)s");
    EXPECT_EQ(outputTemplate("/d", "%(title)s"), "/d/%%(title)s.%(ext)s");
}

TEST(ExtractorArgumentsTest, MicroblogLinksLoseTheirVideoIndex) {
    auto strip = [](const char* text) -> std::optional<std::string> {
        auto result = twitterStatusURLWithoutVideoIndex(*Url::parse(text));
        if (!result) return std::nullopt;
        return result->toString();
    };
    // Only the trailing "/video/N" goes; the query and the fragment survive. No result means the
    // link doesn't match: the host must be the site or a subdomain, not merely end in the same
    // letters, and a closing slash also prevents a match.
    EXPECT_EQ(strip("https://x.com/u/status/1/video/2?s=1#f"), "https://x.com/u/status/1?s=1#f");
    EXPECT_EQ(strip("https://mobile.twitter.com/u/status/1/video/1"), "https://mobile.twitter.com/u/status/1");
    EXPECT_EQ(strip("https://x.com/video/3"), "https://x.com/");
    EXPECT_EQ(strip("https://notx.com/u/status/1/video/2"), std::nullopt);
    EXPECT_EQ(strip("https://x.com/u/status/1"), std::nullopt);
    EXPECT_EQ(strip("https://x.com/u/status/1/video/2/"), std::nullopt);
}

TEST(ExtractorArgumentsTest, ResultNamesAndCandidates) {
    EXPECT_EQ(candidateExtensions(std::nullopt).front(), "mp4");
    MediaOutput audio{MediaOutput::Audio::original, std::nullopt, std::nullopt, false};
    EXPECT_EQ(candidateExtensions(audio).front(), "m4a");
    audio.audio = MediaOutput::Audio::mp3;
    EXPECT_EQ(candidateExtensions(audio), std::vector<std::string>{"mp3"});
    // A result is the stem, one dot and a known media extension in either case. Leftovers such as
    // "page.f137.mp4" or "page.mp4.part" have further parts and must not be taken for the finished
    // file.
    for (const char* name : {"page.mp4", "page.mov", "page.ts", "page.ogg", "page.MP3"})
        EXPECT_TRUE(isMediaResultName(name, "page")) << name;
    for (const char* name : {"page.jpg", "page.en.vtt", "page.f137.mp4", "page.mp4.part", "page.part", "page.",
                             "pages.mp4", "page", "other.mp4", "page.ytdl"})
        EXPECT_FALSE(isMediaResultName(name, "page")) << name;
}

TEST(ExtractorLineBufferTest, AssemblesLinesAcrossReads) {
    ExtractorLineBuffer buffer;
    EXPECT_TRUE(buffer.append("[download]  4").empty());
    // The "4" held from the first read joins "5.0%". Empty lines and a trailing carriage return
    // are kept, the line with the invalid byte 0xff is dropped, and "tail" waits for its newline.
    EXPECT_EQ(buffer.append("5.0% of 1MiB\n\nnext\r\nbad\xff\ntail"),
              (std::vector<std::string>{"[download]  45.0% of 1MiB", "", "next\r"}));
    EXPECT_EQ(buffer.flush(), std::vector<std::string>{"tail"});
    EXPECT_TRUE(buffer.flush().empty());
    buffer.append("\xc3");
    EXPECT_TRUE(buffer.flush().empty());
}

TEST(ExtractorLineBufferTest, PendingLineKeepsOnlyItsTail) {
    ExtractorLineBuffer buffer(8);
    for (int i = 0; i < 1000; ++i) buffer.append("0123456789");
    // The limit holds for the pending text, not the finished line: 8 kept bytes plus the new "X"
    // make 9.
    EXPECT_EQ(buffer.append("X\n"), std::vector<std::string>{"23456789X"});
    // A cut inside a multi-byte character skips to the next whole one.
    ExtractorLineBuffer utf(4);
    utf.append("\xc3\xa9\xc3\xa9\xc3\xa9");  // three é, six bytes
    EXPECT_EQ(utf.flush(), std::vector<std::string>{"\xc3\xa9\xc3\xa9"});
}

TEST(ExtractorErrorLogTest, KeepsTheLastBytes) {
    ExtractorErrorLog log(16);
    log.appendLine("first line that is long");
    log.appendLine("ERROR: end");
    // "ERROR: end" and its newline take 11 of the 16 bytes, which leaves 5 for the end of the
    // older line, "long" and its newline.
    EXPECT_EQ(log.text(), "long\nERROR: end\n");
}

TEST(YtDlpHelpersTest, VersionComparison) {
    EXPECT_FALSE(ytDlpVersionAtLeast("2023.03.04", YtDlpVersions::jsRuntimesSince));
    EXPECT_TRUE(ytDlpVersionAtLeast("2025.10.22\n", YtDlpVersions::jsRuntimesSince));
    EXPECT_TRUE(ytDlpVersionAtLeast("2026.01.02.1", YtDlpVersions::jsRuntimesSince));
    EXPECT_FALSE(ytDlpVersionAtLeast("nightly", YtDlpVersions::jsRuntimesSince));
    EXPECT_FALSE(ytDlpVersionAtLeast("", YtDlpVersions::jsRuntimesSince));
}

}  // namespace
}  // namespace tavro
