/*
 * Feeds argument lists to the shortcut parser and checks the typed request, the refusal sentence
 * or the empty result that comes back, with no program started. Accepted lists go through a small
 * wrapper and are unpacked as the intent they should hold. Refused ones go through a second
 * wrapper that turns the thrown error into its sentence, so one table can compare them. The last
 * tests check the number reader directly, then the help text against the list of shortcuts.
 */
#include "app/shortcuts/shortcut_arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "app/shortcuts/tavro_app_shortcuts.h"
#include "app/shortcuts/tavro_shortcut_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// The stream is empty and static, so it outlives every invocation returned here, including one
// made from "-" whose file carries bytes instead of a path.
std::optional<ShortcutInvocation> parse(const std::vector<std::string>& arguments) {
    static std::istringstream none;
    return ShortcutArguments::parse(arguments, none);
}

// An accepted list yields "(taken)", which matches no expected sentence, so it shows up as a plain
// mismatch. Other exception types pass through and fail the test.
std::string refusal(const std::vector<std::string>& arguments) {
    try {
        parse(arguments);
    } catch (const TavroShortcutError& error) {
        return error.userMessage();
    }
    return "(taken)";
}

TEST(ShortcutArgumentsTest, TheWindowsOwnStartIsNoAction) {
    EXPECT_FALSE(parse({}));
    // A first word that is no command gives an empty optional, not an error.
    EXPECT_FALSE(parse({"https://example.test/watch"}));
    EXPECT_FALSE(parse({"Trim"}));  // command words are exact
    EXPECT_TRUE(std::holds_alternative<ShortcutHelpRequest>(*parse({"--help"})));
    // Help wins even after an action and its file have been read.
    EXPECT_TRUE(std::holds_alternative<ShortcutHelpRequest>(*parse({"trim", "a.mp4", "-h"})));
}

TEST(ShortcutArgumentsTest, ReadsTrimAndSplit) {
    // Values are accepted both as the next argument and after an equals sign. With neither speed
    // option given, the cut is frame accurate.
    const auto trim = std::get<TrimLocalMediaIntent>(*parse({"trim", "/m/a.mp4", "--start", "1.5", "--end=20"}));
    EXPECT_EQ(trim.file.location, fs::path("/m/a.mp4"));
    EXPECT_EQ(trim.startSeconds, 1.5);
    EXPECT_EQ(trim.endSeconds, 20.0);
    EXPECT_TRUE(trim.frameAccurate);

    // After "--" a leading dash no longer marks an option, so "-odd.mp4" is the file, and a
    // relative path is resolved against the current folder.
    const auto defaults = std::get<TrimLocalMediaIntent>(*parse({"trim", "--fast", "--", "-odd.mp4"}));
    EXPECT_EQ(defaults.file.location, fs::current_path() / "-odd.mp4");
    EXPECT_EQ(defaults.startSeconds, 0);
    EXPECT_FALSE(defaults.endSeconds);
    EXPECT_FALSE(defaults.frameAccurate);

    // A lone "-" means standard input: there is no location, only bytes, and --name supplies the
    // file name.
    const auto bytes = std::get<TrimLocalMediaIntent>(*parse({"trim", "-", "--name", "Talk.mp4"}));
    EXPECT_FALSE(bytes.file.location);
    EXPECT_EQ(bytes.file.name, "Talk.mp4");
    EXPECT_NE(bytes.file.bytes, nullptr);

    const auto split = std::get<SplitMediaChaptersIntent>(*parse({"split-chapters", "rel/a.mkv", "--fast"}));
    EXPECT_EQ(split.file.location, fs::current_path() / "rel/a.mkv");
    EXPECT_FALSE(split.frameAccurate);
}

TEST(ShortcutArgumentsTest, ReadsDownloadAndStatus) {
    const auto plain = std::get<DownloadMediaURLIntent>(*parse({"download", "https://example.test/v"}));
    EXPECT_EQ(plain.url, "https://example.test/v");
    EXPECT_EQ(plain.format, ShortcutMediaFormat::video);
    EXPECT_FALSE(plain.saveForLater);
    // Options may stand before or after the link.
    const auto audio =
        std::get<DownloadMediaURLIntent>(*parse({"download", "--format=m4a", "https://e.test/v", "--save-for-later"}));
    EXPECT_EQ(audio.format, ShortcutMediaFormat::m4a);
    EXPECT_TRUE(audio.saveForLater);
    EXPECT_TRUE(std::holds_alternative<CheckTavroDownloadsIntent>(*parse({"status"})));
}

