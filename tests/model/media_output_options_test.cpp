/*
 * Covers the path of a user's output choice: validate() accepts or refuses it for a media kind,
 * arguments() turns it into extractor options, and subtitleWarning() checks afterwards whether the
 * subtitle file arrived. The first two are driven by tables, the third by real files in a
 * temporary folder. The last test passes the generated options to a real yt-dlp, so it needs
 * ffmpeg, nginx and yt-dlp on the machine.
 */
#include "core/model/media_output_options.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/engine_error.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Audio = MediaOutput::Audio;
using Subtitle = MediaOutput::Subtitle;
using Args = std::vector<std::string>;

const std::string kFileMessage = "Output choices apply to media, not arbitrary files.";
const std::string kPageMessage = "Choose a subtitle language and SRT or VTT for a watch page.";

// Reduces validate() to one comparable string: "ok" when it returns, otherwise the message of the
// EngineError. The error code is checked here, so table rows name only the sentence. An exception
// of another type is not caught and fails the test.
std::string check(const MediaOutput& output, MediaKind kind) {
    try {
        validate(output, kind);
        return "ok";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), "unsupported");
        return error.message();
    }
}

// Leaves audio absent, so a row built with this exercises the subtitle rules alone.
MediaOutput subtitles(std::string language, Subtitle format, bool automatic = false) {
    return MediaOutput{std::nullopt, std::move(language), format, automatic};
}

TEST(MediaOutputOptionsTest, ValidationTable) {
    // The length limit at its edge: "en" is 2 bytes, three groups of a hyphen and 8 letters add
    // 27, and "-ddddd" adds 6, which makes 35. One more letter gives 36 while the last part still
    // has only 6 letters, so length alone decides between the two.
    const std::string kLanguage35 = "en-aaaaaaaa-bbbbbbbb-cccccccc-ddddd";
    const std::string kLanguage36 = kLanguage35 + "d";
    ASSERT_EQ(kLanguage35.size(), 35u);
    const MediaKind allKinds[] = {MediaKind::progressive, MediaKind::hls, MediaKind::dash, MediaKind::smooth,
                                  MediaKind::hds, MediaKind::page, MediaKind::file};
    // A default output asks for nothing and must pass for all kinds, even file, which refuses the
    // other choices tried below.
    for (auto kind : allKinds) EXPECT_EQ(check(MediaOutput{}, kind), "ok") << rawValue(kind);

    // The initializers read audio, language, format, automatic. A subtitle request needs both a
    // language and a format, and a kind that uses the page extractor: page, smooth or hds. Half a
    // request is refused, as is the automatic flag on its own. Audio choices also pass for hls and
    // progressive.
    const struct {
        MediaOutput output;
        MediaKind kind;
        std::string expected;
    } cases[] = {
        {{Audio::m4a, {}, {}, false}, MediaKind::hls, "ok"},
        {{Audio::mp3, {}, {}, false}, MediaKind::progressive, "ok"},
        {{Audio::original, {}, {}, false}, MediaKind::file, kFileMessage},
        {{{}, {}, {}, true}, MediaKind::file, kFileMessage},
        {{{}, "en", {}, false}, MediaKind::file, kFileMessage},
        {subtitles("en-US", Subtitle::vtt), MediaKind::page, "ok"},
        {subtitles("en-US", Subtitle::vtt), MediaKind::smooth, "ok"},
        {subtitles("en-US", Subtitle::vtt), MediaKind::hds, "ok"},
        {subtitles("en-US", Subtitle::vtt), MediaKind::progressive, kPageMessage},
        {subtitles("en-US", Subtitle::vtt), MediaKind::hls, kPageMessage},
        {subtitles("en-US", Subtitle::vtt), MediaKind::dash, kPageMessage},
        {subtitles("zh-Hant-TW", Subtitle::srt), MediaKind::page, "ok"},
        {subtitles("english", Subtitle::srt), MediaKind::page, kPageMessage},
        {subtitles("e", Subtitle::srt), MediaKind::page, kPageMessage},
        {subtitles("en_US", Subtitle::srt), MediaKind::page, kPageMessage},
        {subtitles("en-", Subtitle::srt), MediaKind::page, kPageMessage},
        {subtitles("en\n", Subtitle::srt), MediaKind::page, kPageMessage},
        {subtitles("--exec=id", Subtitle::srt), MediaKind::page, kPageMessage},
        {subtitles(kLanguage36, Subtitle::srt), MediaKind::page, kPageMessage},  // well-formed but too long
        {subtitles(kLanguage35, Subtitle::srt), MediaKind::page, "ok"},
        {{{}, "en", {}, false}, MediaKind::page, kPageMessage},
        {{{}, {}, Subtitle::srt, false}, MediaKind::page, kPageMessage},
        {{{}, {}, {}, true}, MediaKind::page, kPageMessage},
        {{Audio::mp3, "en", Subtitle::srt, true}, MediaKind::page, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.output, c.kind), c.expected)
            << rawValue(c.kind) << " language " << c.output.subtitleLanguage.value_or("-");
    }
}

