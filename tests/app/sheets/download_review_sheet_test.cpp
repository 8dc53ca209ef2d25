// The single-link review sheet driven like a user would, over a real model
// and local servers: an HLS master's ceilings, a plain file's size before it
// is submitted, a watch page's subtitle tracks (the real yt-dlp on a local
// page), an MP3 output, a file name and what happens when it is taken, the
// model's refusals in the error line, stopped queues and category routing.

#include "app/sheets/download_review_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPixmap>

#include <cstdlib>

#include "app/sheets/destination_fields.h"
#include "app/sheets/review_checks.h"
#include "tests/app/sheets/review_sheet_fixture.h"
#include "tests/support/engine_media.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/silent_listener.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = JobSummary::State;

// Finds a widget of the sheet by object name, at any depth. A wrong name or a wrong type throws,
// so the test fails with the name in its message instead of crashing on a null pointer. The
// reference belongs to the sheet and dies with it, so it must not be used after another call to
// open().
template <typename Widget>
Widget& child(QWidget& sheet, const char* name) {
    auto* found = sheet.findChild<Widget*>(QString::fromUtf8(name));
    if (found == nullptr) throw std::runtime_error(std::string("no widget ") + name);
    return *found;
}

QStringList items(const QComboBox& picker) {
    QStringList texts;
    for (int i = 0; i < picker.count(); ++i) texts << picker.itemText(i);
    return texts;
}

// Picks an entry as a user would. Qt emits activated for user interaction and not for
// setCurrentIndex, so code listening to that signal would miss the choice unless it is emitted
// here by hand.
void choose(QComboBox& picker, const QString& text) {
    const int index = picker.findText(text);
    // A missing text ends this helper and marks the test failed, but the calling test runs on,
    // because ASSERT returns from the current function alone. The message lists what the picker
    // did hold.
    ASSERT_GE(index, 0) << text.toStdString() << " not in " << items(picker).join(u'|').toStdString();
    picker.setCurrentIndex(index);
    emit picker.activated(index);
}

// Holds one sheet at a time plus a record of what it submitted and what the model answered. These
// members are destroyed before the base fixture's, so the sheet is gone before the model it was
// built on.
class DownloadReviewSheetTest : public testkit::ReviewModelFixture {
protected:
    // Opens a sheet whose submission goes to the model, closing it on
    // acceptance as the main window does.
    DownloadReviewSheet& open(const std::string& url, bool checkFileSizeOnOpen = false) {
        // The sheet keeps this callback after open() has returned, so the link is captured by
        // value. The fixture pointer is captured too, so acceptance acts on whichever sheet the
        // fixture holds when the answer comes.
        auto submit = [this, url](const PastedLinkChoices& choices, std::function<void(bool)> done) {
            // Recorded before the model is asked, so a refused link counts in submitted as well,
            // while answers grows later, when the model calls back.
            submitted.push_back(choices);
            model->enqueuePastedURL(url, choices, [this, done](bool accepted) {
                answers.push_back(accepted);
                // An accepted sheet is closed first and told the result afterwards. After a
                // refusal it is only told, and so stays open to show the error.
                if (accepted && sheet) sheet->accept();
                done(accepted);
            });
        };
        // A second open() in the same test destroys the earlier sheet here, which leaves
        // references to it or to its widgets dangling.
        sheet = std::make_unique<DownloadReviewSheet>(*model, url, checkFileSizeOnOpen, submit);
        // Qt reports a widget as visible only when its parents are shown too, so the isVisible()
        // expectations in the tests depend on this call.
        sheet->show();
        return *sheet;
    }

    // The count covers the whole test and not just the current sheet: after one answered sheet,
    // the next has to wait for 2. Waiting for 1 again would return at once on the old answer.
    bool waitForAnswer(std::size_t count = 1) {
        return testkit::waitUntil([&] { return answers.size() >= count; });
    }
    // Returns at once when no check is running, so a check must have been started first, either by
    // a click or by opening the sheet with checkFileSizeOnOpen.
    bool waitForChecks() {
        return testkit::waitUntil([&] { return !sheet->checks().isChecking(); });
    }

    // Looked up anew on each call, so it follows the sheet that is open now.
    QPushButton& primary() { return child<QPushButton>(*sheet, "review-primary"); }

