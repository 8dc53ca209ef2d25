// The trim sheet over a real model, real ffprobe and real ffmpeg on media
// ffmpeg made: the probe and the summary line, clips in both accuracies
// (checked with ffprobe, a second one numbered), a split into one file per
// chapter, the refusals, Stop during a long re-encode (no ffmpeg left,
// the run's own sentence) and before ffmpeg started, and results that
// arrive after the sheet was deleted.

#include "app/player/media_trim_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <thread>

#include "app/player/editable_timestamp.h"
#include "app/style/elided_label.h"
#include "app/style/tavro_pill.h"
#include "core/media/clip_naming.h"
#include "core/model/display_formats.h"
#include "tests/app/player/player_sheet_support.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::waitUntil;

// Drives a real trim sheet through its widgets, found by object name, and checks what it reports
// against the files, processes and model status it leaves. A test opens a sheet with sheetFor,
// waits in probed, fills the fields with setRange or picks a mode with chooseMode, clicks the
// primary button and waits in exported before it reads a result. The order matters, because the
// probe also writes into the fields. Sheets made here share the fixture's thread pool, so a test
// can wait for their background work without letting their results be delivered.
class TrimSheetTest : public testkit::MediaSheetTest {
protected:
    // Runs before the members and the base are destroyed, so no task is still at work when the
    // window or the test's temporary folder goes.
    ~TrimSheetTest() override { pool.waitForDone(); }

    // The caller owns the sheet. Held in a local of the test, it is deleted before the fixture's
    // window and before `closes`, which its callback counts up.
    std::unique_ptr<MediaTrimSheet> sheetFor(const fs::path& file, const std::string& title = "Feature") {
        MediaTrimSheetOptions options;
        options.pool = &pool;
        auto sheet = std::make_unique<MediaTrimSheet>(&window, *model, PlayingItem{file.string(), title},
                                                      [this] { ++closes; }, options);
        sheet->open();
        return sheet;
    }
    // True means the probe ended, not that it succeeded: without the tools it ends as well, with
    // probeError set. Tests that need the summary check the error next.
    static bool probed(MediaTrimSheet& sheet) { return waitUntil([&] { return !sheet.isProbing(); }); }
    // Also true when no export ever began, so a test must look at isExporting, a result or a
    // message as well to know that a run took place.
    static bool exported(MediaTrimSheet& sheet) { return waitUntil([&] { return !sheet.isExporting(); }); }

