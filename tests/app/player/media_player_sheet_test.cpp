// The in-app player over a real model and real GStreamer playback: it plays
// at once and its position advances, Space toggles, Ctrl+R goes back to the
// start and plays, every way of ending it stops the sound, Trim / Split hands
// the file to the trim sheet, and the default program gets media only.

#include "app/player/in_app_player_sheet.h"

#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWidget>

#include "app/style/tavro_pill.h"
#include "tests/app/player/player_sheet_support.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::waitUntil;

class MediaPlayerSheetTest : public testkit::MediaSheetTest {
protected:
    // A sheet over `window` for the file, with or without Trim / Split.
    std::unique_ptr<InAppPlayerSheet> sheetFor(const fs::path& file, bool withTrim = true) {
        auto sheet = std::make_unique<InAppPlayerSheet>(
            &window, *model, PlayingItem{file.string(), "Movie night"},
            withTrim ? std::function<void()>([this] { ++trims; }) : std::function<void()>(),
            [this] { ++closes; });
        sheet->open();
        return sheet;
    }

    static bool playing(InAppPlayerSheet& sheet) {
        return sheet.player().playbackState() == QMediaPlayer::PlayingState;
    }
    // The position moved on by more than `by` milliseconds from `from`.
    static bool advanced(InAppPlayerSheet& sheet, qint64 from, qint64 by) {
        return sheet.player().position() > from + by;
    }

    QWidget window;
    int trims = 0;
    int closes = 0;
};

TEST_F(MediaPlayerSheetTest, PlaysAtOnceAndItsPositionAndPictureAdvance) {
    const fs::path movie = own(media->movie(), "movie.mp4");
    auto sheet = sheetFor(movie);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("inAppPlayer"));
    EXPECT_EQ(sheet->accessibleName(), QStringLiteral("Tavro player"));
    EXPECT_GE(sheet->minimumWidth(), 820);
    // A sink of our own watches the frames the player decodes.
    int frames = 0;
    QObject::connect(sheet->videoWidget().videoSink(), &QVideoSink::videoFrameChanged,
                     [&](const QVideoFrame& frame) { frames += frame.isValid() ? 1 : 0; });

    ASSERT_TRUE(waitUntil([&] { return playing(*sheet); })) << sheet->player().errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return advanced(*sheet, 0, 1500); }))
        << "position " << sheet->player().position() << ", " << sheet->player().errorString().toStdString();
    EXPECT_TRUE(waitUntil([&] { return frames > 3; })) << frames;
    EXPECT_EQ(sheet->player().duration() / 1000, 90);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("playerTimes"))->text().right(4), QStringLiteral("1:30"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("playerTitle"))->text(), QStringLiteral("Movie night"));
}

TEST_F(MediaPlayerSheetTest, SpaceTogglesAndCtrlRRestartsFromTheBeginningAndPlays) {
    auto sheet = sheetFor(own(media->movie(), "movie.mp4"));
    // The keys are the sheet's shortcuts, which answer in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    ASSERT_TRUE(waitUntil([&] { return advanced(*sheet, 0, 2500); })) << sheet->player().position();

    QTest::keyClick(sheet->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return sheet->player().playbackState() == QMediaPlayer::PausedState; }));
    const qint64 pausedAt = sheet->player().position();
    QTest::qWait(400);
    EXPECT_LE(sheet->player().position(), pausedAt + 100) << "a paused player moved on";

    // Restart while paused: back to the start, and playing again.
    QTest::keyClick(sheet->windowHandle(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return playing(*sheet) && sheet->player().position() < pausedAt - 1000; }))
        << sheet->player().position() << " after pausing at " << pausedAt;

    QTest::keyClick(sheet->windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return !playing(*sheet); }));
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return playing(*sheet); }));
    // The button does what Space does.
    sheet->findChild<QPushButton*>(QStringLiteral("playerPlayPauseButton"))->click();
    EXPECT_TRUE(waitUntil([&] { return !playing(*sheet); }));
}

TEST_F(MediaPlayerSheetTest, CloseAndEscapeStopPlaybackAndLetGoOfTheFile) {
    for (const bool escape : {false, true}) {
        auto sheet = sheetFor(own(media->movie(), escape ? "escape.mp4" : "close.mp4"));
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        ASSERT_TRUE(waitUntil([&] { return advanced(*sheet, 0, 500); }));
        closes = 0;
        if (escape)
            QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
        else
            sheet->findChild<QPushButton*>(QStringLiteral("playerCloseButton"))->click();
        EXPECT_NE(sheet->player().playbackState(), QMediaPlayer::PlayingState) << escape;
        EXPECT_TRUE(sheet->player().source().isEmpty()) << escape;
        EXPECT_FALSE(sheet->isVisible()) << escape;
        EXPECT_EQ(closes, 1) << escape;
    }
}