    std::vector<PastedLinkChoices> submitted;
    std::vector<bool> answers;
    std::unique_ptr<DownloadReviewSheet> sheet;
};

TEST_F(DownloadReviewSheetTest, AnHlsMasterOffersUpTo720pAndAnMp3OutputDropsTheCeiling) {
    testkit::TempFolder www{"tavro-review-sheet-hls"};
    testkit::makeTwoHeightMaster(www.path());
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    start();
    DownloadReviewSheet& review = open(nginx.url("/master.m3u8"));

    EXPECT_EQ(child<QLabel>(review, "review-kind").text(), QStringLiteral("Media link"));
    EXPECT_EQ(child<QLabel>(review, "review-url").text(), QString::fromStdString(nginx.url("/master.m3u8")));
    auto& ceiling = child<QComboBox>(review, "review-quality-ceiling");
    auto& check = child<QPushButton>(review, "review-check-quality");
    EXPECT_TRUE(ceiling.isVisible());
    // Until a check has read the master, the sheet knows no heights and offers just the automatic
    // choice.
    EXPECT_EQ(items(ceiling), QStringList{QStringLiteral("Automatic")});
    EXPECT_EQ(child<QLabel>(review, "review-app-cap").text(), QStringLiteral("Current app cap: highest available"));
    EXPECT_FALSE(child<QWidget>(review, "review-check-size").isVisible());
    EXPECT_FALSE(child<QLineEdit>(review, "review-subtitle-language").isVisible());

    // The busy state is tested straight after the click, before waitForChecks() waits for the
    // result, so the button must change as part of handling the click.
    QTest::mouseClick(&check, Qt::LeftButton);
    EXPECT_EQ(check.text(), QStringLiteral("Checking\u2026"));
    EXPECT_FALSE(check.isEnabled());
    EXPECT_FALSE(primary().isEnabled());
    ASSERT_TRUE(waitForChecks());
    EXPECT_EQ(items(ceiling), (QStringList{QStringLiteral("Automatic"), QStringLiteral("Up to 720p"),
                                            QStringLiteral("Up to 360p")}));
    // Finding heights adds choices but must not select one for the user.
    EXPECT_EQ(ceiling.currentText(), QStringLiteral("Automatic"));
    EXPECT_EQ(child<QLabel>(review, "review-check-status").text(),
              QString::fromUtf8(ReviewCheckTexts::heightsFound.data()));
    EXPECT_TRUE(primary().isEnabled());

    choose(ceiling, QStringLiteral("Up to 720p"));
    // The text "Up to 720p" travels as the number 720, while the output is still the default one,
    // so a ceiling alone does not count as an output choice.
    EXPECT_EQ(review.choices().heightLimit, std::optional<std::int64_t>(720));
    EXPECT_EQ(review.choices().output, MediaOutput{});

    // Audio only: the ceiling no longer applies.
    auto& output = child<QComboBox>(review, "review-output");
    EXPECT_EQ(items(output), (QStringList{QStringLiteral("Video"), QStringLiteral("Original audio"),
                                           QStringLiteral("MP3 audio"), QStringLiteral("M4A audio")}));
    choose(output, QStringLiteral("MP3 audio"));
    QTest::mouseClick(&primary(), Qt::LeftButton);
    ASSERT_TRUE(waitForAnswer());
    ASSERT_EQ(submitted.size(), 1U);
    // The picker was set to 720 above and not reset by the test. The submitted choices still carry
    // no limit, so the sheet drops it when it builds them for an audio output.
    EXPECT_EQ(submitted[0].heightLimit, std::nullopt);
    EXPECT_EQ(submitted[0].output, (MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(submitted[0].destination, std::nullopt);
    EXPECT_TRUE(answers[0]) << model->state().status;
    // The closed sheet can still be asked, since accept() only closes it and the fixture keeps
    // owning it.
    EXPECT_FALSE(review.isOpen());
}

TEST_F(DownloadReviewSheetTest, APlainFileShowsItsSizeBeforeItIsSubmitted) {
    testkit::TempFolder www{"tavro-review-sheet-file"};
    testkit::writeFile(www.path() / "archive.zip", testkit::patternedBytes(3'000'000, 3));
    testkit::writeFile(www.path() / "second.zip", testkit::patternedBytes(20'000, 4));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    start();

    // Opened for a pasted file: the size is asked at once.
    {
        // This reference is confined to its own block because the later open() destroys the sheet
        // it refers to.
        DownloadReviewSheet& review = open(nginx.url("/archive.zip"), true);
        EXPECT_EQ(child<QLabel>(review, "review-kind").text(), QStringLiteral("File link"));
        EXPECT_FALSE(child<QWidget>(review, "review-output").isVisible());
        EXPECT_TRUE(child<QLabel>(review, "review-original").isVisible());
        ASSERT_TRUE(waitForChecks());
        // 3,000,000 / 1,048,576 is 2.86, shown with one decimal as 2.9 MB.
        EXPECT_EQ(child<QLabel>(review, "review-size-status").text(), QStringLiteral("Reported file size: 2.9 MB"));
        QTest::mouseClick(&primary(), Qt::LeftButton);
        ASSERT_TRUE(waitForAnswer());
        // The exact byte count is passed on, not the rounded 2.9 MB of the label.
        EXPECT_EQ(submitted.back().checkedBytes, std::optional<std::int64_t>(3'000'000));
        EXPECT_EQ(submitted.back().heightLimit, std::nullopt);
        EXPECT_TRUE(answers.back()) << model->state().status;
    }

    // Opened without the size: the first press asks for it, the next submits.
    DownloadReviewSheet& review = open(nginx.url("/second.zip"));
    QTest::mouseClick(&primary(), Qt::LeftButton);
    EXPECT_TRUE(review.checks().isChecking());
    EXPECT_FALSE(primary().isEnabled());
    // The one entry is from the first sheet: this press started a size check and submitted
    // nothing.
    EXPECT_EQ(submitted.size(), 1U);
    ASSERT_TRUE(waitForChecks());
    // 20,000 / 1024 is 19.53 and the label reads 19 KB, so kilobytes are shown without their
    // fraction and not rounded up to 20.
    EXPECT_EQ(child<QLabel>(review, "review-size-status").text(), QStringLiteral("Reported file size: 19 KB"));
    QTest::mouseClick(&primary(), Qt::LeftButton);
    ASSERT_TRUE(waitForAnswer(2));
    EXPECT_EQ(submitted.back().checkedBytes, std::optional<std::int64_t>(20'000));
}

TEST_F(DownloadReviewSheetTest, SavingAFileForLaterSubmitsAtOnceWithoutItsSize) {
    start();
    // No server is started for this link. Saving for later needs no size, so a single press must
    // submit without a check.
    DownloadReviewSheet& review = open("https://media.example/archive.zip");
    choose(child<QComboBox>(review, "review-start"), QStringLiteral("Download later"));
    EXPECT_EQ(primary().text(), QStringLiteral("Save for later"));
    EXPECT_FALSE(child<QWidget>(review, "review-check-size").isVisible());
    EXPECT_TRUE(child<QLabel>(review, "review-later-note").isVisible());
    QTest::mouseClick(&primary(), Qt::LeftButton);
    ASSERT_TRUE(waitForAnswer());
    EXPECT_TRUE(submitted[0].downloadLater);
    EXPECT_EQ(submitted[0].checkedBytes, std::nullopt);
    EXPECT_TRUE(answers[0]) << model->state().status;
    EXPECT_EQ(model->state().status, SubmissionMessages::savedForLater);
}

TEST_F(DownloadReviewSheetTest, ATakenNameFailsOrKeepsBothAsChosen) {
    testkit::TempFolder www{"tavro-review-sheet-collision"};
    const std::string body = testkit::patternedBytes(50'000, 5);
    testkit::writeFile(www.path() / "first.zip", body);
    testkit::writeFile(www.path() / "second.zip", body);
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    AppModel& model = start();
    const fs::path out = root.path() / "out";
    fs::create_directories(out);
    // The short text differs from the 50,000 byte body, so reading the file back later shows
    // whether a download has overwritten it.
    testkit::writeFile(out / "clip.zip", "taken");

    // Runs one sheet from opening to answer and returns a copy of what it submitted. It uses
    // EXPECT throughout because ASSERT contains a bare return, which does not compile in a lambda
    // that returns a value.
    const auto review = [&](const std::string& path, const QString& collision) {
        DownloadReviewSheet& sheet = open(nginx.url(path), true);
        // The size must be known before the button is pressed, otherwise the press could go to the
        // size check instead of the submission.
        EXPECT_TRUE(waitForChecks());
        // Set before the click, since the click is what takes this folder as the user's pick.
        desktop->chosen = out;
        QTest::mouseClick(&child<QPushButton>(sheet, "download-choose-folder"), Qt::LeftButton);
        auto& name = child<QLineEdit>(sheet, "download-filename");
        // An unsafe name is refused before anything is submitted; editing
        // the destination clears the line.
        QTest::keyClicks(&name, QStringLiteral(".clip"));
        // Counted afresh in each run, 0 for the first link and 1 for the second, so the same
        // lambda can tell that the refused press added nothing.
        const std::size_t before = submitted.size();
        QTest::mouseClick(&primary(), Qt::LeftButton);
        EXPECT_EQ(sheet.error(), QStringLiteral("Enter a safe filename without its extension."));
        EXPECT_TRUE(child<QLabel>(sheet, "review-error").isVisible());
        EXPECT_EQ(submitted.size(), before);
        // Selecting the text makes the typing replace it. Without this the field would end up as
        // ".clipclip".
        name.selectAll();
        QTest::keyClicks(&name, QStringLiteral("clip"));
        EXPECT_EQ(sheet.error(), QString());
        choose(child<QComboBox>(sheet, "download-collision"), collision);
        QTest::mouseClick(&primary(), Qt::LeftButton);
        EXPECT_TRUE(waitForAnswer(before + 1));
        return submitted.back();
    };

    // The name is typed without an extension. The file it collides with is clip.zip, so the
    // extension comes from the download and not from the field.
    const auto failing = review("/first.zip", QStringLiteral("Fail on collision"));
    EXPECT_EQ(failing.destination, (DownloadDestination{out.string(), std::string("clip"),
                                                         DownloadDestination::Collision::fail}));
    ASSERT_TRUE(answers.back()) << model.state().status;
    // The model accepts the submission even though the name is taken; the collision surfaces later
    // as a failed job. Only one link has been submitted so far, so a job in error must be that
    // one.
    ASSERT_TRUE(testkit::waitUntil([&] {
        for (const auto& job : model.state().libraryJobs)
            if (job.state == State::error) return true;
        return false;
    }, 180s));
    EXPECT_EQ(testkit::readFile(out / "clip.zip"), "taken");

    const auto keeping = review("/second.zip", QStringLiteral("Keep both"));
    EXPECT_EQ(keeping.destination->collision, DownloadDestination::Collision::keepBoth);
    ASSERT_TRUE(answers.back()) << model.state().status;
    // Keeping both leaves clip.zip alone and puts the new file beside it under a numbered name.
    ASSERT_TRUE(testkit::waitUntil([&] { return fs::exists(out / "clip (2).zip"); }, 180s));
    EXPECT_EQ(testkit::readFile(out / "clip.zip"), "taken");
    // The file can exist before its whole content can be read, so the content is waited for
    // separately from the name.
    ASSERT_TRUE(testkit::waitUntil([&] { return testkit::readFile(out / "clip (2).zip") == body; }, 60s));
}

TEST_F(DownloadReviewSheetTest, ARefusedLinkKeepsTheSheetOpenWithTheModelsSentence) {
    start();
    DownloadReviewSheet& review = open("ftp://media.example/a.zip");
    // An unsupported scheme is still reviewed as a media link, with its output and ceiling
    // pickers. The sheet does not judge the link itself: the refusal comes from the model after
    // the press.
    EXPECT_EQ(child<QLabel>(review, "review-kind").text(), QStringLiteral("Media link"));
    EXPECT_TRUE(child<QComboBox>(review, "review-output").isVisible());
    EXPECT_FALSE(child<QLineEdit>(review, "review-subtitle-language").isVisible());
    EXPECT_FALSE(child<QWidget>(review, "review-check-size").isVisible());
    EXPECT_TRUE(child<QComboBox>(review, "review-quality-ceiling").isVisible());
    // The refused link is not echoed, so the label stays empty.
    EXPECT_EQ(child<QLabel>(review, "review-url").text(), QString());

    QTest::mouseClick(&primary(), Qt::LeftButton);
    ASSERT_TRUE(waitForAnswer());
    EXPECT_FALSE(answers[0]);
    EXPECT_TRUE(review.isOpen());
    EXPECT_EQ(review.error(), QString::fromUtf8(SubmissionMessages::invalidLink.data()));
    // The visible line holds the bare sentence, while the accessible name adds what failed, for
    // users who hear it out of context.
    EXPECT_EQ(child<QLabel>(review, "review-error").accessibleName(),
              QStringLiteral("Download could not be submitted: ") + review.error());
    // The destination changes: the line empties.
    QTest::keyClicks(&child<QLineEdit>(review, "download-filename"), QStringLiteral("x"));
    EXPECT_EQ(review.error(), QString());
    EXPECT_FALSE(child<QLabel>(review, "review-error").isVisible());
}

TEST_F(DownloadReviewSheetTest, TheSheetIsBusyWhileTheModelSubmits) {
    start();
    DownloadReviewSheet& review = open("https://media.example/master.m3u8");
    choose(child<QComboBox>(review, "review-start"), QStringLiteral("Download later"));
    QTest::mouseClick(&primary(), Qt::LeftButton);
    // The model took the link and is saving it.
    if (model->state().isSubmittingURL) {
        // Saving may already be over when the click returns, so the busy state is tested only if
        // the model still reports it. The checks after this block hold either way.
        EXPECT_TRUE(review.isBusy());
        EXPECT_EQ(primary().text(), QStringLiteral("Saving\u2026"));
        EXPECT_FALSE(primary().isEnabled());
        EXPECT_FALSE(child<QPushButton>(review, "review-cancel").isEnabled());
        EXPECT_FALSE(child<QComboBox>(review, "review-start").isEnabled());
        // Closing is ignored while the model is saving, so the sheet is still there to receive the
        // answer.
        review.reject();
        EXPECT_TRUE(review.isOpen());
    }
    ASSERT_TRUE(waitForAnswer());
    EXPECT_FALSE(review.isOpen());
}

TEST_F(DownloadReviewSheetTest, AStoppedQueueWarnsOnlyForDownloadNowAndACategoryRoutesTheFolder) {
    AppModel& model = start();
    const fs::path videos = root.path() / "videos";
    fs::create_directories(videos);
    edit(DownloadWorkspaceEdit::CreateQueue{"Night"});
    // The queue has to exist before queueNamed() can turn its name into the id that this edit
    // takes.
    edit(DownloadWorkspaceEdit::SetQueueStopped{queueNamed("Night"), true});
    // The last value is the host the category matches. The link opened below is on media.example,
    // which is why the picker reads "Automatic (Videos)".
    edit(DownloadWorkspaceEdit::CreateCategory{"Videos", videos.string(), "media.example"});

    DownloadReviewSheet& review = open("https://media.example/master.m3u8");
    auto& queue = child<QComboBox>(review, "review-queue");
    auto& category = child<QComboBox>(review, "review-category");
    EXPECT_EQ(items(queue), (QStringList{QStringLiteral("Default"), QStringLiteral("Night (stopped)")}));
    EXPECT_EQ(items(category), (QStringList{QStringLiteral("Automatic (Videos)"), QStringLiteral("Videos")}));
    // The matching category's folder applies while none is chosen.
    EXPECT_EQ(review.destinationFields().effectiveFolder(), videos.string());
    EXPECT_EQ(review.effectiveFolder(), videos.string());

    auto& warning = child<QLabel>(review, "review-stopped-queue");
    // The warning needs two things at once, a stopped queue and "Download now". The steps below
    // change one at a time: the stopped queue shows it, "Download later" hides it, "Download now"
    // brings it back and the Default queue hides it.
    EXPECT_FALSE(warning.isVisible());
    choose(queue, QStringLiteral("Night (stopped)"));
    EXPECT_TRUE(warning.isVisible());
    choose(child<QComboBox>(review, "review-start"), QStringLiteral("Download later"));
    EXPECT_FALSE(warning.isVisible());
    choose(child<QComboBox>(review, "review-start"), QStringLiteral("Download now"));
    EXPECT_TRUE(warning.isVisible());
    choose(queue, QStringLiteral("Default"));
    EXPECT_FALSE(warning.isVisible());

    // The queue goes while the sheet is open: still chosen and passed, no
    // warning, and the model's refusal reaches the error line.
    choose(queue, QStringLiteral("Night (stopped)"));
    // The id is read before the removal, because afterwards the name no longer leads to a queue.
    const std::string night = queueNamed("Night");
    edit(DownloadWorkspaceEdit::RemoveQueue{night});
    EXPECT_FALSE(warning.isVisible());
    // The sheet does not quietly fall back to the Default queue, which would send the download
    // somewhere the user did not choose.
    EXPECT_EQ(review.choices().queueId, std::optional<std::string>(night));
    QTest::mouseClick(&primary(), Qt::LeftButton);
    ASSERT_TRUE(waitForAnswer());
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(review.error(),
              QStringLiteral("The named queue changed. Refresh Review and choose its destination again."));
    (void)model;
}

TEST_F(DownloadReviewSheetTest, ClosingDuringACheckStopsItAndNothingReachesTheSheet) {
    testkit::SilentListener silent;
    start();
    DownloadReviewSheet& review = open("http://127.0.0.1:" + std::to_string(silent.port()) + "/live.m3u8");
    QTest::mouseClick(&child<QPushButton>(review, "review-check-quality"), Qt::LeftButton);
    // Waiting for the connection makes sure the check is really under way, so that closing
    // interrupts a running request and not one that has yet to start.
    ASSERT_TRUE(silent.connectionArrived(30s));
    const QString status = child<QLabel>(review, "review-check-status").text();
    review.reject();
    EXPECT_FALSE(review.isOpen());
    EXPECT_FALSE(review.checks().isActive());
    EXPECT_FALSE(review.checks().isChecking());
    // The sheet stops checking at once, but the model winds its own check down in its own time, so
    // this has to be waited for.
    ASSERT_TRUE(testkit::waitUntil([&] { return !model->qualityCheckRunning(); }));
    // Gives a late result time to be delivered. Without the pause the unchanged status would prove
    // little.
    QTest::qWait(100);
    EXPECT_EQ(child<QLabel>(review, "review-check-status").text(), status);
}

// The review of a watch page lists the tracks yt-dlp reports for it. The
// page is served by a local nginx that also acts as yt-dlp's HTTP proxy, so
// a link on a watch-page host reaches it; yt-dlp is told to read it as any
// page would be read.
TEST_F(DownloadReviewSheetTest, AWatchPageListsItsSubtitleTracks) {
    testkit::TempFolder www{"tavro-review-sheet-page"};
    testkit::makeProgressiveClip(www.path() / "clip.mp4", 1);
    testkit::writeFile(www.path() / "en.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:00.800\nHello\n");
    testkit::writeFile(www.path() / "de.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:00.800\nHallo\n");
    testkit::writeFile(www.path() / "page.html",
                       "<!DOCTYPE html><html><head><title>Clip page</title></head><body>\n"
                       "<video controls><source src=\"/clip.mp4\" type=\"video/mp4\">"
                       "<track kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"/en.vtt\">"
                       "<track kind=\"subtitles\" srclang=\"de\" label=\"Deutsch\" src=\"/de.vtt\">"
                       "</video>\n</body></html>\n");
    // The link's path has no file extension to take a type from, so this location answers exactly
    // /123456 with the page and declares it as HTML.
    testkit::NginxServer nginx(testkit::NginxOptions{
        .root = www.path(),
        .mediaTypes = true,
        .serverConfig = "location = /123456 { default_type text/html; try_files /page.html =404; }"});
    testkit::writeProgram(environment.home / ".local" / "bin" / "yt-dlp");
    // The wrapper adds its two options and passes the caller's arguments through unchanged. exec
    // replaces the shell, so stopping the started process stops yt-dlp itself and not just a
    // parent shell.
    testkit::writeFile(environment.home / ".local" / "bin" / "yt-dlp",
                       "#!/bin/sh\nexec /usr/bin/yt-dlp --force-generic-extractor --proxy " +
                           nginx.url("") + " \"$@\"\n");
    start();

    // Plain http matters here: a proxy receives such a request with its path and can answer it,
    // whereas https would ask for a tunnel to the host.
    DownloadReviewSheet& review = open("http://vimeo.com/123456");
    EXPECT_EQ(child<QLabel>(review, "review-kind").text(), QStringLiteral("Watch page"));
    EXPECT_TRUE(child<QLineEdit>(review, "review-subtitle-language").isVisible());
    auto& tracks = child<QComboBox>(review, "review-subtitle-tracks");
    EXPECT_FALSE(tracks.isVisible());
    QTest::mouseClick(&child<QPushButton>(review, "review-check-quality"), Qt::LeftButton);
    ASSERT_TRUE(waitForChecks());
    ASSERT_FALSE(review.checks().subtitles().empty()) << review.checks().checkStatus() << "\n" << nginx.accessLog();
    EXPECT_TRUE(tracks.isVisible());
    EXPECT_EQ(items(tracks).front(), QStringLiteral("None / custom"));
    // The entry reads as the bare code or as name and code, depending on whether yt-dlp reports
    // the track's label, so both forms are accepted.
    EXPECT_TRUE(items(tracks).contains(QStringLiteral("en")) || items(tracks).contains(QStringLiteral("English (en)")))
        << items(tracks).join(u'|').toStdString();

    // A track fills the language; "None / custom" empties it.
    const int english =
        std::max(tracks.findText(QStringLiteral("en")), tracks.findText(QStringLiteral("English (en)")));
    // findText gives -1 for a text that is absent, so the larger of the two results is the index
    // of whichever form the picker uses.
    tracks.setCurrentIndex(english);
    emit tracks.activated(english);
    EXPECT_EQ(child<QLineEdit>(review, "review-subtitle-language").text(), QStringLiteral("en"));
    choose(child<QComboBox>(review, "review-subtitle-format"), QStringLiteral("SRT"));
    const auto output = review.choices().output;
    ASSERT_TRUE(output);
    EXPECT_EQ(output->subtitleLanguage, std::optional<std::string>("en"));
    EXPECT_EQ(output->subtitleFormat, MediaOutput::Subtitle::srt);
    // Checking again clears the choice but keeps the language.
    QTest::mouseClick(&child<QPushButton>(review, "review-check-quality"), Qt::LeftButton);
    // Read before the new check has finished, so the old track is dropped as soon as the check
    // starts and not when its results arrive.
    EXPECT_EQ(review.checks().selectedSubtitleTrack(), std::nullopt);
    EXPECT_EQ(child<QLineEdit>(review, "review-subtitle-language").text(), QStringLiteral("en"));
    ASSERT_TRUE(waitForChecks());
    // The next choice after the check counts as the user's.
    tracks.setCurrentIndex(english);
    // The index found earlier is used again because the same page yields the same list of tracks.
    emit tracks.activated(english);
    EXPECT_EQ(review.checks().selectedSubtitleTrack()->code, "en");
    choose(tracks, QStringLiteral("None / custom"));
    EXPECT_EQ(review.choices().output->subtitleLanguage, std::nullopt);
    // SRT was picked earlier and not reset here. The format is passed on only together with a
    // language, so emptying the language removes both.
    EXPECT_EQ(review.choices().output->subtitleFormat, std::nullopt);
}

// Saves the sheet as the README shows it when TAVRO_SCREENSHOT names a file
// (run under xvfb-run with the xcb platform).
TEST_F(DownloadReviewSheetTest, Screenshot) {
    const char* target = std::getenv("TAVRO_SCREENSHOT");
    // Skipped in ordinary runs, before the media is made and the server started.
    if (target == nullptr) GTEST_SKIP() << "TAVRO_SCREENSHOT not set";
    testkit::TempFolder www{"tavro-review-sheet-shot"};
    testkit::makeTwoHeightMaster(www.path());
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    start();
    edit(DownloadWorkspaceEdit::CreateQueue{"Evening"});
    DownloadReviewSheet& review = open(nginx.url("/master.m3u8"));
    QTest::mouseClick(&child<QPushButton>(review, "review-check-quality"), Qt::LeftButton);
    ASSERT_TRUE(waitForChecks());
    choose(child<QComboBox>(review, "review-quality-ceiling"), QStringLiteral("Up to 720p"));
    QTest::keyClicks(&child<QLineEdit>(review, "download-filename"), QStringLiteral("Evening news"));
    // Lets layout and painting settle so that the picture shows the sheet after the last input.
    QTest::qWait(300);
    const QPixmap shot = review.grab();
    fs::create_directories(fs::path(target).parent_path());
    // The format is named outright, so the file is written as PNG whatever extension the target
    // has.
    ASSERT_TRUE(shot.save(QString::fromUtf8(target), "PNG"));
}

}  // namespace
}  // namespace tavro