    // The search goes by class and name together. Asking for plain QWidget fits a container whose
    // exact class does not matter, such as clipResult.
    template <class Widget>
    static Widget* child(MediaTrimSheet& sheet, const char* name) {
        auto* widget = sheet.findChild<Widget*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QString text(MediaTrimSheet& sheet, const char* label) { return child<QLabel>(sheet, label)->text(); }
    static QPushButton* primary(MediaTrimSheet& sheet) { return child<QPushButton>(sheet, "primaryAction"); }

    // Without an `end` the box for trimming to the end is ticked and the text in the end field
    // stays as it was. With one the box is unticked, so a test that wants both an end text and a
    // ticked box has to tick it afterwards.
    static void setRange(MediaTrimSheet& sheet, const QString& start, const std::optional<QString>& end,
                         TrimAccuracy accuracy) {
        child<QLineEdit>(sheet, "clipStart")->setText(start);
        child<QCheckBox>(sheet, "trimToEnd")->setChecked(!end);
        if (end) child<QLineEdit>(sheet, "clipEnd")->setText(*end);
        // Entry 0 of the list is the frame-accurate export and entry 1 the keyframe copy; the
        // chapter split test picks entry 1 by number.
        child<QComboBox>(sheet, "exportMode")->setCurrentIndex(accuracy == TrimAccuracy::frameAccurate ? 0 : 1);
    }
    // The fatal assertion needs a function that returns void, and on failure it leaves this helper
    // only, not the test that called it.
    static void chooseMode(MediaTrimSheet& sheet, EditorMode mode) {
        child<QPushButton>(sheet, mode == EditorMode::trim ? "modeTrim" : "modeChapters")->click();
        ASSERT_EQ(sheet.mode(), mode);
    }

    // ffprobe's view of a finished file; -1 when it cannot read it.
    static double duration(const fs::path& file) {
        const auto probed = testkit::probeWithFfprobe(file);
        // -1 lies outside every tolerance used here: against 10.0 give or take 0.3 it is off by
        // 11, so an unreadable file fails the length check.
        return probed ? probed->durationSeconds : -1;
    }

    QWidget window;
    // Declared after the window, so it is destroyed before it.
    QThreadPool pool;
    int closes = 0;
};

// Each fixture stands for one kind of content: picture with sound and chapters, sound alone, and
// silent picture without an extension. The last has no extension to name, so its pill reads MEDIA.
TEST_F(TrimSheetTest, ProbesTheFileAndSumsItUpInTheHeader) {
    const struct {
        fs::path fixture;
        const char* name;
        const char* summary;
        const char* kind;
        const char* symbol;
        std::size_t chapters;
    } cases[] = {
        {media->movie(), "movie.mp4", "movie.mp4 \u00B7 1:30 \u00B7 Video + Audio \u00B7 3 chapters", "MP4", "film", 3},
        {media->audioOnly(), "tone.m4a", "tone.m4a \u00B7 0:05 \u00B7 Audio only", "M4A", "waveform", 0},
        {media->noExtension(), "recording", "recording \u00B7 0:03 \u00B7 Video (silent)", "MEDIA", "film", 0},
    };
    for (const auto& c : cases) {
        auto sheet = sheetFor(own(c.fixture, c.name));
        // Before the probe ends the line is the file name alone.
        EXPECT_EQ(text(*sheet, "metadataSummaryLine"), QString::fromUtf8(c.name));
        ASSERT_TRUE(probed(*sheet)) << c.name;
        // The message is evaluated only when the check fails, which is when there is an error to
        // dereference.
        ASSERT_EQ(sheet->probeError(), std::nullopt) << *sheet->probeError();
        EXPECT_EQ(text(*sheet, "metadataSummaryLine"), QString::fromUtf8(c.summary));
        auto* pill = child<TavroPill>(*sheet, "trimKindPill");
        EXPECT_EQ(pill->text(), QString::fromUtf8(c.kind)) << c.name;
        EXPECT_EQ(pill->systemImage(), QString::fromUtf8(c.symbol)) << c.name;
        EXPECT_EQ(sheet->chapters().size(), c.chapters) << c.name;
        // The end field takes the duration, since nothing was typed there.
        ASSERT_TRUE(sheet->summary()->durationSeconds);
        // The expected text is built from the probed duration, not written out, because a
        // container's length can differ a little from the one asked of ffmpeg.
        EXPECT_EQ(child<QLineEdit>(*sheet, "clipEnd")->text().toStdString(),
                  EditableTimestamp::format(*sheet->summary()->durationSeconds));
        EXPECT_FALSE(child<QLineEdit>(*sheet, "clipEnd")->isEnabled()) << "trims to the end at first";

        chooseMode(*sheet, EditorMode::chapters);
        if (c.chapters == 3) {
            EXPECT_EQ(primary(*sheet)->text(), QStringLiteral("Split into 3 Chapters"));
            EXPECT_TRUE(primary(*sheet)->isEnabled());
            // The buttons count from zero, so useInTrim2 belongs to the third and last chapter.
            EXPECT_NE(sheet->findChild<QPushButton*>(QStringLiteral("useInTrim2")), nullptr);
        } else {
            EXPECT_EQ(primary(*sheet)->text(), QStringLiteral("Split into 0 Chapters"));
            EXPECT_FALSE(primary(*sheet)->isEnabled());
            EXPECT_EQ(text(*sheet, "chapterNotice"), QStringLiteral("This file does not contain embedded chapters."));
        }
    }
    // The line is a static function of its arguments, so no such file has to exist. The 61.4
    // seconds show as 1:01, without the tenth, and the word stays "chapters" even for one.
    EXPECT_EQ(MediaTrimSheet::metadataSummaryLine("/m/one.mkv", MediaStreamSummary{61.4, true, false, false},
                                                  {MediaChapter{0, "Only", 0, 61}}),
              QStringLiteral("one.mkv \u00B7 1:01 \u00B7 Video (silent) \u00B7 1 chapters"));
}

TEST_F(TrimSheetTest, TrimsInBothAccuraciesAndNumbersASecondClipOfTheSameRange) {
    const fs::path movie = own(media->movie(), "movie.mp4");
    auto sheet = sheetFor(movie);
    ASSERT_TRUE(probed(*sheet));

    setRange(*sheet, QStringLiteral("0:10"), QStringLiteral("0:20"), TrimAccuracy::frameAccurate);
    primary(*sheet)->click();
    // The flag has to be up as soon as click() returns. Otherwise the wait on the next line would
    // pass at once, before the run had begun.
    EXPECT_TRUE(sheet->isExporting());
    ASSERT_TRUE(exported(*sheet));
    ASSERT_EQ(sheet->errorMessage(), std::nullopt) << *sheet->errorMessage();
    ASSERT_TRUE(sheet->trimmedOutput());
    const fs::path first = *sheet->trimmedOutput();
    EXPECT_EQ(first, movie.parent_path() / "movie (Clip 0m10s-0m20s).mp4");
    // A re-encode can cut between keyframes, so the tolerance is tighter than the 1.5 seconds
    // allowed for a keyframe copy below.
    EXPECT_NEAR(duration(first), 10.0, 0.3);
    EXPECT_EQ(model->state().status, "Saved clip: movie (Clip 0m10s-0m20s).mp4");
    EXPECT_TRUE(child<QWidget>(*sheet, "clipResult")->isVisible());

    // The fields are left alone, so the second run wants the name that the first clip already has.
    // It must take a numbered name and leave the first file in place.
    primary(*sheet)->click();
    ASSERT_TRUE(exported(*sheet));
    ASSERT_TRUE(sheet->trimmedOutput());
    EXPECT_EQ(*sheet->trimmedOutput(), movie.parent_path() / "movie (Clip 0m10s-0m20s) (2).mp4");
    EXPECT_NEAR(duration(*sheet->trimmedOutput()), 10.0, 0.3);
    EXPECT_TRUE(fs::exists(first));

    // A keyframe copy lands on the keyframes around the range (one a
    // second here).
    setRange(*sheet, QStringLiteral("30"), QStringLiteral("0:45.5"), TrimAccuracy::fastKeyframeCopy);
    primary(*sheet)->click();
    ASSERT_TRUE(exported(*sheet));
    ASSERT_TRUE(sheet->trimmedOutput()) << sheet->errorMessage().value_or("");
    // 45.5 - 30 is 15.5 seconds. With keyframes a second apart either end may move, which the
    // wider tolerance covers.
    EXPECT_NEAR(duration(*sheet->trimmedOutput()), 15.5, 1.5);
    // The clip's name keeps the tenth of the end time, and the status line carries that name.
    EXPECT_NE(model->state().status.find("0m45.5s"), std::string::npos) << model->state().status;

    // Play closes the sheet and opens the clip in the player.
    const fs::path clip = *sheet->trimmedOutput();
    child<QPushButton>(*sheet, "playClip")->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(closes, 1);
    // The player's title is the file name without its last extension. stem() drops only ".mp4", so
    // the dot inside "0m45.5s" stays.
    EXPECT_EQ(model->state().playing, (PlayingItem{clip.string(), clip.stem().string()}));
}

TEST_F(TrimSheetTest, SplitsIntoOneFilePerChapterInAFolderBesideTheFile) {
    const fs::path movie = own(media->movie(), "movie.mp4");
    auto sheet = sheetFor(movie);
    ASSERT_TRUE(probed(*sheet));
    chooseMode(*sheet, EditorMode::chapters);
    // The label may show a shortened path, so the comparison uses the full text behind it.
    EXPECT_EQ(child<ElidedLabel>(*sheet, "outputFolderLabel")->fullText().toStdString(),
              (movie.parent_path() / "movie - Chapters").string());
    child<QComboBox>(*sheet, "exportMode")->setCurrentIndex(1);
    primary(*sheet)->click();
    // Read straight after the click, while the run is still going and before any events are
    // processed.
    EXPECT_EQ(text(*sheet, "exportProgressText"), QStringLiteral("Splitting chapters\u2026"));
    ASSERT_TRUE(exported(*sheet));
    ASSERT_EQ(sheet->errorMessage(), std::nullopt) << *sheet->errorMessage();
    ASSERT_TRUE(sheet->splitResult());
    EXPECT_EQ(sheet->splitResult()->outputDirectory, movie.parent_path() / "movie - Chapters");
    ASSERT_EQ(sheet->splitResult()->files.size(), 3u);
    for (const fs::path& file : sheet->splitResult()->files) {
        EXPECT_EQ(file.parent_path(), sheet->splitResult()->outputDirectory);
        // The fixture's chapters run from 0 to 30, 30 to 60 and 60 to 90 seconds, so each file
        // should last about 30, give or take the keyframes.
        EXPECT_NEAR(duration(file), 30.0, 1.5) << file;
    }
    EXPECT_EQ(model->state().status, "Split into 3 chapters.");
    EXPECT_TRUE(child<QWidget>(*sheet, "splitResult")->isVisible());

    child<QPushButton>(*sheet, "revealChapters")->click();
    EXPECT_TRUE(waitUntil([&] { return desktop->saw("reveal " + sheet->splitResult()->outputDirectory.string()); }));
}

TEST_F(TrimSheetTest, BadTimesAreRefusedWithTheirSentencesAndStartNothing) {
    auto sheet = sheetFor(own(media->movie(), "movie.mp4"));
    ASSERT_TRUE(probed(*sheet));
    // The last two rows fail on the distance between valid times: 10 to 10.05 is 0.05 seconds and
    // 20 to 10 is -10, both below the 0.1 required. The rows before them fail because a field
    // cannot be read, as with "1:60", whose seconds reach 60.
    const struct {
        const char* start;
        std::optional<const char*> end;  // absent: through the end
        const char* sentence;
    } cases[] = {
        {"abc", "0:20", TrimSheetText::invalidStart},
        {"1:60", std::nullopt, TrimSheetText::invalidStart},
        {"0:10", "1::2", TrimSheetText::invalidEnd},
        {"10", "10.05", "End time must be at least 0.1 seconds after the start time."},
        {"20", "10", "End time must be at least 0.1 seconds after the start time."},
    };
    for (const auto& c : cases) {
        setRange(*sheet, QString::fromUtf8(c.start),
                 c.end ? std::optional<QString>(QString::fromUtf8(*c.end)) : std::nullopt,
                 TrimAccuracy::fastKeyframeCopy);
        primary(*sheet)->click();
        // No wait comes first: a refusal is decided within the click, so the sheet must not be
        // exporting when it returns.
        EXPECT_FALSE(sheet->isExporting()) << c.start;
        EXPECT_EQ(sheet->errorMessage(), std::string(c.sentence)) << c.start;
        EXPECT_EQ(text(*sheet, "trimError").toStdString(), c.sentence);
        // The accessible name starts with "Error: ", which the visible text leaves out.
        EXPECT_EQ(child<QLabel>(*sheet, "trimError")->accessibleName().toStdString(),
                  std::string("Error: ") + c.sentence);
    }
    // The ffmpeg wrapper appends its process id each time it starts, so an empty list shows that
    // none of the refused rows launched it.
    EXPECT_TRUE(ffmpegRuns().empty());

    // Through the end, the end field is not read at all.
    setRange(*sheet, QStringLiteral("88"), QStringLiteral("garbage"), TrimAccuracy::fastKeyframeCopy);
    // setRange has just unticked the box because it was given an end, so it is ticked again here
    // while "garbage" stays in the field. From 88 seconds, 1m28s, the clip then runs to the end of
    // the 90-second movie.
    child<QCheckBox>(*sheet, "trimToEnd")->setChecked(true);
    primary(*sheet)->click();
    ASSERT_TRUE(exported(*sheet));
    ASSERT_TRUE(sheet->trimmedOutput()) << sheet->errorMessage().value_or("");
    EXPECT_EQ(sheet->trimmedOutput()->filename(), "movie (Clip 1m28s-end).mp4");
    // A later refusal takes the earlier clip off the sheet.
    child<QLineEdit>(*sheet, "clipStart")->setText(QStringLiteral("-1"));
    primary(*sheet)->click();
    EXPECT_EQ(sheet->trimmedOutput(), std::nullopt);
    EXPECT_FALSE(child<QWidget>(*sheet, "clipResult")->isVisible());
}

TEST_F(TrimSheetTest, AnEndPastTheFileIsRefusedAndTheEndItFilledInCutsToTheEnd) {
    auto sheet = sheetFor(own(media->movie(), "movie.mp4"));
    ASSERT_TRUE(probed(*sheet));
    ASSERT_TRUE(sheet->summary()->durationSeconds);
    const double seconds = *sheet->summary()->durationSeconds;
    // About two minutes is asked of a 90-second file. The time itself reads well, so the sentence
    // expected is the one about the duration, and it quotes the file's length, not the typed end.
    setRange(*sheet, QStringLiteral("10"), QString::fromStdString(EditableTimestamp::format(seconds + 30)),
             TrimAccuracy::fastKeyframeCopy);
    primary(*sheet)->click();
    ASSERT_TRUE(exported(*sheet));
    EXPECT_EQ(sheet->errorMessage(),
              "End time exceeds the media duration (" + Completeness::formatDuration(seconds) + ").");
    EXPECT_EQ(sheet->trimmedOutput(), std::nullopt);

    // The end the probe filled in, rounded to a tenth as shown, is the end
    // of the file, and the clip is named by it.
    setRange(*sheet, QStringLiteral("10"), QString::fromStdString(EditableTimestamp::format(seconds)),
             TrimAccuracy::fastKeyframeCopy);
    primary(*sheet)->click();
    ASSERT_TRUE(exported(*sheet));
    ASSERT_TRUE(sheet->trimmedOutput()) << sheet->errorMessage().value_or("");
    EXPECT_EQ(sheet->trimmedOutput()->filename().string(),
              "movie (Clip 0m10s-" + MediaEditor::formatClipTimestamp(seconds) + ").mp4");
}

TEST_F(TrimSheetTest, StopDuringALongReEncodeLeavesNoFfmpegAndSaysTrimmingCanceled) {
    testkit::InstalledScenes scenes(*model, *services);
    const fs::path longVideo = own(media->longVideo(), "long.mkv");
    model->openTrimSheet(longVideo.string(), std::nullopt);
    // The scenes own this sheet and delete it when the model's item goes, so the test holds a
    // pointer that turns null by itself.
    QPointer<MediaTrimSheet> sheet = scenes.trimSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(probed(*sheet));
    // Kept to show later that neither way of stopping writes to the model's status.
    const std::string statusBefore = model->state().status;

    // Re-encoding the whole 60-second video gives Stop time to arrive while ffmpeg is still at
    // work.
    setRange(*sheet, QStringLiteral("0"), std::nullopt, TrimAccuracy::frameAccurate);
    primary(*sheet)->click();
    ASSERT_TRUE(sheet->isExporting());
    ASSERT_TRUE(waitUntil([&] { return ffmpegRuns().size() == 1; }));
    // While it runs: no Close, no Escape, no editing.
    EXPECT_TRUE(child<QPushButton>(*sheet, "stopExport")->isVisible());
    EXPECT_FALSE(child<QPushButton>(*sheet, "closeTrimSheet")->isVisible());
    EXPECT_FALSE(primary(*sheet)->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*sheet, "modeChapters")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(*sheet, "clipStart")->isEnabled());
    EXPECT_EQ(text(*sheet, "exportProgressText"), QStringLiteral("Exporting clip\u2026"));
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(closes, 0);

