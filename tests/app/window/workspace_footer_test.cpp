// The footer under every tab of the main window, over a real model: the
// workspace warning (only once the queue was listed, only on the transfer
// and library tabs), the status line's rules, the active and saved counts,
// and revealing and changing the download folder.

#include "app/window/workspace_footer.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/model/app_model_submission.h"
#include "app/model/app_settings.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/main_tab.h"
#include "app/window/main_window.h"
#include "tests/app/app_model_command_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::waitUntil;

// show() builds a window and footer over a model made by start(), and the raw footer pointer is
// used only while that window is alive.
class WorkspaceFooterTest : public testkit::AppModelCommandTest {
protected:
    // The window refers to the model and its settings store, so it is destroyed here, while both
    // still exist.
    void TearDown() override { window.reset(); }

    // Replaces the previous window, so a footer reference from an earlier call must not be used
    // afterwards. The old window is reset first because plain assignment would build the new one
    // while the old one still existed.
    WorkspaceFooter& show(AppModel& model) {
        window.reset();
        window = std::make_unique<MainWindow>(model, services->settingsStore());
        window->resize(1000, 700);
        footer = new WorkspaceFooter(*window);
        window->show();
        // A child widget counts as visible only when its ancestors are shown, so the visibility
        // checks need the window on screen first. This is an EXPECT because ASSERT macros cannot
        // be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *footer;
    }
    // Looks the label up by object name and dereferences it unchecked, so show() must have run
    // first.
    QLabel& statusLine() const { return *window->findChild<QLabel*>(QStringLiteral("status-line")); }

    std::unique_ptr<MainWindow> window;
    WorkspaceFooter* footer = nullptr;
};

TEST_F(WorkspaceFooterTest, TheWarningShowsOnlyForAListedUnreadableWorkspaceOnTheTransferAndLibraryTabs) {
    {
        AppModel& readable = start();
        // isHidden() reads the widget's own flag, so it holds whether or not a parent is on
        // screen.
        EXPECT_TRUE(show(readable).warning().isHidden());
    }
    // The window goes before the model it refers to, and the broken file must be in place before
    // the next start() reads it.
    window.reset();
    model.reset();
    testkit::writeFile(support() / "jobs.workspace.json", "{not json");
    AppModel& m = start();
    ASSERT_TRUE(m.workspaceUnavailable());
    WorkspaceFooter& f = show(m);
    EXPECT_EQ(f.warning().text().toStdString(), WorkspaceFooterMessages::workspaceUnavailable);
    EXPECT_EQ(f.warning().palette().color(QPalette::WindowText), TavroVisualStyle::warning(f.warning().palette()));
    const std::pair<MainTab, bool> tabs[] = {{MainTab::downloading, true}, {MainTab::saved, true},
                                             {MainTab::library, true},     {MainTab::browser, false},
                                             {MainTab::settings, false}};
    // The same footer has to follow each switch without being rebuilt; the raw value names the tab
    // that failed.
    for (const auto& [tab, shown] : tabs) {
        m.setMainTab(tab);
        EXPECT_EQ(f.warning().isVisible(), shown) << rawValue(tab);
    }
}

TEST_F(WorkspaceFooterTest, TheStatusLineHidesOnTheBrowserTabAndKeepsTheWholeSentenceInItsTooltip) {
    AppModel& m = start();
    show(m);
    const std::string longest(600, 'x');
    m.setStatus("Short sentence.");
    m.setMainTab(MainTab::downloading);
    EXPECT_TRUE(statusLine().isVisible());
    EXPECT_EQ(statusLine().text().toStdString(), "Short sentence.");
    // Hiding the line must not drop its text: the settings tab shows the same sentence again.
    m.setMainTab(MainTab::browser);
    EXPECT_FALSE(statusLine().isVisible());
    m.setMainTab(MainTab::settings);
    EXPECT_TRUE(statusLine().isVisible());
    EXPECT_EQ(statusLine().text().toStdString(), "Short sentence.");

    m.setStatus("A long sentence " + longest);
    EXPECT_EQ(statusLine().toolTip().toStdString(), "A long sentence " + longest);
    // The text is 616 characters long, yet the label may take at most two lines plus 2 pixels:
    // with a line spacing of 17 the limit is 36.
    EXPECT_LE(statusLine().height(), 2 * statusLine().fontMetrics().lineSpacing() + 2);
    // An empty status takes no room.
    m.setStatus("");
    // The fallback is cleared as well, so that neither source has text left to show.
    window->setFallbackStatus(QString());
    EXPECT_FALSE(statusLine().isVisible());
}

