// The main window over a real central model: the sidebar and the tabs it
// switches (with the mouse, with the keyboard, and from the model), what a
// tab change clears, the status line following the model, the requests that
// present sheets and the alert, the confirmed batches on marked items, the
// library's persisted layout, and screenshots in a light and a dark palette.

#include "app/window/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/model/app_model_submission.h"
#include "app/model/transfer_news.h"
#include "app/sheets/download_review_sheet.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/link_intake.h"
#include "app/window/transfer_workspace.h"
#include "tests/app/start_sentences.h"
#include "tests/app/style/screenshots.h"
#include "tests/app/style/style_palettes.h"
#include "tests/app/window/window_test_model.h"
#include "core/model/download_workspace_edit.h"
#include "core/http/http_status_text.h"
#include "core/queue/job_queue.h"
#include "tests/support/engine_media.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::waitUntil;

// Marks are held by id together with desktopRevision, so the revision decides whether a mark still
// fits its job. Pass std::nullopt for a job that cannot be marked for a transfer.
JobSummary job(const std::string& id, std::optional<std::string> revision = "r1") {
    JobSummary summary = JobSummary::make(id, "Job " + id, JobSummary::State::waiting);
    summary.desktopRevision = std::move(revision);
    return summary;
}

// Sheets that are plain dialogs named after what they show.
QDialog* namedSheet(QWidget* parent, const QString& name) {
    // The parent has to be the window's: openSheet() looks through the window's children and
    // compares this object name. The dialog is returned unshown, since showing it is the window's
    // part.
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    return dialog;
}

