// The actions that need the running model, on a recorded stand-in for it,
// and the small types beside them.

#include <gtest/gtest.h>

#include "app/shortcuts/check_tavro_downloads_intent.h"
#include "app/shortcuts/download_media_url_intent.h"
#include "app/shortcuts/shortcut_media_format.h"
#include "app/shortcuts/tavro_shortcut_error.h"
#include "app/shortcuts/tavro_shortcut_launch_detector.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Runs the download and status actions against a model that only records, then checks the format
// values and the launch detector. An intent's perform reaches enqueuePastedURL, which keeps the
// arguments, counts the call and returns whatever the test put in answer; the status action gets
// the job lists the test filled in. Tests compare the returned sentence, or the user message
// caught by failure, with the expected text. A recorder reused within a test holds the latest
// call's arguments, while submissions adds up.
class RecordedModel final : public ShortcutModelPort {
public:
    // Accepted with an empty message by default, so the action has to supply its own sentence.
    Submission answer{true, ""};
    JobLists lists;
    int submissions = 0;
    std::string link;
    bool downloadLater = false;
    std::optional<MediaOutput> output;

    Submission enqueuePastedURL(const std::string& l, bool later, const std::optional<MediaOutput>& o) override {
        ++submissions;
        link = l;
        downloadLater = later;
        output = o;
        return answer;
    }
    JobLists jobLists() override { return lists; }
};

// Catches only TavroShortcutError; another exception escapes and fails the test. An unexpected
// success yields "(no error)", which then shows up as a text mismatch.
std::string failure(const DownloadMediaURLIntent& intent, ShortcutModelPort& model) {
    try {
        intent.perform(model);
    } catch (const TavroShortcutError& error) {
        return error.userMessage();
    }
    return "(no error)";
}

TEST(DownloadMediaURLIntentTest, HandsTheLinkAndFormatToTheModel) {
    RecordedModel model;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((DownloadMediaURLIntent{"https://example.test/v", ShortcutMediaFormat::video, false}.perform(model)),
              "Queued.");
    EXPECT_EQ(model.link, "https://example.test/v");
    EXPECT_FALSE(model.output);
    EXPECT_FALSE(model.downloadLater);

    EXPECT_EQ((DownloadMediaURLIntent{"https://example.test/v", ShortcutMediaFormat::mp3, true}.perform(model)),
              "Saved for later.");
    EXPECT_EQ(model.output, (MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false}));
    EXPECT_TRUE(model.downloadLater);

    // The model's own sentence replaces the default one, with the whitespace around it trimmed.
    model.answer = {true, "  Queued: clip.\n"};
    EXPECT_EQ((DownloadMediaURLIntent{"https://example.test/v", ShortcutMediaFormat::m4a, false}.perform(model)),
              "Queued: clip.");
    EXPECT_EQ(model.output->audio, MediaOutput::Audio::m4a);
}

TEST(DownloadMediaURLIntentTest, RefusalsShowTheModelsSentenceOrTheirOwn) {
    RecordedModel model;
    const std::string link = "Enter an absolute HTTP or HTTPS URL without embedded credentials or a fragment.";
    EXPECT_EQ(failure({"https://u:p@example.test/v"}, model), link);
    EXPECT_EQ(failure({"https://example.test/v#x"}, model), link);
    EXPECT_EQ(model.submissions, 0);  // checked before the model is asked

    // Only whitespace is left to trim here, so the refusal falls back to the action's own
    // sentence.
    model.answer = {false, " \n"};
    EXPECT_EQ(failure({"https://example.test/v"}, model), "Download could not be queued.");
    model.answer = {false, "That link is already in the queue. "};
    EXPECT_EQ(failure({"https://example.test/v"}, model), "That link is already in the queue.");
}

TEST(CheckTavroDownloadsIntentTest, CountsActiveSavedCompletedAndFailed) {
    RecordedModel model;
    EXPECT_EQ(CheckTavroDownloadsIntent{}.perform(model), "0 active, 0 saved, 0 completed, 0 failed.");
    const auto job = [](JobSummary::State state) {
        JobSummary summary;
        summary.state = state;
        return summary;
    };
    using S = JobSummary::State;
    // These four jobs split into 3 active and 1 saved, so being in activeJobs does not by itself
    // count as active.
    model.lists.activeJobs = {job(S::queued), job(S::running), job(S::paused), job(S::scheduled)};
    model.lists.libraryJobs = {job(S::done), job(S::done), job(S::error)};
    EXPECT_EQ(CheckTavroDownloadsIntent{}.perform(model), "3 active, 1 saved, 2 completed, 1 failed.");
}

TEST(ShortcutMediaFormatTest, RawValuesAndOutputs) {
    for (const auto format : allShortcutMediaFormats) EXPECT_EQ(fromRawValue<ShortcutMediaFormat>(rawValue(format)), format);
    EXPECT_FALSE(fromRawValue<ShortcutMediaFormat>("MP3"));
    EXPECT_EQ(ShortcutMediaFormatText::displayText(ShortcutMediaFormat::m4a), "M4A Audio");
    EXPECT_FALSE(mediaOutput(ShortcutMediaFormat::video));
}

TEST(TavroShortcutLaunchDetectorTest, LooksAtNamesAndArgumentsOnly) {
    using TavroShortcutLaunchDetector::isBackgroundIntentLaunch;
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> arguments;
        bool expected;
    };
    // Names match in either case, joined or with an underscore, but not with a hyphen. Arguments
    // include the program path, so a folder name can match too.
    const Case cases[] = {
        {{"HOME", "PATH"}, {"/usr/bin/Tavro"}, false},
        {{"X_APP_INTENTS_RUN"}, {"/usr/bin/Tavro"}, true},
        {{"my_appintents"}, {"/usr/bin/Tavro"}, true},
        {{"APP-INTENTS"}, {"/usr/bin/Tavro"}, false},
        {{"HOME"}, {"/usr/bin/Tavro", "--from-AppIntents"}, true},
        {{"HOME"}, {"/opt/appintents/Tavro"}, true},
        {{"HOME"}, {"/usr/bin/Tavro", "APP_INTENTS"}, false},  // arguments look for the joined word only
    };
    for (const auto& c : cases) EXPECT_EQ(isBackgroundIntentLaunch(c.names, c.arguments), c.expected);

    // A value that holds the word does not count; the name does.
    ::setenv("TAVRO_TEST_PLAIN", "APP_INTENTS", 1);
    // Without arguments the detector reads this process's environment, so the check relies on no
    // inherited variable having a matching name. EXPECT rather than ASSERT lets a failure still
    // reach the unsetenv calls.
    EXPECT_FALSE(isBackgroundIntentLaunch());
    ::setenv("TAVRO_TEST_APPINTENTS", "1", 1);
    EXPECT_TRUE(isBackgroundIntentLaunch());
    ::unsetenv("TAVRO_TEST_APPINTENTS");
    ::unsetenv("TAVRO_TEST_PLAIN");
}

}  // namespace
}  // namespace tavro