TEST_F(MediaPlayerSheetTest, ThePresenterShowsTheModelsItemAndClearingItStopsTheSound) {
    testkit::InstalledScenes scenes(*model, *services);
    const fs::path movie = own(media->movie(), "movie.mp4");
    model->play(movie.string(), std::nullopt);
    ASSERT_NE(scenes.playerSheet(), nullptr);
    QPointer<InAppPlayerSheet> sheet = scenes.playerSheet();
    EXPECT_EQ(sheet->item(), (PlayingItem{movie.string(), "movie"}));
    EXPECT_TRUE(desktop->saw("front"));
    ASSERT_TRUE(waitUntil([&] { return advanced(*sheet, 0, 500); }));

    QPointer<QMediaPlayer> player = &sheet->player();
    model->setPlaying(std::nullopt);
    // At once, before the sheet itself is gone.
    ASSERT_TRUE(player);
    EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(player->source().isEmpty());
    EXPECT_EQ(scenes.playerSheet(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));

    // Closing the sheet itself clears the model's item.
    model->play(movie.string(), "Again");
    ASSERT_NE(scenes.playerSheet(), nullptr);
    scenes.playerSheet()->findChild<QPushButton*>(QStringLiteral("playerCloseButton"))->click();
    EXPECT_EQ(model->state().playing, std::nullopt);
}

TEST_F(MediaPlayerSheetTest, TrimSplitHandsTheSameFileAndTitleToTheTrimSheet) {
    testkit::InstalledScenes scenes(*model, *services);
    const fs::path movie = own(media->movie(), "movie.mp4");
    model->play(movie.string(), "Feature");
    ASSERT_NE(scenes.playerSheet(), nullptr);
    QPointer<QMediaPlayer> player = &scenes.playerSheet()->player();
    scenes.playerSheet()->findChild<QPushButton*>(QStringLiteral("playerTrimButton"))->click();
    EXPECT_EQ(model->state().playing, std::nullopt);
    EXPECT_EQ(model->state().trimming, (PlayingItem{movie.string(), "Feature"}));
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->source().isEmpty());
    EXPECT_EQ(scenes.playerSheet(), nullptr);
    ASSERT_NE(scenes.trimSheet(), nullptr);
    EXPECT_EQ(scenes.trimSheet()->item(), (PlayingItem{movie.string(), "Feature"}));

    // A file that went away meanwhile: the status says so and no trim sheet
    // opens.
    model->setTrimming(std::nullopt);
    model->openTrimSheet((root.path() / "gone.mp4").string(), std::nullopt);
    EXPECT_EQ(model->state().trimming, std::nullopt);
    EXPECT_EQ(model->state().status, "The selected media file could not be found.");
}

TEST_F(MediaPlayerSheetTest, WithoutATrimActionThereIsNoTrimButton) {
    auto sheet = sheetFor(own(media->movie(), "movie.mp4"), false);
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("playerTrimButton")), nullptr);
    EXPECT_NE(sheet->findChild<QPushButton*>(QStringLiteral("playerRevealButton")), nullptr);
}

TEST_F(MediaPlayerSheetTest, RevealKeepsPlayingOpenPausesAndHandsOverMediaOnly) {
    const fs::path movie = own(media->movie(), "movie.mp4");
    auto sheet = sheetFor(movie);
    ASSERT_TRUE(waitUntil([&] { return advanced(*sheet, 0, 500); }));

    sheet->findChild<QPushButton*>(QStringLiteral("playerRevealButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return desktop->saw("reveal " + movie.string()); }));
    EXPECT_TRUE(playing(*sheet));

    sheet->findChild<QPushButton*>(QStringLiteral("playerOpenButton"))->click();
    EXPECT_TRUE(waitUntil([&] { return !playing(*sheet); }));
    ASSERT_TRUE(waitUntil([&] { return desktop->saw("open " + movie.string()); }));
    EXPECT_TRUE(sheet->isVisible());

    // A file that only carries a media name is never handed to the
    // desktop's opener: it is shown in its folder instead.
    const fs::path fake = root.path() / "media" / "notes.mp4";
    testkit::writeFile(fake, "#!/bin/sh\necho not media\n");
    auto other = sheetFor(fake);
    other->findChild<QPushButton*>(QStringLiteral("playerOpenButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return desktop->saw("reveal " + fake.string()); }));
    EXPECT_FALSE(desktop->saw("open " + fake.string()));
}

TEST_F(MediaPlayerSheetTest, TheFooterNamesTheFilesKind) {
    const struct {
        const char* path;
        const char* kind;
    } cases[] = {{"/m/clip.mp4", "MP4"}, {"/m/clip.mov", "MOV"}, {"/m/clip.Mp4", "MP4"},
                 {"/m/recording", "Media"}, {"/m/archive.tar.mkv", "MKV"}, {"/m/trailing.", "Media"}};
    for (const auto& c : cases) EXPECT_EQ(InAppPlayerSheet::kindText(c.path), QString::fromUtf8(c.kind)) << c.path;

    auto sheet = sheetFor(own(media->noExtension(), "recording"));
    EXPECT_EQ(sheet->findChild<TavroPill*>(QStringLiteral("playerKindPill"))->text(), QStringLiteral("Media"));
    // A file without an extension plays all the same.
    EXPECT_TRUE(waitUntil([&] { return advanced(*sheet, 0, 300); })) << sheet->player().errorString().toStdString();
}

}  // namespace
}  // namespace tavro