    // The wrapper notes its own id and then replaces itself with ffmpeg through exec, which keeps
    // the id. The noted number is therefore ffmpeg's own.
    const pid_t ffmpeg = ffmpegRuns().front();
    EXPECT_TRUE(testkit::processIsRunning(ffmpeg)) << "the re-encode ended before Stop";
    child<QPushButton>(*sheet, "stopExport")->click();
    ASSERT_TRUE(exported(*sheet));
    EXPECT_EQ(sheet->errorMessage(), std::string(TrimSheetText::trimCanceled));
    EXPECT_EQ(sheet->trimmedOutput(), std::nullopt);
    // There is no waiting here: once the sheet says the export is over, the process must already
    // be gone, and the next line checks that it was reaped too.
    EXPECT_FALSE(testkit::processIsRunning(ffmpeg));
    EXPECT_TRUE(testkit::zombieChildren().empty());
    EXPECT_EQ(model->state().status, statusBefore);
    EXPECT_TRUE(child<QPushButton>(*sheet, "closeTrimSheet")->isVisible());
    for (const auto& name : testkit::folderEntries(longVideo.parent_path()))
        EXPECT_EQ(name.find("Clip"), std::string::npos) << name;

    // The scenes ending the sheet during an export stop it as well.
    primary(*sheet)->click();
    // The wrapper adds to the same file, so the second run shows as a second entry and its id is
    // the last one.
    ASSERT_TRUE(waitUntil([&] { return ffmpegRuns().size() == 2; }));
    const pid_t second = ffmpegRuns().back();
    model->setTrimming(std::nullopt);
    // trimSheet() returns visible sheets only, so null here means that the sheet is hidden at
    // once. Its deletion may follow later and is waited for below.
    EXPECT_EQ(scenes.trimSheet(), nullptr);
    EXPECT_TRUE(testkit::processEndsWithin(second, std::chrono::seconds(60)));
    EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    EXPECT_TRUE(waitUntil([&] { return testkit::zombieChildren().empty(); }));
    EXPECT_EQ(model->state().status, statusBefore);
}