// Each test gets its own harness, model and window. The helpers read the window through its object
// names and the model's state, so renaming a widget in the window breaks them.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The model must run before the window is built, because the window takes a reference to
        // it and to the settings store of the same services.
        model = &harness.start();
        window = std::make_unique<MainWindow>(*model, harness.services().settingsStore());
        window->resize(1200, 740);
    }
    // Destroys the window while the model and the store it refers to still exist. It also runs
    // after a test's own locals are gone, so no callback that captured them may be triggered from
    // here.
    void TearDown() override { window.reset(); }

    MainTab tab() const { return model->state().mainTab; }
    // Names the page the stack really shows, which lets a test compare it with the model's tab
    // instead of trusting that they agree.
    QString shownPage() const { return window->findChild<QStackedWidget*>(QStringLiteral("tab-content"))->currentWidget()->objectName(); }
    QListWidget* sidebar() const { return window->sidebar(); }
    void clickRow(int row) {
        // visualItemRect() gives viewport coordinates, and item views take their mouse events on
        // the viewport, so the click goes there and not to the list widget itself.
        const QRect rect = sidebar()->visualItemRect(sidebar()->item(row));
        QTest::mouseClick(sidebar()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    QMessageBox* shownAlert() const {
        for (QMessageBox* alert : window->findChildren<QMessageBox*>(QStringLiteral("confirmation-alert"))) {
            // A closed alert can remain a child of the window for a while, so only a visible one
            // counts. The result is null when none is shown, and callers have to check it before
            // use.
            if (alert->isVisible()) return alert;
        }
        return nullptr;
    }
    // Searches all descendants and keeps the visible ones. QMessageBox is a QDialog too, so an
    // open confirmation alert is in this list as well.
    std::vector<QDialog*> openSheets() const {
        std::vector<QDialog*> out;
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (dialog->isVisible()) out.push_back(dialog);
        }
        return out;
    }
    // Returns null once the sheet is hidden, even if the dialog has not been destroyed yet. Tests
    // that need the destruction itself hold a QPointer.
    QDialog* openSheet(const QString& name) const {
        for (QDialog* dialog : openSheets()) {
            if (dialog->objectName() == name) return dialog;
        }
        return nullptr;
    }

    // Declared before the window, so it is destroyed after it even if TearDown did not run.
    testkit::WindowTestModel harness{"tavro-window"};
    AppModel* model = nullptr;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, TheSidebarListsTheFiveTabsAndSwitchesTheModelsTab) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_EQ(sidebar()->count(), 5);
    // Each pair is the visible title and the identifier kept under Qt::UserRole. The row numbers
    // used below, such as 2 for Library, follow this order.
    const std::vector<std::pair<std::string, std::string>> rows{{"Downloads", "workspace-downloading"},
                                                        {"Saved", "workspace-saved"},
                                                        {"Library", "workspace-library"},
                                                        {"Browser", "workspace-browser"},
                                                        {"Settings", "workspace-settings"}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sidebar()->item(i)->text().toStdString(), rows[i].first);
        EXPECT_EQ(sidebar()->item(i)->data(Qt::UserRole).toString().toStdString(), rows[i].second);
        EXPECT_FALSE(sidebar()->item(i)->icon().isNull());
    }
    EXPECT_EQ(tab(), MainTab::downloading);
    EXPECT_EQ(shownPage().toStdString(), "transfer-workspace-downloads");

    // Clicking a row writes the model's tab; the page follows.
    clickRow(2);
    EXPECT_EQ(tab(), MainTab::library);
    EXPECT_EQ(shownPage().toStdString(), "library-tab");
    clickRow(1);
    EXPECT_EQ(tab(), MainTab::saved);
    EXPECT_EQ(shownPage().toStdString(), "transfer-workspace-saved");

    // The model switches the tab (a submission, a shortcut action): the
    // sidebar and the page follow.
    model->setMainTab(MainTab::settings);
    // The other direction: no click happened here, so the sidebar has to take its row from the
    // model's tab.
    EXPECT_EQ(sidebar()->currentRow(), 4);
    EXPECT_TRUE(sidebar()->item(4)->isSelected());
    EXPECT_EQ(shownPage().toStdString(), "settings-tab");
    const auto* title = window->findChild<QLabel*>(QStringLiteral("settings-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "Settings");

    // Clearing the selection keeps the tab.
    sidebar()->clearSelection();
    EXPECT_EQ(tab(), MainTab::settings);
    EXPECT_TRUE(sidebar()->item(4)->isSelected());
    // A click with Control can toggle a selected row off, which is the way a user could reach the
    // same empty selection with the mouse.
    QTest::mouseClick(sidebar()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      sidebar()->visualItemRect(sidebar()->item(4)).center());
    EXPECT_EQ(tab(), MainTab::settings);
    EXPECT_TRUE(sidebar()->item(4)->isSelected());

    // Every tab has the container its view fills.
    for (const char* name : {"link-intake-slot-downloads", "transfer-content-downloads", "link-intake-slot-saved",
                             "transfer-content-saved", "library-content", "browser-content", "settings-form-slot",
                             "footer-content"}) {
        EXPECT_NE(window->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    }
    // The argument says whether the saved side is meant, so false gives the slot on the Downloads
    // page.
    EXPECT_EQ(window->linkIntakeSlot(false)->objectName().toStdString(), "link-intake-slot-downloads");
    EXPECT_EQ(window->tabPage(MainTab::browser)->objectName().toStdString(), "browser-tab");
}

TEST_F(MainWindowTest, TheKeyboardMovesThroughTheTabsIntoTheContentAndHidesTheSidebar) {
    window->show();
    // Keyboard focus only takes effect in an active window, so both the activation and the focus
    // are waited for before the first key is sent.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    sidebar()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return sidebar()->hasFocus(); }));

    // Starting at row 0, the keys go Down to 1, Down to 2, End to 4, Up to 3 and Home to 0. The
    // model's tab has to follow at each step.
    QTest::keyClick(sidebar(), Qt::Key_Down);
    EXPECT_EQ(tab(), MainTab::saved);
    QTest::keyClick(sidebar(), Qt::Key_Down);
    EXPECT_EQ(tab(), MainTab::library);
    QTest::keyClick(sidebar(), Qt::Key_End);
    EXPECT_EQ(tab(), MainTab::settings);
    QTest::keyClick(sidebar(), Qt::Key_Up);
    EXPECT_EQ(tab(), MainTab::browser);
    QTest::keyClick(sidebar(), Qt::Key_Home);
    EXPECT_EQ(tab(), MainTab::downloading);
    EXPECT_EQ(shownPage().toStdString(), "transfer-workspace-downloads");

    // Tab leaves the sidebar for the shown tab's controls: the title row's
    // drop target, then the link field.
    QTest::keyClick(sidebar(), Qt::Key_Tab);
    // Read again after the key, since the next Tab must go to whichever widget now has the focus.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName().toStdString(), "download-link-drop");
    EXPECT_TRUE(window->tabPage(MainTab::downloading)->isAncestorOf(focused));
    QTest::keyClick(focused, Qt::Key_Tab);
    EXPECT_TRUE(window->linkIntake()->linkField()->hasFocus())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");

    // The sidebar hides and comes back from the keyboard; the detail column
    // takes the focus it had.
    sidebar()->setFocus();
    // Sent to the window and not to the sidebar, because the same shortcut has to bring the
    // sidebar back while it is hidden.
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(window->isSidebarVisible());
    EXPECT_FALSE(sidebar()->isVisible());
    EXPECT_FALSE(sidebar()->hasFocus());
    // Hiding the sidebar takes away its focus but must not change the tab, although the list it
    // hides is what normally sets it.
    EXPECT_EQ(tab(), MainTab::downloading);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(window->isSidebarVisible());
    EXPECT_TRUE(sidebar()->isVisible());
}

TEST_F(MainWindowTest, SwitchingTabsClearsTransferMarksAndThePendingDropOnly) {
    const JobSummary first = job("one");
    EXPECT_TRUE(window->setTransferMarked(first, true));
    // Without a revision there is nothing to tie the mark to, so the request is refused and the
    // return value says so.
    EXPECT_FALSE(window->setTransferMarked(job("unrevised", std::nullopt), true));
    // Gives each field that must survive a value other than its default; otherwise a reset would
    // go unnoticed below.
    window->updateViewState([](MainWindowState& s) {
        s.pendingDrop = "drop-1";
        s.query = "clip";
        s.downloadQuery = "down";
        s.savedQuery = "save";
        s.libraryOrder = LibraryOrder::titleDescending;
        s.queueFilter = DownloadQueueFilter::defaultQueue();
    });
    EXPECT_TRUE(window->setLibraryMarked(job("kept"), true));
    EXPECT_TRUE(window->isTransferMarked(first));
    // A newer revision of the job is no longer the marked one.
    JobSummary changed = first;
    // Same id, other revision: the mark was made for "r1", so it does not carry over to "r2".
    changed.desktopRevision = "r2";
    EXPECT_FALSE(window->isTransferMarked(changed));

    model->setMainTab(MainTab::saved);
    // A reference to the window's live state, not a copy. The expectations below read what the tab
    // change left behind.
    const MainWindowState& s = window->viewState();
    EXPECT_TRUE(s.markedTransferRevisions.empty());
    EXPECT_EQ(s.pendingDrop, std::nullopt);
    EXPECT_TRUE(window->isLibraryMarked(job("kept")));
    EXPECT_EQ(s.query, "clip");
    EXPECT_EQ(s.downloadQuery, "down");
    EXPECT_EQ(s.savedQuery, "save");
    EXPECT_EQ(s.libraryOrder, LibraryOrder::titleDescending);
    EXPECT_EQ(s.queueFilter, DownloadQueueFilter::defaultQueue());

    // A change of the model that is not the tab keeps the marks.
    EXPECT_TRUE(window->setTransferMarked(first, true));
    // The tab is already Saved, so this call changes nothing, and the trim request for a missing
    // file changes the model's status at most. Neither may be mistaken for a tab change.
    model->setMainTab(MainTab::saved);
    model->openTrimSheet("/nonexistent/clip.mp4", std::nullopt);
    EXPECT_TRUE(window->isTransferMarked(first));

    // The library search, kind and category each clear the library marks.
    for (const auto& edit : std::vector<std::function<void(MainWindowState&)>>{
             [](MainWindowState& st) { st.query = "other"; },
             [](MainWindowState& st) { st.libraryKind = LibraryKind::attention; },
             [](MainWindowState& st) { st.categoryFilter = DownloadCategoryFilter::uncategorized(); }}) {
        // Marked again in each round, since the previous edit has just cleared it; without this
        // the second and third edits would pass without being tested. Each edit also has to change
        // its field, as "clip" to "other" does for the search.
        EXPECT_TRUE(window->setLibraryMarked(job("kept"), true));
        window->updateViewState(edit);
        EXPECT_FALSE(window->isLibraryMarked(job("kept")));
    }
    // Other edits keep them.
    EXPECT_TRUE(window->setLibraryMarked(job("kept"), true));
    // Moves the order from descending to ascending, a real change. It rearranges the list but does
    // not alter which jobs are in it.
    window->updateViewState([](MainWindowState& st) { st.libraryOrder = LibraryOrder::titleAscending; });
    EXPECT_TRUE(window->isLibraryMarked(job("kept")));
}

// Library marks belong to one library generation: once the library is
// cleared (a new generation), no earlier mark holds, and a mark made then
// belongs to the new generation.
TEST_F(MainWindowTest, LibraryMarksLapseWhenTheLibraryGenerationChanges) {
    const std::optional<std::string> before = model->state().libraryGeneration;
    // The comparison below needs a known starting generation. With no value here, the first one to
    // arrive would look like a change.
    ASSERT_TRUE(before);
    EXPECT_TRUE(window->setLibraryMarked(job("kept"), true));
    EXPECT_TRUE(window->isLibraryMarked(job("kept")));

    bool cleared = false;
    model->clearFinished([&cleared] { cleared = true; });
    // Waits for the callback and for the new generation in the model's state, because the window
    // judges its marks by that state and the callback alone does not prove it has arrived.
    ASSERT_TRUE(waitUntil([&] { return cleared && model->state().libraryGeneration != before; }));
    EXPECT_FALSE(window->isLibraryMarked(job("kept")));
    EXPECT_TRUE(window->viewState().markedLibraryRevisions.empty());
    // A review requested now must not bring back the old mark: its marked set is empty even though
    // the listed job has the same id and revision.
    EXPECT_TRUE(std::get<WorkspaceReview::Library>(window->libraryReview({job("kept")}).content).marked.empty());

    EXPECT_TRUE(window->setLibraryMarked(job("kept"), true));
    EXPECT_TRUE(window->isLibraryMarked(job("kept")));
}

TEST_F(MainWindowTest, DeletingTheFilteredCategoryResetsTheFilterAndClearsTheMarks) {
    // Edits the queue directly, with the revision it has at that moment, then refreshes the model
    // and waits until its workspace shows the new revision. Only then can the window have seen the
    // edit. A failed ASSERT in here leaves the lambda, not the whole test.
    const auto edit = [&](DownloadWorkspaceEdit::Value value) {
        const auto refused = model->queue()->editWorkspace({std::move(value)}, model->queue()->workspace().revision);
        // The message is evaluated only when the assertion fails, which is when refused holds a
        // value, so the dereference does not happen on success.
        ASSERT_EQ(refused, std::nullopt) << refused->message();
        const auto revision = model->queue()->workspace().revision;
        model->refresh();
        ASSERT_TRUE(waitUntil([&] { return model->state().workspace.revision == revision; }));
    };
    edit(DownloadWorkspaceEdit::CreateCategory{"Talks", std::nullopt, std::nullopt});
    ASSERT_EQ(model->state().workspace.categories.size(), 1u);
    // The queue gives the category its id, so it has to be read back before a filter can name it.
    const std::string talks = model->state().workspace.categories.front().id;
    window->updateViewState([&](MainWindowState& s) { s.categoryFilter = DownloadCategoryFilter::named(talks); });
    EXPECT_TRUE(window->setLibraryMarked(job("kept"), true));

    edit(DownloadWorkspaceEdit::RemoveCategory{talks});
    // The filter named an id that no longer exists, so it turns to all. That counts as a change of
    // category, which is why the mark goes with it.
    ASSERT_TRUE(waitUntil([&] { return window->viewState().categoryFilter == DownloadCategoryFilter::all(); }));
    EXPECT_FALSE(window->isLibraryMarked(job("kept")));

    // A workspace change that leaves the filter alone keeps the marks.
    EXPECT_TRUE(window->setLibraryMarked(job("kept"), true));
    // Changes the workspace's revision but not the filter, which is already all. Clearing marks on
    // each workspace change would fail here.
    edit(DownloadWorkspaceEdit::CreateCategory{"Music", std::nullopt, std::nullopt});
    EXPECT_TRUE(window->isLibraryMarked(job("kept")));
}

// A sheet over its window, as a bare X display shows it (no window manager
// draws a frame or a shadow): the sheet's own frame on the dimmed window.
// Under Xvfb the screen around the window is written as "sheet-over-window"
// in both palettes.
TEST_F(MainWindowTest, ASheetReadsAsOneSurfaceAboveItsDimmedWindow) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The submit function answers false, so nothing is enqueued. The window is passed as parent
    // because the backdrop has to cover it.
    auto* sheet = new DownloadReviewSheet(
        *model, "https://media.example/evening-news.mp4", false,
        [](const PastedLinkChoices&, std::function<void(bool)> done) { done(false); }, window.get());
    // Makes reject() at the end destroy the sheet as well as close it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_NE(sheet->backdrop(), nullptr);
    EXPECT_TRUE(sheet->backdrop()->isVisible());
    // rect() starts at 0,0, so this holds only if the backdrop lies in the window's own
    // coordinates and covers it from edge to edge.
    EXPECT_EQ(sheet->backdrop()->geometry(), window->rect());
    EXPECT_GE(sheet->height(), sheet->minimumHeight());
    // The upper limit is the screen and not the window, so a sheet may be taller than its window
    // but has to fit on the screen.
    EXPECT_LE(sheet->height(), window->screen()->availableGeometry().height());

    if (testkit::screenshotsWanted()) {
        const QString folder = QString::fromUtf8(std::getenv("TAVRO_SCREENSHOT_DIR"));
        const QPalette original = QApplication::palette();
        for (const auto& [suffix, palette] : {std::pair{QStringLiteral(""), testkit::lightPalette()},
                                              std::pair{QStringLiteral("-dark"), testkit::darkPalette()}}) {
            QApplication::setPalette(palette);
            // The new palette reaches the widgets through events, and the picture is taken from
            // the screen, so the repaint needs time to arrive there.
            QTest::qWait(200);
            const QRect area = window->frameGeometry();
            // Grabs the screen area and not the window: the sheet is a top-level window of its own
            // and would be absent from window->grab().
            const QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            EXPECT_TRUE(shot.save(folder + QStringLiteral("/sheet-over-window") + suffix + QStringLiteral(".png")));
        }
        // The palette belongs to the whole application and would otherwise stay dark for the tests
        // that follow in this process.
        QApplication::setPalette(original);
    }
    sheet->reject();
}

TEST_F(MainWindowTest, AReviewCoversTheMarkedRowsPreselectedOrElseEveryListedRow) {
    // The third job has no revision, which is what separates the two kinds of review below.
    const std::vector<JobSummary> listed{job("a", "r1"), job("b", "r2"), job("c", std::nullopt)};
    const auto scopeOf = [](const WorkspaceReview& review) { return std::get<WorkspaceReview::Transfers>(review.content); };

    const auto none = scopeOf(window->transfersReview(listed, true));
    EXPECT_TRUE(none.saved);
    EXPECT_FALSE(none.preselect);
    // With no marks the scope is each listed row that has a revision, so c drops out and two of
    // three remain. Nothing is preselected, because the user has chosen nothing yet.
    EXPECT_EQ(none.scope, (std::map<std::string, std::string>{{"a", "r1"}, {"b", "r2"}}));

    window->setTransferMarked(listed[1], true);
    const auto marked = scopeOf(window->transfersReview(listed, false));
    EXPECT_FALSE(marked.saved);
    EXPECT_TRUE(marked.preselect);
    // One mark narrows the scope to that row, and preselect tells the sheet that these rows were
    // the user's choice.
    EXPECT_EQ(marked.scope, (std::map<std::string, std::string>{{"b", "r2"}}));
    // Each request is a new sheet.
    EXPECT_NE(window->transfersReview(listed, false).id, window->transfersReview(listed, false).id);

    // Builds a new review on each call, so the expectations after the mark see the changed state.
    const auto library = [&] { return std::get<WorkspaceReview::Library>(window->libraryReview(listed).content); };
    // Unlike the transfers review, this one keeps the job without a revision: all three are
    // listed.
    EXPECT_EQ(library().jobs.size(), 3u);
    EXPECT_TRUE(library().marked.empty());
    window->setLibraryMarked(listed[0], true);
    ASSERT_EQ(library().jobs.size(), 1u);
    EXPECT_EQ(library().jobs[0].jobId, "a");
    EXPECT_EQ(library().marked, (std::set<std::string>{"a"}));
}

TEST_F(MainWindowTest, TheStatusLineFollowsTheModelAndShowsTheStartsNoticesUntilThen) {
    const auto* status = window->findChild<QLabel*>(QStringLiteral("status-line"));
    ASSERT_NE(status, nullptr);
    window->setFallbackStatus(QStringLiteral("The download folder is missing."));
    // The start may already have put a sentence in the model's status, and that one wins over the
    // fallback. The text is checked only when the model has nothing to say.
    if (model->state().status.empty()) {
        EXPECT_EQ(status->text().toStdString(), "The download folder is missing.");
    }

    model->openTrimSheet((harness.folder() / "gone.mp4").string(), std::nullopt);
    EXPECT_EQ(status->text().toStdString(), "The selected media file could not be found.");

    // Starts as true so that false proves the callback ran. There is no wait, so a text that is
    // not a link has to be refused before the call returns.
    bool accepted = true;
    model->enqueuePastedURL("not a link", PastedLinkChoices{}, [&](bool ok) { accepted = ok; });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(status->text(), QString::fromUtf8(SubmissionMessages::invalidLink.data()));

    PastedLinkChoices later;
    // Saving for later keeps the job from starting, so this test needs no server behind the link.
    later.downloadLater = true;
    model->enqueuePastedURL("https://media.example/clip.mp4", later);
    ASSERT_TRUE(waitUntil([&] { return status->text() == QString::fromUtf8(SubmissionMessages::savedForLater.data()); }))
        << status->text().toStdString();
    // The saved job reaches the lists the tabs show.
    ASSERT_TRUE(waitUntil([&] { return window->savedJobs().size() == 1; }));
    // A job saved for later is waiting, which puts it in the saved list and not among the admitted
    // ones.
    EXPECT_TRUE(window->admittedJobs().empty());
}

// As a user pastes: a link pasted into the link field and sent with Return,
// a clip that is downloaded at once or one the server does not have. The
// download has ended before the admission's sentence shows; the status line
// then tells how it ended.
TEST_F(MainWindowTest, ALinkPastedIntoTheFieldEndsWithItsNewsInTheStatusLine) {
    testkit::TempFolder www{"tavro-window-paste-www"};
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round)
        testkit::makeProgressiveClip(www.path() / ("clip-" + std::to_string(round) + ".mp4"), 1, "64x48");
    // Serves only the clips made above. A request for missing-1.mp4 and the like finds no file and
    // is answered with 404.
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    // A model of its own, which finds ffprobe to check the clips.
    testkit::WindowTestModel pasting{"tavro-window-paste"};
    // Has to be set before start(), which builds the model from this environment.
    pasting.environment().searchPath = {"/usr/bin"};
    AppModel& pastingModel = pasting.start();
    MainWindow pasted(pastingModel, pasting.services().settingsStore());
    pasted.resize(1200, 740);
    pasted.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pasted));
    // The model reports on its own start in the same status line. One of those sentences arriving
    // late would replace the news this test waits for.
    ASSERT_TRUE(testkit::startSaidItsSentences(pastingModel));
    auto* field = pasted.findChild<QLineEdit*>(QStringLiteral("download-link"));
    const auto* status = pasted.findChild<QLabel*>(QStringLiteral("status-line"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(status, nullptr);

    for (int round = 1; round <= kRounds; ++round) {
        // Each round sends a good link and then a bad one, so each kind of news has to replace the
        // other: clip-1, missing-1, clip-2 and so on.
        for (const bool served : {true, false}) {
            const std::string link = nginx.url((served ? "/clip-" : "/missing-") + std::to_string(round) + ".mp4");
            QGuiApplication::clipboard()->setText(QString::fromStdString(link));
            field->setFocus();
            // Emptied first, because pasting inserts at the cursor and would join the link to any
            // text left in the field.
            field->clear();
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            ASSERT_EQ(field->text().toStdString(), link);
            QTest::keyClick(field, Qt::Key_Return);
            // The window empties the field once the link is admitted, so both conditions together
            // mean that this submission is over and the next may begin.
            ASSERT_TRUE(waitUntil([&] { return !pastingModel.state().isSubmittingURL && field->text().isEmpty(); }))
                << link << ": " << pastingModel.state().status;
            ASSERT_TRUE(pastingModel.state().lastSubmittedJobId) << link;
            const std::string jobId = *pastingModel.state().lastSubmittedJobId;
            // Only shown when the wait fails before the job reaches the library; later turns of
            // the wait overwrite it with the sentence that was expected.
            std::string news = "(the download has not ended)";
            EXPECT_TRUE(waitUntil([&] {
                // Looked up anew on each turn, since the library's list changes while the download
                // runs. A failed download ends up in the library too, so the same lookup serves
                // both kinds.
                const auto index = pastingModel.state().libraryJobs.indexOf(jobId);
                if (!index) return false;
                // The name is taken from the job as it is now, so the expected sentence follows a
                // name that changes during the download.
                const std::string name = TransferNews::nameOf(pastingModel.state().libraryJobs[*index]);
                news = served ? TransferNews::finished(name) : TransferNews::failed(name, httpStatusSentence(404));
                return status->text().toStdString() == news;
            }, std::chrono::seconds(30))) << "round " << round << ", " << link << ": the status line says \""
                                          << status->text().toStdString() << "\", not \"" << news << "\"";
        }
    }
}

TEST_F(MainWindowTest, AReviewIsPresentedAndAnAcceptedOneClearsTheFieldClosesAndSwitchesTab) {
    std::vector<DownloadReviewDraft> presented;
    MainWindowSheets::ReviewSubmit submit;
    MainWindowSheets sheets;
    // The factory keeps the submit function it is handed, which lets the test press the sheet's
    // button without a real sheet. Each new request hands over a new one.
    sheets.review = [&](QWidget* parent, const DownloadReviewDraft& draft, MainWindowSheets::ReviewSubmit s) {
        presented.push_back(draft);
        submit = std::move(s);
        return namedSheet(parent, QStringLiteral("download-review"));
    };
    window->setSheets(sheets);
    window->show();

    // Without a sheet plugged in, the request is only held.
    {
        // A second window on the same model. Its request stays in its own view state, so the
        // window under test is not affected.
        MainWindow bare(*model, harness.services().settingsStore());
        bare.requestReview(DownloadReviewDraft::make("https://media.example/a.zip", std::nullopt, true));
        EXPECT_TRUE(bare.viewState().reviewingDownload.has_value());
    }

    const std::string text = "https://media.example/a.zip";
    // The field holds the same text the draft is made from. That match is what later allows an
    // accepted submission to empty the field.
    window->updateViewState([&](MainWindowState& s) { s.paste = text; });
    const auto draft = DownloadReviewDraft::make(text, text, true);
    window->requestReview(draft);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0], draft);
    QDialog* sheet = openSheet(QStringLiteral("download-review"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isModal());

    // The same draft again keeps the sheet; a refused submission changes
    // nothing.
    window->requestReview(draft);
    EXPECT_EQ(presented.size(), 1u);
    PastedLinkChoices refusedChoices;
    // Optional, so that "no answer yet" and "refused" stay apart while the test waits.
    std::optional<bool> answer;
    // This draft is not the one on show, and its ftp link is refused. The field, the open request
    // and the tab must all stay as they were.
    window->submitReview(DownloadReviewDraft::make("ftp://media.example/a.zip", text, false), refusedChoices,
                         [&](bool ok) { answer = ok; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(window->viewState().paste, text);
    EXPECT_EQ(window->viewState().reviewingDownload, draft);
    EXPECT_EQ(tab(), MainTab::downloading);

    // Accepted for later: the field that still holds the text is emptied,
    // the sheet closes and the Saved tab shows.
    answer.reset();
    PastedLinkChoices later;
    later.downloadLater = true;
    // Goes through the function the window gave to the sheet, so the draft it submits is the one
    // that was presented.
    submit(later, [&](bool ok) { answer = ok; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(window->viewState().paste, "");
    EXPECT_EQ(window->viewState().reviewingDownload, std::nullopt);
    EXPECT_EQ(tab(), MainTab::saved);
    // The request is cleared by the time the answer comes, but the dialog may close a little
    // later, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return openSheet(QStringLiteral("download-review")) == nullptr; }));

    // A field edited meanwhile is kept; accepted to download now shows
    // Downloads (the link is a closed local port: the job fails at once,
    // nothing leaves the machine).
    const std::string other = "http://127.0.0.1:9/b.zip";
    window->updateViewState([&](MainWindowState& s) { s.paste = other; });
    window->requestReview(DownloadReviewDraft::make(other, other, false));
    // Changed after the request, so the field no longer matches the draft and its text belongs to
    // the user again.
    window->updateViewState([&](MainWindowState& s) { s.paste = "edited"; });
    answer.reset();
    // The request above ran the factory once more, so this is the second draft's submit function
    // and not the first one's.
    submit(PastedLinkChoices{}, [&](bool ok) { answer = ok; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(window->viewState().paste, "edited");
    EXPECT_EQ(window->viewState().reviewingDownload, std::nullopt);
    // The tab was Saved after the previous step, so Downloads here is a real switch.
    EXPECT_EQ(tab(), MainTab::downloading);
}

TEST_F(MainWindowTest, ClosingASheetClearsItsRequestAndANewRequestReplacesTheShownSheet) {
    std::vector<std::string> shown;
    MainWindowSheets sheets;
    sheets.workspaceReview = [&](QWidget* parent, const WorkspaceReview& request) {
        shown.push_back(request.id);
        return namedSheet(parent, QStringLiteral("workspace-review"));
    };
    sheets.subscriptions = [&](QWidget* parent) { return namedSheet(parent, QStringLiteral("subscriptions")); };
    window->setSheets(sheets);
    window->show();

    window->requestWorkspaceReview(WorkspaceReview::make(WorkspaceReview::Batch{}));
    // A QPointer turns null when its dialog is destroyed, so the test can tell a deleted sheet
    // from one that is only hidden.
    QPointer<QDialog> first = openSheet(QStringLiteral("workspace-review"));
    ASSERT_NE(first, nullptr);
    // Carries an id of its own, which is how the window tells that a new sheet is wanted and not
    // the one already shown.
    const auto second = WorkspaceReview::make(WorkspaceReview::Transfers{true, {{"a", "r1"}}, true});
    window->requestWorkspaceReview(second);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], second.id);
    // The old dialog is destroyed later, from the event loop. Its closing must be over before the
    // next check, which asks whether it touched the newer request.
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    // Replacing the sheet did not clear the newer request.
    ASSERT_TRUE(window->viewState().workspaceReview.has_value());
    EXPECT_EQ(window->viewState().workspaceReview->id, second.id);

    // The user closes it: the request is cleared.
    QDialog* current = openSheet(QStringLiteral("workspace-review"));
    ASSERT_NE(current, nullptr);
    // Closes the sheet as a user would. The request is gone when reject() returns, so no wait
    // follows.
    current->reject();
    EXPECT_FALSE(window->viewState().workspaceReview.has_value());

    // Subscriptions: shown while the flag is set, the flag cleared by Escape.
    window->showSubscriptions();
    QDialog* subscriptions = openSheet(QStringLiteral("subscriptions"));
    ASSERT_NE(subscriptions, nullptr);
    QTest::keyClick(subscriptions, Qt::Key_Escape);
    EXPECT_FALSE(window->viewState().showingSubscriptions);
    // Cleared by the window: the sheet closes.
    window->showSubscriptions();
    QPointer<QDialog> again = openSheet(QStringLiteral("subscriptions"));
    ASSERT_NE(again, nullptr);
    // The opposite direction: the flag is cleared first and the sheet follows, while Escape closed
    // the sheet and the flag followed.
    window->dismissSubscriptions();
    ASSERT_TRUE(waitUntil([&] { return again.isNull(); }));
}

TEST_F(MainWindowTest, TheConfirmationAlertSaysWhatItDoesAndRunsOneBatchAtATime) {
    struct Case {
        WorkspaceConfirmation confirmation;
        std::string id;
        std::string title;
        std::string button;
    };
    // The id carries the saved flag, "cancelMarked-true" or "-false", so the two cancellations
    // stay distinct. The titles take their number from the jobs passed in: three jobs give "Cancel
    // 3 saved downloads?".
    const std::vector<Case> cases{
        {{WorkspaceConfirmation::CancelMarkedTransfers{{job("a"), job("b")}, false}},
         "cancelMarked-false", "Cancel 2 downloads?", "Cancel selected"},
        {{WorkspaceConfirmation::CancelMarkedTransfers{{job("a"), job("b"), job("c")}, true}},
         "cancelMarked-true", "Cancel 3 saved downloads?", "Cancel selected"},
        {{WorkspaceConfirmation::RemoveMarkedLibrary{{job("a")}}}, "removeMarkedLibrary",
         "Remove 1 library entries?", "Remove selected"},
        {{WorkspaceConfirmation::ClearHistory{}}, "clearHistory", "Clear Library history?", "Clear history"},
        {{WorkspaceConfirmation::ClearFailed{}}, "clearFailed", "Clear failed downloads?", "Clear failed"},
    };
    window->show();
    for (const Case& c : cases) {
        EXPECT_EQ(c.confirmation.id(), c.id);
        window->requestConfirmation(c.confirmation);
        // Fetched again for each case, since each confirmation is answered and closed before the
        // next is requested.
        QMessageBox* alert = shownAlert();
        ASSERT_NE(alert, nullptr) << c.id;
        EXPECT_EQ(alert->text().toStdString(), c.title);
        EXPECT_EQ(alert->findChild<QPushButton*>(QStringLiteral("confirmation-destructive"))->text().toStdString(),
                  c.button);
        // Cancel only closes it.
        alert->findChild<QPushButton*>(QStringLiteral("confirmation-cancel"))->click();
        EXPECT_FALSE(window->viewState().confirmation.has_value()) << c.id;
    }
    EXPECT_EQ(cases[1].confirmation.texts().message, "Incomplete transfers will stop. Downloaded files are kept.");

    // Saved downloads are cancelled one at a time, each unmarked as it ends.
    std::vector<std::string> calls;
    // Holds the completion of the cancellation now under way, so the test decides when each one
    // ends.
    std::function<void()> pending;
    MainWindowCommands commands;
    commands.cancelSavedDownload = [&](const JobSummary& j, std::function<void()> done) {
        calls.push_back("saved " + j.jobId);
        pending = std::move(done);
    };
    commands.cancelBatch = [&](const std::vector<std::string>& ids, std::function<void()> done) {
        // Each id is preceded by a space, so a and b are recorded as "batch a b".
        std::string joined;
        for (const auto& id : ids) joined += " " + id;
        calls.push_back("batch" + joined);
        // Finishes on a later turn of the event loop, as a real batch would, while clearFinished
        // below finishes inside the call.
        QTimer::singleShot(0, std::move(done));
    };
    commands.clearFinished = [&](std::function<void()> done) {
        calls.push_back("clearFinished");
        done();
    };
    window->setCommands(commands);
    const std::vector<JobSummary> marked{job("a"), job("b")};
    for (const JobSummary& j : marked) window->setTransferMarked(j, true);
    window->requestConfirmation({WorkspaceConfirmation::CancelMarkedTransfers{marked, true}});
    shownAlert()->findChild<QPushButton*>(QStringLiteral("confirmation-destructive"))
        ->click();
    EXPECT_FALSE(window->viewState().confirmation.has_value());
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    EXPECT_TRUE(window->viewState().isRunningMarkedAction);
    EXPECT_EQ(calls[0], "saved a");
    // The first cancellation has started but not ended, so both marks are still there.
    EXPECT_EQ(window->viewState().markedTransferRevisions.size(), 2u);

    // A second batch while this one runs is dropped; its marks stay.
    window->confirm({WorkspaceConfirmation::CancelMarkedTransfers{marked, false}});
    // Gives a wrongly accepted batch time to make its call, which would raise the count to two.
    QTest::qWait(20);
    EXPECT_EQ(calls.size(), 1u);

    // Ending the first cancellation starts the second, which stores a new function in pending
    // during this very call. Taking the old one out first keeps the running function from being
    // overwritten. Afterwards one mark is left and "saved b" has been called.
    std::exchange(pending, {})();
    EXPECT_EQ(window->viewState().markedTransferRevisions.size(), 1u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "saved b");
    std::exchange(pending, {})();
    EXPECT_TRUE(window->viewState().markedTransferRevisions.empty());
    // The flag may fall a little after the last mark goes, and a batch confirmed before that would
    // be dropped.
    ASSERT_TRUE(waitUntil([&] { return !window->viewState().isRunningMarkedAction; }));

    // Admitted downloads: one batch call with every id, then all unmarked.
    for (const JobSummary& j : marked) window->setTransferMarked(j, true);
    window->confirm({WorkspaceConfirmation::CancelMarkedTransfers{marked, false}});
    ASSERT_TRUE(waitUntil([&] { return window->viewState().markedTransferRevisions.empty(); }));
    EXPECT_EQ(calls.back(), "batch a b");
    // Needed for the same reason as above: the next confirmation only counts once this batch has
    // ended.
    ASSERT_TRUE(waitUntil([&] { return !window->viewState().isRunningMarkedAction; }));

    window->confirm({WorkspaceConfirmation::ClearHistory{}});
    // Checked without a wait, so clearing the history has to call its command before confirm()
    // returns.
    EXPECT_EQ(calls.back(), "clearFinished");
}

TEST_F(MainWindowTest, RemovingMarkedLibraryEntriesGoesOnPastARefusalAndRefreshesEachTime) {
    // Neither entry is in the queue's library: each is refused, and the
    // batch still unmarks it, refreshes and goes on.
    const std::vector<JobSummary> entries{job("gone-1"), job("gone-2")};
    for (const JobSummary& j : entries) ASSERT_TRUE(window->setLibraryMarked(j, true));
    // A counter that grows with each refresh, read beforehand so that the refreshes of this batch
    // can be counted.
    const std::uint64_t refreshes = model->refreshRevision();
    window->confirm({WorkspaceConfirmation::RemoveMarkedLibrary{entries}});
    // Set before confirm() returns, so a second batch cannot slip in ahead of the first entry.
    EXPECT_TRUE(window->viewState().isRunningMarkedAction);
    ASSERT_TRUE(waitUntil([&] { return !window->viewState().isRunningMarkedAction; }));
    EXPECT_TRUE(window->viewState().markedLibraryRevisions.empty());
    // Two entries mean two refreshes, for example from 5 to at least 7. More are accepted, since
    // the model can refresh for other reasons while the batch runs.
    EXPECT_GE(model->refreshRevision(), refreshes + 2);
}

TEST_F(MainWindowTest, TheLibraryLayoutAndThumbnailSizeAreKeptInTheSettingsStore) {
    UserDefaultsStore& store = harness.services().settingsStore();
    // Nothing is stored yet in this test's settings, so these are the defaults that unreadable
    // values fall back on below.
    EXPECT_EQ(window->libraryLayout(), LibraryLayout::list);
    EXPECT_EQ(window->libraryThumbnailSize(), LibraryThumbnailSize::medium);

    window->setLibraryLayout(LibraryLayout::grid);
    window->setLibraryThumbnailSize(LibraryThumbnailSize::large);
    // The store receives the capitalised text form, so renaming one of these forms would lose the
    // choice a user has already saved.
    EXPECT_EQ(store.value("libraryLayout"), DefaultsValue(std::string("Grid")));
    EXPECT_EQ(store.value("libraryThumbnailSize"), DefaultsValue(std::string("Large")));
    // Every window sees it.
    MainWindow other(*model, store);
    EXPECT_EQ(other.libraryLayout(), LibraryLayout::grid);
    EXPECT_EQ(other.libraryThumbnailSize(), LibraryThumbnailSize::large);

    // Stored forms are matched exactly.
    store.setValue("libraryLayout", std::string("grid"));
    store.setValue("libraryThumbnailSize", std::string("Huge"));
    EXPECT_EQ(window->libraryLayout(), LibraryLayout::list);
    EXPECT_EQ(window->libraryThumbnailSize(), LibraryThumbnailSize::medium);
    // A value of another type under the same key has to lead to the default as well, not to a
    // failure.
    store.setValue("libraryLayout", std::int64_t{1});
    EXPECT_EQ(window->libraryLayout(), LibraryLayout::list);
}

// Screenshots for the README; written when TAVRO_SCREENSHOT_DIR names a
// folder (scripts/screenshots runs this under Xvfb), otherwise only
// rendered.
// The window as the application shows it, with its transfer lists: a link
// saved for later is listed on the Saved page under its count of one. (A
// bare window has empty pages, which is how an earlier picture came to show
// "1 item" over an empty list.)
TEST_F(MainWindowTest, RendersInALightAndADarkPalette) {
    // Puts the transfer lists into the pages. It has to come before the search for a
    // TransferWorkspace below, which would find none otherwise.
    installTransferWorkspaces(*window);
    PastedLinkChoices later;
    later.downloadLater = true;
    std::optional<bool> accepted;
    model->enqueuePastedURL("https://media.example/talk.mp4", later, [&](bool ok) { accepted = ok; });
    ASSERT_TRUE(waitUntil([&] { return accepted.has_value(); }));
    ASSERT_TRUE(*accepted);
    model->setMainTab(MainTab::saved);
    auto* saved = window->transferContent(true)->findChild<TransferWorkspace*>();
    ASSERT_NE(saved, nullptr);
    // The list is filled from the model's state, which can arrive after the submission was
    // accepted, so the picture waits for the row.
    ASSERT_TRUE(waitUntil([&] { return saved->shownJobs().size() == 1; }));
    EXPECT_EQ(saved->shownJobs().front().state, JobSummary::State::waiting);

    const QPalette original = QApplication::palette();
    const char* folder = std::getenv("TAVRO_SCREENSHOT_DIR");
    for (const auto& [name, palette] : {std::pair{"main-window-light", testkit::lightPalette()},
                                        std::pair{"main-window-dark", testkit::darkPalette()}}) {
        QApplication::setPalette(palette);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Lets the palette change and the repaint pass through the event loop before the colours
        // are read.
        QTest::qWait(50);
        // The window follows the palette: its tint is the accent of this
        // appearance.
        EXPECT_EQ(window->palette().color(QPalette::Highlight), TavroVisualStyle::accent(palette));
        const QImage shot = window->grab().toImage();
        // grab() gives device pixels while the window's size is in logical ones: at a ratio of 2,
        // 1200 by 740 becomes 2400 by 1480.
        EXPECT_EQ(shot.size(), window->size() * shot.devicePixelRatio());
        // Samples a point just inside the right edge at half height, to judge the background of
        // the page and not the sidebar.
        const QColor corner = shot.pixelColor(shot.width() - 4, shot.height() / 2);
        // Compares two yes-or-no answers, so it checks both directions: a dark palette needs a
        // lightness under 128 and a light one needs 128 or more.
        EXPECT_EQ(appearanceOf(palette) == Appearance::dark, corner.lightness() < 128) << name;
        // An empty variable counts as not set, since it would otherwise put the pictures in the
        // root folder.
        if (folder != nullptr && folder[0] != '\0') {
            EXPECT_TRUE(shot.save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromLatin1(name) +
                                  QStringLiteral(".png")));
        }
    }
    // Gives the application its own palette back, as it outlives this test.
    QApplication::setPalette(original);
}

}  // namespace
}  // namespace tavro