TEST(ShortcutArgumentsTest, RefusesWhatNoActionTakesWithItsSentence) {
    const std::string start = "Start time must be a valid non-negative number of seconds.";
    const std::string end = "End time must be at least 0.1 seconds after the start time.";
    const std::string link = "Enter an absolute HTTP or HTTPS URL without embedded credentials or a fragment.";
    struct Case {
        std::vector<std::string> arguments;
        std::string sentence;
    };
    // Each list breaks one rule. For example, 10 to 10.05 leaves 0.05 seconds, under the 0.1
    // minimum, and a --start with nothing after it is refused like an unreadable number.
    const Case cases[] = {
        {{"trim", "a.mp4", "--start", "-1"}, start},
        {{"trim", "a.mp4", "--start", "abc"}, start},
        {{"trim", "a.mp4", "--start", "1,5"}, start},  // no locale's decimal comma
        {{"trim", "a.mp4", "--start", "0x10"}, start},
        {{"trim", "a.mp4", "--start", "nan"}, start},
        {{"trim", "a.mp4", "--start", "1e999"}, start},
        {{"trim", "a.mp4", "--start", ""}, start},
        {{"trim", "a.mp4", "--start"}, start},
        {{"trim", "a.mp4", "--start", "10", "--end", "10.05"}, end},
        {{"trim", "a.mp4", "--end", "inf"}, end},
        {{"trim", "a.mp4", "--end", "5s"}, end},
        {{"trim"}, "Name the media file, or - to read it from standard input."},
        {{"trim", ""}, "Name the media file, or - to read it from standard input."},
        {{"trim", "a.mp4", "b.mp4"}, "Name one media file."},
        {{"trim", "a.mp4", "--bogus"}, "Tavro trim has no option --bogus. See Tavro --help."},
        {{"trim", "a.mp4", "--fast", "--frame-accurate"}, "Choose either --fast or --frame-accurate."},
        {{"trim", "a.mp4", "--fast=yes"}, "--fast takes no value."},
        {{"trim", "a.mp4", "--name", "b.mp4"}, "--name names media read from standard input (-) only."},
        {{"split-chapters", "a.mp4", "--start", "1"},
         "Tavro split-chapters has no option --start. See Tavro --help."},
        {{"download"}, link},
        {{"download", "ftp://example.test/a"}, link},
        {{"download", "https://user:pw@example.test/a"}, link},
        {{"download", "https://example.test/a#t=1"}, link},
        {{"download", "example.test/a"}, link},
        {{"download", "https://a.test/1", "https://a.test/2"}, link},
        {{"download", "https://a.test/1", "--format", "flac"}, "The output format is one of video, mp3 or m4a."},
        {{"status", "now"}, "Tavro status takes no arguments."},
        {{"status", "--all"}, "Tavro status has no option --all. See Tavro --help."},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Brackets keep an empty argument visible in the failure text, as in [trim][].
        for (const auto& a : c.arguments) joined += "[" + a + "]";
        EXPECT_EQ(refusal(c.arguments), c.sentence) << joined;
    }
}

TEST(ShortcutArgumentsTest, SecondsAreReadTheSameInEveryLocale) {
    EXPECT_EQ(ShortcutArguments::seconds("12.25"), 12.25);
    EXPECT_EQ(ShortcutArguments::seconds("+3"), 3.0);
    EXPECT_EQ(ShortcutArguments::seconds("1e2"), 100.0);
    // 1e999 is beyond the range of a double and reads as infinity, not as unreadable. The refusal
    // table shows that trim then turns it down as a start time.
    EXPECT_TRUE(std::isinf(*ShortcutArguments::seconds("1e999")));
    // The whole text must be the number: no blanks on either side and no second sign.
    EXPECT_FALSE(ShortcutArguments::seconds(" 1"));
    EXPECT_FALSE(ShortcutArguments::seconds("1 "));
    EXPECT_FALSE(ShortcutArguments::seconds("++1"));
}

TEST(TavroAppShortcutsTest, HelpListsTheFourActionsWithTheirPhrases) {
    const std::string help = TavroAppShortcuts::helpText();
    for (const char* phrase : {"Download media with Tavro", "Save video with Tavro", "Trim media clip with Tavro",
                               "Cut video clip with Tavro", "Split media chapters with Tavro",
                               "Split video by chapters in Tavro", "Get downloads status in Tavro",
                               "Check Tavro downloads in Tavro"}) {
        EXPECT_NE(help.find(phrase), std::string::npos) << phrase;
    }
    std::vector<std::string> order;
    for (const auto& entry : TavroAppShortcuts::appShortcuts) order.emplace_back(entry.shortTitle);
    EXPECT_EQ(order, (std::vector<std::string>{"Download Media", "Trim Media Clip", "Split Chapters",
                                                "Downloads Status"}));
    // A missing left-hand entry gives npos, the largest value, so the comparison fails for it too.
    EXPECT_LT(help.find("Tavro download "), help.find("Tavro trim "));
    EXPECT_LT(help.find("Tavro trim "), help.find("Tavro split-chapters "));
    EXPECT_LT(help.find("Tavro split-chapters "), help.find("Tavro status"));
}

}  // namespace
}  // namespace tavro