TEST_F(TrimSheetTest, StopBeforeFfmpegStartsSaysTheSameSentence) {
    auto sheet = sheetFor(own(media->movie(), "movie.mp4"));
    // The sheet's own probe has to end before the hold file is written. The ffprobe wrapper looks
    // for that file at each start and would hold this probe as well.
    ASSERT_TRUE(probed(*sheet));
    // The run's own duration check is held in ffprobe. A frame-accurate cut
    // waits for it (a keyframe copy starts ffmpeg beside it).
    testkit::writeFile(tools / "hold", "");
    setRange(*sheet, QStringLiteral("5"), QStringLiteral("8"), TrimAccuracy::frameAccurate);
    primary(*sheet)->click();
    // The held wrapper writes its id before it turns into a sleep, so once the file is there the
    // run is known to be waiting in its check and Stop arrives before ffmpeg.
    const auto held = testkit::waitForPidFile(tools / "ffprobe.pid");
    ASSERT_TRUE(held);
    child<QPushButton>(*sheet, "stopExport")->click();
    ASSERT_TRUE(exported(*sheet));
    EXPECT_EQ(sheet->errorMessage(), std::string(TrimSheetText::trimCanceled));
    EXPECT_TRUE(ffmpegRuns().empty());
    // The held process would sleep for 120 seconds on its own, so an end within 60 shows that Stop
    // ended it.
    EXPECT_TRUE(testkit::processEndsWithin(*held, std::chrono::seconds(60)));
}

