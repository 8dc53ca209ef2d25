// The application's scenes over a real central model: both windows refuse
// input until the saved queue is back, the per-job sheets follow the model's
// properties both ways, the player hands over to the trim sheet, opening the
// trim sheet checks its file, the browser set-up sheet shows only on the
// window that asked for it, Quit ends the program as closing the windows
// does, and the main window opens whole on screens of every size.

#include "app/window/app_scenes.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "core/media/child_process_runner.h"
#include "tests/app/window/window_test_model.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::waitUntil;

// The test that shows the main window on whatever screen its program has;
// other tests run it in a program of its own on a screen they choose.
constexpr char kMainWindowOnItsScreen[] = "AppScenesTest.TheMainWindowOpensWholeOnTheFreeAreaOfItsScreen";
// What that test writes about the screen it had, before the free area's
// size, so the program that started it knows its screen was the one chosen.
constexpr char kFreeAreaLine[] = "main window's free area: ";

QDialog* namedSheet(QWidget* parent, const QString& name) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    return dialog;
}

QDialog* openSheet(QWidget& window, const QString& name) {
    for (QDialog* dialog : window.findChildren<QDialog*>(name)) {
        if (dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// The application menu's item called `text`; null when there is none.
QAction* applicationMenuItem(QMainWindow& main, const QString& text) {
    auto* menu = main.menuBar()->findChild<QMenu*>(QStringLiteral("application-menu"));
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

class AppScenesTest : public ::testing::Test {
protected:
    // Records what each sheet was made for.
    SceneSheets recordingSheets() {
        SceneSheets sheets;
        sheets.player = [this](QWidget* parent, const PlayingItem& item, std::function<void()> onTrim,
                               std::function<void()> onClose) {
            made.push_back("player " + item.title);
            playerTrim = std::move(onTrim);
            playerClose = std::move(onClose);
            return namedSheet(parent, QStringLiteral("player"));
        };
        sheets.trim = [this](QWidget* parent, const PlayingItem& item) {
            made.push_back("trim " + item.title);
            return namedSheet(parent, QStringLiteral("trim"));
        };
        sheets.properties = [this](QWidget* parent, const JobSummary& job) {
            made.push_back("properties " + job.jobId);
            return namedSheet(parent, QStringLiteral("properties"));
        };
        sheets.scheduledStart = [this](QWidget* parent, const JobSummary& job) {
            made.push_back("schedule " + job.jobId);
            return namedSheet(parent, QStringLiteral("schedule"));
        };
        sheets.browserSetup = [this](QWidget* parent, BrowserSetupPresentationHost host) {
            made.push_back(host == BrowserSetupPresentationHost::mainWindow ? "setup main" : "setup settings");
            return namedSheet(parent, QStringLiteral("browser-setup"));
        };
        sheets.settingsView = [this](QWidget* parent, BrowserSetupPresentationHost host) {
            made.push_back(host == BrowserSetupPresentationHost::mainWindow ? "form main" : "form settings");
            return new QLabel(QStringLiteral("form"), parent);
        };
        return sheets;
    }

    // The scenes over a model whose saved queue is back, with recorded
    // sheets; null when the restore never ended.
    std::unique_ptr<AppScenes> restoredScenes() {
        AppModel& model = harness.construct();
        auto scenes = std::make_unique<AppScenes>(model, harness.services().settingsStore());
        scenes->setSheets(recordingSheets());
        if (!waitUntil([&] { return !model.state().isRestoringLibrary; })) return nullptr;
        return scenes;
    }

    std::filesystem::path mediaFile(const std::string& name) {
        const auto path = harness.folder() / name;
        testkit::writeFile(path, "not really media");
        return path;
    }

    testkit::WindowTestModel harness{"tavro-scenes"};
    std::vector<std::string> made;
    std::function<void()> playerTrim;
    std::function<void()> playerClose;
};

TEST_F(AppScenesTest, BothWindowsTakeNoInputUntilTheSavedQueueIsRestored) {
    AppModel& model = harness.construct();
    AppScenes scenes(model, harness.services().settingsStore());
    scenes.setSheets(recordingSheets());
    MainWindow& main = scenes.mainWindow();
    EXPECT_EQ(main.windowTitle().toStdString(), "Tavro");
    EXPECT_EQ(main.size(), QSize(1200, 740));
    EXPECT_EQ(main.minimumSize(), QSize(720, 480));
    EXPECT_GE(scenes.settingsWindow().minimumWidth(), 440);
    EXPECT_EQ(scenes.settingsWindow().width(), 480);
    // The settings form fills both the settings window and the Settings tab.
    EXPECT_NE(std::find(made.begin(), made.end(), "form settings"), made.end());
    EXPECT_NE(std::find(made.begin(), made.end(), "form main"), made.end());
    EXPECT_EQ(main.settingsFormSlot()->layout()->count(), 1);

    if (model.state().isRestoringLibrary) {
        EXPECT_FALSE(main.centralWidget()->isEnabled());
        EXPECT_FALSE(scenes.settingsContent()->isEnabled());
    }
    ASSERT_TRUE(waitUntil([&] { return !model.state().isRestoringLibrary; }));
    EXPECT_TRUE(main.centralWidget()->isEnabled());
    EXPECT_TRUE(scenes.settingsContent()->isEnabled());
}

// The settings window is reached the usual ways: the application menu's
// "Settings…" and Ctrl+, (also from the settings window itself), and left
// with Ctrl+W or Escape.
TEST_F(AppScenesTest, TheSettingsWindowOpensFromTheMenuAndCtrlCommaAndClosesWithCtrlWOrEscape) {
    const auto scenes = restoredScenes();
    ASSERT_TRUE(scenes);
    MainWindow& main = scenes->mainWindow();
    QWidget& settings = scenes->settingsWindow();
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    QAction* item = applicationMenuItem(main, QStringLiteral("Settings\u2026"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    item->trigger();
    EXPECT_TRUE(settings.isVisible());
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    QTest::keyClick(&settings, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(settings.isVisible());

    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QTest::keyClick(&main, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(settings.isVisible());
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    // Ctrl+, again from the settings window keeps it open and in front.
    QTest::keyClick(&settings, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(settings.isVisible());
    QTest::keyClick(&settings, Qt::Key_Escape);
    EXPECT_FALSE(settings.isVisible());
}

// The application menu has "Quit" with the desktop's Quit keys (Ctrl+Q),
// from either window. It ends the program as closing its windows does: each
// window is closed through its own close, and the last one gone ends the
// event loop (after which the program's teardown shuts the queue down, as
// after a close by hand). Here the event loop runs as the program runs it.
TEST_F(AppScenesTest, QuitEndsTheProgramAsClosingItsWindowsDoes) {
    const auto scenes = restoredScenes();
    ASSERT_TRUE(scenes);
    MainWindow& main = scenes->mainWindow();
    QWidget& settings = scenes->settingsWindow();

    QAction* quit = applicationMenuItem(main, QStringLiteral("Quit"));
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Quit))
        EXPECT_TRUE(quit->shortcuts().contains(keys)) << keys.toString().toStdString();
    EXPECT_EQ(quit->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_EQ(quit->menuRole(), QAction::QuitRole);

    // Counts the close events each window gets.
    std::map<QObject*, int> closes;
    struct CloseCounter : QObject {
        std::map<QObject*, int>& seen;
        explicit CloseCounter(std::map<QObject*, int>& counts) : seen(counts) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Close) ++seen[watched];
            return false;
        }
    } counter(closes);
    main.installEventFilter(&counter);
    settings.installEventFilter(&counter);

    // Runs the program's event loop until the program ends; false when it
    // had not ended after a minute.
    const auto runUntilTheEnd = [](std::function<void()> action) {
        bool endedByItself = true;
        QTimer::singleShot(0, std::move(action));
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            endedByItself = false;
            QCoreApplication::exit(1);
        });
        guard.start(60'000);
        return QApplication::exec() == 0 && endedByItself;
    };

    // Closing the main window ends the program.
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    EXPECT_TRUE(runUntilTheEnd([&] { main.close(); }));
    EXPECT_EQ(closes[&main], 1);

    // Quit from the settings window, with both windows open, ends it the
    // same way: both windows are closed.
    main.show();
    scenes->showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    EXPECT_TRUE(runUntilTheEnd([&] { QTest::keyClick(&settings, Qt::Key_Q, Qt::ControlModifier); }));
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(settings.isVisible());
    EXPECT_EQ(closes[&main], 2);
    EXPECT_EQ(closes[&settings], 1);
}

TEST_F(AppScenesTest, ThePlayersTrimClosesThePlayerThenOpensTheTrimSheetWithItsTitle) {
    AppModel& model = harness.start();
    AppScenes scenes(model, harness.services().settingsStore());
    scenes.setSheets(recordingSheets());
    scenes.mainWindow().show();

    const auto file = mediaFile("My Clip.final.mp4");
    model.setPlaying(PlayingItem{file.string(), "Conference talk"});
    QPointer<QDialog> player = openSheet(scenes.mainWindow(), QStringLiteral("player"));
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->isModal());

    // onTrim: the player goes first (its property cleared), then the trim
    // sheet opens on the same file with the player's title.
    const auto fronts = [&] {
        const auto calls = harness.desktop->calls();
        return std::count(calls.begin(), calls.end(), "front");
    };
    const auto frontsBefore = fronts();
    std::vector<std::string> seen;
    QObject::connect(&model, &AppModel::changed, [&] {
        const auto& s = model.state();
        seen.push_back(std::string(s.playing ? "playing" : "-") + "/" + (s.trimming ? "trimming" : "-"));
    });
    playerTrim();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "-/-");
    EXPECT_EQ(seen.back(), "-/trimming");
    ASSERT_TRUE(model.state().trimming.has_value());
    EXPECT_EQ(model.state().trimming->title, "Conference talk");
    EXPECT_EQ(model.state().trimming->path, file.string());
    ASSERT_TRUE(waitUntil([&] { return player.isNull(); }));
    EXPECT_NE(openSheet(scenes.mainWindow(), QStringLiteral("trim")), nullptr);
    EXPECT_EQ(made.back(), "trim Conference talk");
    EXPECT_EQ(fronts(), frontsBefore + 1);

    // The player's close only clears its property.
    model.setTrimming(std::nullopt);
    model.setPlaying(PlayingItem{file.string(), "Again"});
    ASSERT_NE(openSheet(scenes.mainWindow(), QStringLiteral("player")), nullptr);
    playerClose();
    EXPECT_FALSE(model.state().playing.has_value());
    EXPECT_FALSE(model.state().trimming.has_value());
}

TEST_F(AppScenesTest, OpeningTheTrimSheetChecksTheFileAndNamesItAfterTheFile) {
    AppModel& model = harness.start();
    AppScenes scenes(model, harness.services().settingsStore());

    // Deleted after the player opened: only the status says so.
    const auto gone = mediaFile("gone.mp4");
    std::filesystem::remove(gone);
    model.openTrimSheet(gone.string(), std::string("Gone"));
    EXPECT_EQ(model.state().status, "The selected media file could not be found.");
    EXPECT_FALSE(model.state().trimming.has_value());
    // A folder is not a media file either.
    model.openTrimSheet(harness.folder().string(), std::nullopt);
    EXPECT_FALSE(model.state().trimming.has_value());

    // Without a title: the file name without its last extension.
    const auto file = mediaFile("My Clip.final.mp4");
    model.openTrimSheet(file.string(), std::nullopt);
    ASSERT_TRUE(model.state().trimming.has_value());
    EXPECT_EQ(model.state().trimming->title, "My Clip.final");
}

TEST_F(AppScenesTest, AJobSheetClosedByTheUserClearsItsPropertyAndAClearedPropertyClosesIt) {
    AppModel& model = harness.start();
    AppScenes scenes(model, harness.services().settingsStore());
    scenes.setSheets(recordingSheets());
    scenes.mainWindow().show();

    JobSummary job = JobSummary::make("job-1", "Talk", JobSummary::State::done);
    model.setInspecting(job);
    QDialog* properties = openSheet(scenes.mainWindow(), QStringLiteral("properties"));
    ASSERT_NE(properties, nullptr);
    // An updated copy of the same job keeps the sheet.
    job.title = "Talk (renamed)";
    model.setInspecting(job);
    EXPECT_EQ(std::count(made.begin(), made.end(), "properties job-1"), 1);
    properties->reject();
    EXPECT_FALSE(model.state().inspecting.has_value());

    model.setScheduling(job);
    QPointer<QDialog> schedule = openSheet(scenes.mainWindow(), QStringLiteral("schedule"));
    ASSERT_NE(schedule, nullptr);
    model.setScheduling(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return schedule.isNull(); }));

    // Without sheets plugged in, the property is held and nothing shows.
    AppScenes bare(model, harness.services().settingsStore());
    model.setInspecting(job);
    EXPECT_EQ(openSheet(bare.mainWindow(), QStringLiteral("properties")), nullptr);
    EXPECT_TRUE(model.state().inspecting.has_value());
}

TEST_F(AppScenesTest, TheBrowserSetupSheetShowsOnlyOnTheWindowThatAskedAndOnlyItDismissesIt) {
    AppModel& model = harness.start();
    AppScenes scenes(model, harness.services().settingsStore());
    scenes.setSheets(recordingSheets());
    scenes.mainWindow().show();
    scenes.showSettings();

    auto& browser = model.browserCommands().state();
    browser.browserSetupHost = BrowserSetupPresentationHost::settingsWindow;
    browser.showBrowserSetupSheet = true;
    model.setMainTab(MainTab::browser);  // any change of the model
    QDialog* onSettings = openSheet(scenes.settingsWindow(), QStringLiteral("browser-setup"));
    ASSERT_NE(onSettings, nullptr);
    EXPECT_EQ(onSettings->parentWidget(), &scenes.settingsWindow());
    EXPECT_EQ(made.back(), "setup settings");
    EXPECT_EQ(std::count(made.begin(), made.end(), "setup main"), 0);
    EXPECT_FALSE(model.browserSetupSheetShown(BrowserSetupPresentationHost::mainWindow));

    // The main window cannot dismiss the settings window's sheet.
    model.dismissBrowserSetupSheet(BrowserSetupPresentationHost::mainWindow);
    EXPECT_TRUE(model.browserSetupSheetShown(BrowserSetupPresentationHost::settingsWindow));
    onSettings->reject();
    EXPECT_FALSE(model.browserSetupSheetShown(BrowserSetupPresentationHost::settingsWindow));
    EXPECT_FALSE(browser.showBrowserSetupSheet);
}

// The main window as it first shows on the screen this program has (the
// tests' 1400×900 one, or one chosen by the test below): at its default
// size where the screen's free area holds it with its frame, otherwise as
// large as that area, never below its minimum size; and whole on the area
// where it fits, at the area's top left corner where even its minimum does
// not.
TEST_F(AppScenesTest, TheMainWindowOpensWholeOnTheFreeAreaOfItsScreen) {
    const auto scenes = restoredScenes();
    ASSERT_TRUE(scenes);
    MainWindow& main = scenes->mainWindow();
    scenes->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    const QRect free = main.screen()->availableGeometry();
    std::cout << kFreeAreaLine << free.width() << "x" << free.height() << std::endl;
    const QSize frame = main.frameGeometry().size() - main.size();
    const QSize defaultSize(SceneMetrics::kMainWidth, SceneMetrics::kMainHeight);
    const QSize minimum(SceneMetrics::kMainMinimumWidth, SceneMetrics::kMainMinimumHeight);
    const QSize expected = defaultSize.boundedTo(free.size() - frame).expandedTo(minimum);
    EXPECT_EQ(main.width(), expected.width());
    EXPECT_EQ(main.height(), expected.height());
    const QRect placed = main.frameGeometry();
    if (placed.width() <= free.width() && placed.height() <= free.height())
        EXPECT_TRUE(free.contains(placed));
    else
        EXPECT_EQ(placed.topLeft(), free.topLeft());
}

// Screens the default size does not fit, each given to a program of its own
// (a screen is the platform's from the start) that runs the test above on
// it: too small either way, a 1280×800 screen at 125 % (120 dpi, so
// 1024×640 in the sizes the window's metrics are in), one only too low, and
// one too small even for the minimum size.
TEST_F(AppScenesTest, OnScreensThatCannotHoldItsDefaultSizeTheMainWindowOpensWholeOnTheFreeArea) {
    if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
        GTEST_SKIP() << "the screens are the offscreen platform's";
    struct Screen {
        int width;
        int height;
        int dpi;
        const char* freeArea;
    };
    const Screen screens[] = {
        {1024, 600, 96, "1024x600"},
        {1280, 800, 120, "1024x640"},
        {1600, 640, 96, "1600x640"},
        {640, 400, 96, "640x400"},
    };
    testkit::TempFolder folder("tavro-scenes-screens");
    std::map<std::string, std::string> inherited;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line = *entry;
        const auto equals = line.find('=');
        // The child runs the one test, whole, and writes no report of its own.
        if (equals == std::string::npos || line.starts_with("GTEST_")) continue;
        inherited[line.substr(0, equals)] = line.substr(equals + 1);
    }
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.freeArea);
        const auto configuration = folder / (std::string(screen.freeArea) + ".json");
        std::ofstream(configuration) << R"({"screens": [{"name": "chosen", "x": 0, "y": 0, "width": )" << screen.width
                                     << R"(, "height": )" << screen.height << R"(, "logicalDpi": )" << screen.dpi
                                     << "}]}";
        ChildProcessRequest request;
        request.executable = std::filesystem::read_symlink("/proc/self/exe");
        request.arguments = {std::string("--gtest_filter=") + kMainWindowOnItsScreen};
        request.environment = inherited;
        (*request.environment)["QT_QPA_PLATFORM"] = "offscreen:configfile=" + configuration.string();
        request.timeout = std::chrono::minutes(5);
        request.standardOutput = {1 << 20, OutputCapture::Overflow::keepTail};
        request.standardError = {1 << 20, OutputCapture::Overflow::keepTail};
        const ChildProcessResult run = runChildProcess(request);
        EXPECT_TRUE(run.succeeded()) << run.standardOutput << run.standardError;
        EXPECT_NE(run.standardOutput.find(std::string(kFreeAreaLine) + screen.freeArea), std::string::npos)
            << run.standardOutput;
        EXPECT_NE(run.standardOutput.find(std::string("[       OK ] ") + kMainWindowOnItsScreen), std::string::npos)
            << run.standardOutput;
    }
}

}  // namespace
}  // namespace tavro