TEST(MediaOutputOptionsTest, ArgumentsTable) {
    // Quality "0" goes with each audio format. The language is joined to its option with "=", so
    // it cannot be read as an option of its own.
    const Args audioM4a = {"-f", "bestaudio/best", "--extract-audio", "--audio-format", "m4a", "--audio-quality", "0"};
    const Args subsVtt = {"--write-subs", "--no-write-auto-subs", "--sub-langs=en-US", "--sub-format",
                          "vtt/srt/best", "--convert-subs", "vtt"};
    // Audio options come before subtitle options. Audio::original becomes "best" as the audio
    // format, and the automatic flag turns --no-write-auto-subs into --write-auto-subs.
    Args both = {"-f", "bestaudio/best", "--extract-audio", "--audio-format", "best", "--audio-quality", "0",
                 "--write-subs", "--write-auto-subs", "--sub-langs=fr", "--sub-format", "vtt/srt/best",
                 "--convert-subs", "srt"};
    // Unlike validate(), arguments() does not throw on an incomplete or malformed subtitle
    // request; it leaves the subtitle options out. A valid audio choice beside a bad language
    // still yields its own options, as the last row shows.
    const struct {
        MediaOutput output;
        Args expected;
    } cases[] = {
        {MediaOutput{}, {}},
        {{Audio::m4a, {}, {}, false}, audioM4a},
        {{Audio::mp3, {}, {}, false},
         {"-f", "bestaudio/best", "--extract-audio", "--audio-format", "mp3", "--audio-quality", "0"}},
        {subtitles("en-US", Subtitle::vtt), subsVtt},
        {{Audio::original, "fr", Subtitle::srt, true}, both},
        {{{}, "en", {}, true}, {}},
        {{{}, {}, Subtitle::srt, false}, {}},
        {{{}, {}, {}, true}, {}},
        // A language that is no tag never reaches the command line.
        {subtitles("--exec=touch /tmp/x", Subtitle::srt), {}},
        {subtitles("en US", Subtitle::srt), {}},
        {{Audio::m4a, "-o/tmp/x", Subtitle::vtt, false}, audioM4a},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arguments(c.output), c.expected) << c.output.subtitleLanguage.value_or("-");
    }
}

TEST(MediaOutputOptionsTest, SubtitleWarning) {
    testkit::TempFolder folder;
    const auto media = folder / "clip.mp4";
    const auto output = subtitles("en", Subtitle::srt);
    const std::string warning =
        "Subtitles unavailable for en. Your media is saved and playable. Retry subtitles or choose another "
        "language in Review.";
    // The sidecar takes the media name without its extension, then the language and the format:
    // clip.mp4 becomes clip.en.srt. A name with no extension gives the same result.
    EXPECT_EQ(subtitleSidecarPath(output, media), folder / "clip.en.srt");
    EXPECT_EQ(subtitleSidecarPath(output, folder / "clip"), folder / "clip.en.srt");
    // Without a complete subtitle request there is nothing to miss, so no warning is given even
    // though no sidecar exists.
    EXPECT_FALSE(subtitleWarning(MediaOutput{}, media));
    EXPECT_FALSE(subtitleWarning(MediaOutput{{}, "en", {}, false}, media));

    // The sidecar now goes through its states in order: absent, empty, then filled. Each stream
    // below is a temporary closed at the end of its statement, so the content is on disk before
    // the next check.
    EXPECT_EQ(subtitleWarning(output, media), warning);  // missing
    { std::ofstream(folder / "clip.en.srt"); }
    EXPECT_EQ(subtitleWarning(output, media), warning);  // empty
    { std::ofstream(folder / "clip.en.srt") << "1\n00:00:00,000 --> 00:00:01,000\nhello\n"; }
    EXPECT_FALSE(subtitleWarning(output, media));

    // A symbolic link to a good sidecar still counts as missing; so does a folder.
    std::filesystem::rename(folder / "clip.en.srt", folder / "real.srt");
    std::filesystem::create_symlink(folder / "real.srt", folder / "clip.en.srt");
    EXPECT_EQ(subtitleWarning(output, media), warning);
    // Removes the link and not its target, which frees the name for the folder.
    std::filesystem::remove(folder / "clip.en.srt");
    std::filesystem::create_directory(folder / "clip.en.srt");
    EXPECT_EQ(subtitleWarning(output, media), warning);
}

// The arguments must be ones the real extractor understands: a typo in an
// option name would only show up when a user asks for audio or subtitles.
TEST(MediaOutputOptionsTest, ExtractorAcceptsArguments) {
    testkit::TempFolder folder;
    // Makes a one-second clip with a tone and a blue 64x48 picture, so the extractor has a real
    // media file to probe and no outside network is needed.
    const testkit::ToolResult made = testkit::runTool(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "color=c=blue:s=64x48:d=1", "-shortest", "-c:v",
         "libx264", "-c:a", "aac", (folder / "clip.mp4").string()});
    ASSERT_EQ(made.exitStatus, 0) << "ffmpeg could not make the fixture";
    testkit::NginxServer server({.root = folder.path(), .mediaTypes = true});

    const MediaOutput outputs[] = {
        {Audio::m4a, {}, {}, false},
        {Audio::mp3, "en-US", Subtitle::vtt, false},
        {Audio::original, "de", Subtitle::srt, true},
    };
    for (const auto& output : outputs) {
        // --simulate makes yt-dlp parse its options and probe the link without downloading.
        // --ignore-config keeps the machine's own settings from changing the result, and the cache
        // stays in the temporary folder.
        Args argv = {"yt-dlp", "--ignore-config", "--simulate", "--no-warnings", "--cache-dir",
                     (folder / "cache").string()};
        const Args extra = arguments(output);
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(server.url("/clip.mp4"));
        const testkit::ToolResult run = testkit::runTool(argv);
        EXPECT_EQ(run.exitStatus, 0) << "yt-dlp refused the arguments:\n" << run.out << run.err;
    }
    // The check above would pass for any arguments if yt-dlp ignored unknown options.
    EXPECT_NE(testkit::runTool({"yt-dlp", "--ignore-config", "--simulate", "--no-such-option",
                                server.url("/clip.mp4")})
                  .exitStatus,
              0);
}

}  // namespace
}  // namespace tavro