TEST_F(TrimSheetTest, UseInTrimTakesTheChaptersRangeIntoTheTrimFields) {
    auto sheet = sheetFor(own(media->movie(), "movie.mp4"));
    ASSERT_TRUE(probed(*sheet));
    chooseMode(*sheet, EditorMode::chapters);
    // Counted from zero, this is the second chapter, from 30000 to 60000 milliseconds, hence 0:30
    // and 1:00 in the fields.
    child<QPushButton>(*sheet, "useInTrim1")->click();
    EXPECT_EQ(sheet->mode(), EditorMode::trim);
    EXPECT_EQ(child<QLineEdit>(*sheet, "clipStart")->text(), QStringLiteral("0:30"));
    EXPECT_EQ(child<QLineEdit>(*sheet, "clipEnd")->text(), QStringLiteral("1:00"));
    // The box is ticked when a sheet opens. It has to be cleared here, or the chapter's end would
    // not be read.
    EXPECT_FALSE(child<QCheckBox>(*sheet, "trimToEnd")->isChecked());
    EXPECT_TRUE(child<QLineEdit>(*sheet, "clipEnd")->isEnabled());
    EXPECT_EQ(primary(*sheet)->text(), QStringLiteral("Trim Clip"));
}

TEST_F(TrimSheetTest, TheOutputFolderFollowsTheModeAndTheChoice) {
    // These labels are worked out from the paths alone, so the folders named need not exist.
    EXPECT_EQ(MediaTrimSheet::effectiveDestinationLabel("/home/a/Movies/talk.mkv", std::nullopt, EditorMode::trim),
              QStringLiteral("/home/a/Movies"));
    EXPECT_EQ(MediaTrimSheet::effectiveDestinationLabel("/home/a/Movies/talk.mkv", std::nullopt,
                                                        EditorMode::chapters),
              QStringLiteral("/home/a/Movies/talk - Chapters"));
    // A chosen folder is taken as it is in both modes; the "- Chapters" folder is added only to
    // the default place beside the source.
    for (const auto mode : {EditorMode::trim, EditorMode::chapters})
        EXPECT_EQ(MediaTrimSheet::effectiveDestinationLabel("/home/a/Movies/talk.mkv", fs::path("/media/clips"), mode),
                  QStringLiteral("/media/clips"));

    const fs::path movie = own(media->movie(), "movie.mp4");
    auto sheet = sheetFor(movie);
    ASSERT_TRUE(probed(*sheet));
    EXPECT_FALSE(child<QPushButton>(*sheet, "defaultOutputFolder")->isVisible());
    const fs::path chosen = root.path() / "clips";
    fs::create_directories(chosen);
    // This is the answer the recorded desktop gives when asked for a folder; no dialog opens.
    desktop->chosen = chosen;
    child<QPushButton>(*sheet, "chooseOutputFolder")->click();
    EXPECT_TRUE(desktop->saw("choose " + movie.parent_path().string()));
    EXPECT_EQ(sheet->outputFolder(), chosen);
    EXPECT_EQ(child<ElidedLabel>(*sheet, "outputFolderLabel")->fullText().toStdString(), chosen.string());
    EXPECT_TRUE(child<QPushButton>(*sheet, "defaultOutputFolder")->isVisible());

    // A short real clip shows that the run writes to the chosen folder, not just that the label
    // names it.
    setRange(*sheet, QStringLiteral("1"), QStringLiteral("2"), TrimAccuracy::fastKeyframeCopy);
    primary(*sheet)->click();
    ASSERT_TRUE(exported(*sheet));
    ASSERT_TRUE(sheet->trimmedOutput()) << sheet->errorMessage().value_or("");
    EXPECT_EQ(sheet->trimmedOutput()->parent_path(), chosen);

    // A cancelled chooser changes nothing; Default goes back to the source's
    // folder.
    desktop->chosen.reset();
    child<QPushButton>(*sheet, "chooseOutputFolder")->click();
    EXPECT_EQ(sheet->outputFolder(), chosen);
    child<QPushButton>(*sheet, "defaultOutputFolder")->click();
    EXPECT_EQ(sheet->outputFolder(), std::nullopt);
    EXPECT_FALSE(child<QPushButton>(*sheet, "defaultOutputFolder")->isVisible());
}