TEST_F(WorkspaceFooterTest, TheCountsSplitActiveFromSavedDownloads) {
    AppModel& m = start();
    WorkspaceFooter& f = show(m);
    EXPECT_EQ(f.counts().text().toStdString(), "0 active \u00B7 0 saved");
    PastedLinkChoices later;
    // A download kept for later counts as saved, so the label goes from 0 and 0 to 0 active and 1
    // saved.
    later.downloadLater = true;
    bool accepted = false;
    m.enqueuePastedURL("https://media.example/first.mp4", later, [&](bool ok) { accepted = ok; });
    ASSERT_TRUE(waitUntil([&] { return accepted; }));
    // Acceptance and the label's refresh are awaited separately, since the new count need not be
    // on screen when the callback runs.
    ASSERT_TRUE(waitUntil([&] { return f.counts().text().toStdString() == "0 active \u00B7 1 saved"; }))
        << f.counts().text().toStdString();
    // Ties the label to the window's own job lists, not just to a fixed text.
    EXPECT_EQ(f.counts().text().toStdString(),
              std::to_string(window->admittedJobs().size()) + " active \u00B7 " +
                  std::to_string(window->savedJobs().size()) + " saved");
}

TEST_F(WorkspaceFooterTest, TheFolderIsShortenedInTheMiddleRevealedAndChanged) {
    AppModel& m = start();
    WorkspaceFooter& f = show(m);
    const fs::path folder = m.settings().outputDirectory;
    EXPECT_EQ(f.folderPath().toStdString(), folder.string());
    EXPECT_EQ(f.folder().toolTip().toStdString(), folder.string());

    // A narrow window: the start and the last folder stay readable.
    const fs::path deep = root.path() / std::string(80, 'd') / std::string(80, 'e') / "Episodes";
    fs::create_directories(deep);
    // The recorded desktop gives this folder as the picker's answer, so no dialog needs handling.
    desktop->chosen = deep;
    QTest::mouseClick(&f.changeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return m.settings().outputDirectory == deep; })) << m.state().status;
    ASSERT_TRUE(waitUntil([&] { return f.folderPath().toStdString() == deep.string(); }));
    window->resize(700, 700);
    // The displayed text differs from the full path only once it is shortened. The two
    // 80-character folder names make the path too long for the narrower window, while folderPath()
    // keeps it whole.
    ASSERT_TRUE(waitUntil([&] { return f.folder().text() != f.folderPath(); }));
    EXPECT_TRUE(f.folder().text().startsWith(QStringLiteral("/")));
    EXPECT_TRUE(f.folder().text().endsWith(QStringLiteral("Episodes")));
    EXPECT_TRUE(f.folder().text().contains(QChar(0x2026)));

    QTest::mouseClick(&f.revealButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !desktop->revealedFiles().empty(); }));
    EXPECT_EQ(desktop->revealedFiles().back(), deep);

    // Cancelling the folder picker leaves the path and the status as they were.
    const std::string status = m.state().status;
    // An empty choice stands for a cancelled picker.
    desktop->chosen.reset();
    QTest::mouseClick(&f.changeButton(), Qt::LeftButton);
    // A cancelled change gives no signal to wait for, so a short pause gives an unwanted change
    // time to appear.
    QTest::qWait(100);
    EXPECT_EQ(m.settings().outputDirectory, deep);
    EXPECT_EQ(m.state().status, status);
    EXPECT_EQ(f.folderPath().toStdString(), deep.string());
}

}  // namespace
}  // namespace tavro