TEST_F(TrimSheetTest, WithoutTheToolsTheSheetSaysSoAndOffersNoRun) {
    // SetUp has already started the model with both wrappers in place. The environment's search
    // path holds this one folder, so removing them here leaves the sheet without either tool.
    fs::remove(tools / "ffmpeg");
    fs::remove(tools / "ffprobe");
    auto sheet = sheetFor(own(media->movie(), "movie.mp4"));
    ASSERT_TRUE(probed(*sheet));
    EXPECT_EQ(sheet->probeError(), std::string(TrimSheetText::ffprobeMissing));
    EXPECT_EQ(sheet->summary(), std::nullopt);
    EXPECT_TRUE(child<QLabel>(*sheet, "probeError")->isVisible());
    EXPECT_TRUE(child<QLabel>(*sheet, "ffmpegMissing")->isVisible());
    EXPECT_FALSE(primary(*sheet)->isEnabled());
    primary(*sheet)->click();
    // Return is the other way to the primary action, so it is tried as well as the click on the
    // disabled button.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isExporting());
    EXPECT_EQ(sheet->errorMessage(), std::nullopt);
}

TEST_F(TrimSheetTest, ResultsThatArriveAfterTheSheetWasDeletedOnlyReachTheStatusLine) {
    // A probe: its result is on its way back when the sheet goes.
    auto probing = sheetFor(own(media->movie(), "probed.mp4"));
    // Waiting on the pool blocks this thread without running its event loop. The probe's work
    // ends, but its result is not delivered before the sheet is deleted.
    pool.waitForDone();
    probing.reset();
    // Runs the event loop so that a result still on its way is handled now, with the sheet gone.
    QTest::qWait(50);

    // An export that finished while the GUI thread was busy: the sheet is
    // deleted before its result is delivered, and the status still says
    // what was saved.
    const fs::path movie = own(media->movie(), "movie.mp4");
    auto sheet = sheetFor(movie);
    ASSERT_TRUE(probed(*sheet));
    setRange(*sheet, QStringLiteral("2"), QStringLiteral("4"), TrimAccuracy::fastKeyframeCopy);
    primary(*sheet)->click();
    ASSERT_TRUE(sheet->isExporting());
    // As with the probe, the export finishes while no events run, so the sheet is deleted between
    // the end of the work and the delivery of its result.
    pool.waitForDone();
    sheet.reset();
    EXPECT_TRUE(waitUntil([&] { return model->state().status == "Saved clip: movie (Clip 0m02s-0m04s).mp4"; }))
        << model->state().status;
    EXPECT_TRUE(fs::exists(movie.parent_path() / "movie (Clip 0m02s-0m04s).mp4"));
}

TEST_F(TrimSheetTest, ReturnRunsThePrimaryActionAndTheHourglassStandsInWithReducedMotion) {
    MediaTrimSheetOptions options;
    options.pool = &pool;
    options.reduceMotion = true;
    // Built directly because sheetFor has no way to ask for reduced motion. The close callback is
    // left empty.
    MediaTrimSheet sheet(&window, *model, PlayingItem{own(media->movie(), "movie.mp4").string(), "Feature"}, {},
                         options);
    sheet.open();
    EXPECT_NE(sheet.findChild<QLabel*>(QStringLiteral("hourglass")), nullptr);
    EXPECT_EQ(sheet.findChild<QWidget*>(QStringLiteral("spinner")), nullptr);
    ASSERT_TRUE(probed(sheet));
    setRange(sheet, QStringLiteral("3"), QStringLiteral("5"), TrimAccuracy::fastKeyframeCopy);
    child<QLineEdit>(sheet, "clipStart")->setFocus();
    // The key goes to the text field, not to the button, as when a user presses Return after
    // typing a time.
    QTest::keyClick(child<QLineEdit>(sheet, "clipStart"), Qt::Key_Return);
    // Waits for a clip or a message, since a wait for the export to end would pass at once if
    // Return had started nothing.
    ASSERT_TRUE(waitUntil([&] { return sheet.trimmedOutput().has_value() || sheet.errorMessage().has_value(); }));
    EXPECT_TRUE(sheet.trimmedOutput()) << sheet.errorMessage().value_or("");
}

}  // namespace
}  // namespace tavro
