// The Library tab over a real central model whose library is restored from
// a job file: the grouped list and its rows' buttons, the grid of cards and
// its thumbnail sizes, the search, kind and order, the empty states, the
// marks with the marked-items bar and the review button, and what Play,
// Reveal and "Remove selected" do with the files and the status line.

#include "app/window/library_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/style/tavro_visual_style.h"
#include "app/window/job_thumb.h"
#include "app/window/job_tool_button.h"
#include "app/window/lazy_item_area.h"
#include "app/window/library_card.h"
#include "app/window/library_group_header.h"
#include "app/window/library_presentation.h"
#include "app/window/library_row.h"
#include "app/window/workspace_title.h"
#include "tests/app/window/library_view_support.h"
#include "tests/app/window/thumbnail_fixtures.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::waitUntil;

// Starts every test from the same seven rows, which between them cover a verified, an unchecked
// and a failed video, missing subtitles, a failed download, a finished entry without a path and a
// file that is not media. The helpers look widgets up by job id, because the list and the grid
// build their items lazily and may rebuild them after a change.
class LibraryViewTest : public ::testing::Test {
protected:
    // The order matters: the files and the job file must exist before the harness starts, since
    // the queue reads its rows at start-up. The window is then shown, because the tests check
    // visibility and send real clicks and keys.
    void SetUp() override {
        fs::create_directories(harness.media());
        // The content is filler and not real media. What these tests need is that the path exists,
        // so a video's verified flag and message are set by hand below.
        const auto file = [&](const std::string& name) {
            testkit::writeFile(harness.media() / name, std::string(2048, 'm'));
            return (harness.media() / name).string();
        };
        // Leaves the check result, the message and the thumbnail unset, so a row made by this
        // alone counts as unchecked. The recorded size equals the 2048 bytes that file() writes.
        const auto video = [&](const std::string& id, const std::string& title, const std::string& page) {
            JobSummary job = JobSummary::make(id, title, State::done);
            job.pageURL = page;
            job.sourceURL = page;
            job.path = file(id + ".mp4");
            job.fileBytes = 2048;
            return job;
        };
        // The only row with a thumbnail, which is why the grid test can expect exactly one cached
        // picture.
        JobSummary yt10 = video("yt10", "Clip 10", "https://www.youtube.com/watch?v=10");
        yt10.verified = true;
        yt10.durationSeconds = 2.0;
        yt10.thumbnailPath =
            testkit::writeImage(harness.media() / "yt10.png", testkit::twoColourImage(320, 180), "png").string();
        JobSummary yt2 = video("yt2", "Clip 2", "https://www.youtube.com/watch?v=2");
        JobSummary bad = video("bad", "Broken clip", "https://vimeo.com/1");
        bad.verified = false;
        bad.message = "The media tool found no duration.";
        // Its check result stays unset. The start of the message is what marks the subtitles as
        // missing and turns the retry into a subtitle retry.
        JobSummary subs = video("subs", "Talk with subtitles", "https://vimeo.com/2");
        subs.message = "Subtitles unavailable: none were offered";
        // The partial file really exists and its path is kept, so this failed row can still be
        // revealed although it cannot be played.
        JobSummary err = JobSummary::make("err", "Failed archive", State::error, std::nullopt, JobCategory::file);
        err.sourceURL = "https://files.example/archive.zip";
        err.path = file("archive.zip.part");
        err.message = "The server closed the connection.";
        // Finished but without a path: there is nothing to play, reveal or retry, and the badge
        // still asks for attention.
        JobSummary ghost = JobSummary::make("ghost", "Ghost file", State::done, std::nullopt, JobCategory::file);
        ghost.sourceURL = "https://files.example/ghost.bin";
        JobSummary script = JobSummary::make("script", "Installer", State::done, std::nullopt, JobCategory::file);
        script.sourceURL = "https://files.example/setup.sh";
        script.path = file("setup.sh");
        // The order counts: the search test expects yt10, yt2 and bad in this sequence before any
        // other order is chosen.
        jobs = {yt10, yt2, bad, subs, err, ghost, script};
        harness.writeLibrary(jobs);
        harness.start();
        harness.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(harness.window.get()));
        // The view's counts and groups are only meaningful once the model lists all seven restored
        // rows.
        ASSERT_TRUE(waitUntil([&] { return harness.model().state().libraryJobs.size() == jobs.size(); }))
            << harness.model().state().libraryJobs.size();
    }

    LibraryView& view() { return *harness.view; }
    MainWindow& window() { return *harness.window; }
    // Reads the model and not the view, so filters do not hide a row. It returns a copy, or
    // nothing once the row is gone, which lets a wait poll for a removal.
    std::optional<JobSummary> modelRow(const std::string& id) {
        for (const JobSummary& job : harness.model().state().libraryJobs)
            if (job.jobId == id) return job;
        return std::nullopt;
    }
    std::vector<std::string> shownIds() {
        std::vector<std::string> ids;
        for (const JobSummary& job : view().shownJobs()) ids.push_back(job.jobId);
        return ids;
    }
    // Keys cover the items that are laid out, in order. In the list, "g:" starts a source header
    // and "j:" a job's row; in the grid the key is the bare job id.
    std::vector<std::string> itemKeys(LazyItemArea* area) {
        std::vector<std::string> keys;
        for (const QString& key : area->keys()) keys.push_back(key.toStdString());
        return keys;
    }
    // A row has a key only while its group is open, so tests that use row() or mark() in the list
    // call this first. It opens the groups of the jobs shown at that moment and closes none.
    void expandAll() {
        window().updateViewState([&](MainWindowState& s) {
            for (const auto& group : Completeness::groupedLibrary(view().shownJobs())) s.expandedLibraryGroups.insert(group.id);
        });
    }
    // Scrolls to the row first, because the area has no widget for an item that is far out of
    // view. The result is null when the key is unknown or belongs to another kind of item.
    LibraryRow* row(const std::string& id) {
        view().listArea()->ensureItemVisible(QString::fromStdString("j:" + id));
        return dynamic_cast<LibraryRow*>(view().listArea()->widgetFor(QString::fromStdString("j:" + id)));
    }
    LibraryCard* card(const std::string& id) {
        view().gridArea()->ensureItemVisible(QString::fromStdString(id));
        return dynamic_cast<LibraryCard*>(view().gridArea()->widgetFor(QString::fromStdString(id)));
    }
    // Clicks the checkbox of whichever layout is showing, so it toggles: a second call for the
    // same job takes the mark away again.
    void mark(const std::string& id) {
        QWidget* owner = window().libraryLayout() == LibraryLayout::grid ? static_cast<QWidget*>(card(id))
                                                                          : static_cast<QWidget*>(row(id));
        ASSERT_NE(owner, nullptr) << id;
        auto* box = owner->findChild<QCheckBox*>(QString::fromStdString("library-mark-" + id));
        ASSERT_NE(box, nullptr) << id;
        box->click();
    }

    testkit::LibraryViewHarness harness{"tavro-library-view"};
    // The rows as they were written, kept for expected counts. It does not follow later changes of
    // the model, so a test that removes an entry subtracts it itself.
    std::vector<JobSummary> jobs;
};

TEST_F(LibraryViewTest, TheListShowsCollapsedSourceGroupsThatOpenIntoRowsWithTheButtonsEachStateOffers) {
    EXPECT_EQ(view().content()->currentWidget(), view().listArea());
    EXPECT_EQ(view().title()->countLabel()->text().toStdString(), "7 items");
    // The expected headers come from the same grouping the view uses, so the test fixes how groups
    // are displayed without repeating their ids or their order.
    const auto groups = Completeness::groupedLibrary(view().shownJobs());
    ASSERT_GE(groups.size(), 3u);
    std::vector<std::string> headers;
    for (const auto& group : groups) headers.push_back("g:" + group.id);
    EXPECT_EQ(itemKeys(view().listArea()), headers);

    // A header opens its group right below itself, indented, and closes it.
    auto* header = dynamic_cast<LibraryGroupHeader*>(view().listArea()->widgetFor(QString::fromStdString(headers[0])));
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->isExpanded());
    EXPECT_EQ(header->accessibleDescription().toStdString(), "Expand");
    header->click();
    // With the first group open, the keys are its header, then its rows in the group's own order,
    // then the other headers, which stay closed.
    std::vector<std::string> expected{headers[0]};
    for (const JobSummary& job : groups[0].jobs) expected.push_back("j:" + job.jobId);
    for (std::size_t i = 1; i < headers.size(); ++i) expected.push_back(headers[i]);
    EXPECT_EQ(itemKeys(view().listArea()), expected);
    // The header is looked up again because opening a group lays the list out anew, and the
    // earlier pointer may no longer be the widget on screen.
    auto* reopened = dynamic_cast<LibraryGroupHeader*>(view().listArea()->widgetFor(QString::fromStdString(headers[0])));
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->isExpanded());
    reopened->click();
    EXPECT_EQ(itemKeys(view().listArea()), headers);

    expandAll();
    // A null label or badge means that it is not compared for that row, not that the row has none.
    struct Buttons {
        const char* id;
        std::vector<std::string> tools;
        const char* retryLabel;
        const char* badge;
    };
    // The tool lists are compared whole and in order, so an extra or misplaced button fails as
    // well as an absent one. The rows yt2 and bad differ only in their check: unchecked keeps
    // Play, failed swaps it for Redownload and Remove.
    const std::vector<Buttons> table{
        {"yt10", {"library-play", "library-reveal", "library-properties"}, nullptr, "checkmark.seal.fill"},
        {"yt2", {"library-play", "library-reveal", "library-properties"}, nullptr, "questionmark.circle"},
        {"bad",
         {"library-redownload", "library-remove", "library-reveal", "library-properties"},
         "Redownload",
         "exclamationmark.triangle.fill"},
        {"subs",
         {"library-redownload", "library-remove", "library-play", "library-reveal", "library-properties"},
         "Retry subtitles",
         nullptr},
        {"err",
         {"library-redownload", "library-remove", "library-reveal", "library-properties"},
         "Redownload",
         "exclamationmark.triangle.fill"},
        {"ghost", {"library-properties"}, nullptr, "exclamationmark.triangle.fill"},
    };
    for (const Buttons& expectation : table) {
        LibraryRow* shown = row(expectation.id);
        ASSERT_NE(shown, nullptr) << expectation.id;
        std::vector<std::string> tools;
        for (QToolButton* tool : shown->findChildren<QToolButton*>()) tools.push_back(tool->objectName().toStdString());
        EXPECT_EQ(tools, expectation.tools) << expectation.id;
        if (expectation.retryLabel) {
            EXPECT_EQ(shown->findChild<QToolButton*>(QStringLiteral("library-redownload"))->toolTip().toStdString(),
                      expectation.retryLabel);
        }
        if (expectation.badge) {
            // The label carries its symbol's name as a property, so the test can compare names
            // instead of pixels.
            EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("file-check-badge"))->property("systemImage").toString().toStdString(),
                      expectation.badge)
                << expectation.id;
        }
    }
    // The subtitle warning shows only where subtitles are missing; a failed
    // check turns the status line to the warning colour.
    EXPECT_NE(row("subs")->findChild<QLabel*>(QStringLiteral("library-row-warning")), nullptr);
    EXPECT_EQ(row("yt10")->findChild<QLabel*>(QStringLiteral("library-row-warning")), nullptr);
    // The expected colours are derived from the row's own palette, so the comparison holds in a
    // light and in a dark theme.
    const QPalette palette = row("bad")->palette();
    EXPECT_EQ(row("bad")->findChild<QLabel*>(QStringLiteral("library-row-status"))->palette().color(QPalette::WindowText),
              TavroVisualStyle::warning(palette));
    EXPECT_EQ(row("yt2")->findChild<QLabel*>(QStringLiteral("library-row-status"))->palette().color(QPalette::WindowText),
              TavroVisualStyle::secondaryText(palette));

    // A double click anywhere on a row opens its properties; the context
    // menu is the job menu.
    LibraryRow* target = row("yt2");
    // The point is two pixels below the top edge at half the width, so the row has to react near
    // its border too.
    QTest::mouseDClick(target, Qt::LeftButton, {}, QPoint(target->width() / 2, 2));
    ASSERT_TRUE(harness.model().state().inspecting.has_value());
    EXPECT_EQ(harness.model().state().inspecting->jobId, "yt2");
    harness.model().setInspecting(std::nullopt);
    // sendEvent returns after the row has handled the event, so the recorded job can be checked at
    // once.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(target, &menuEvent);
    EXPECT_EQ(harness.menuJobs, std::vector<std::string>{"yt2"});
    // An open popup grabs the mouse and keyboard, so it is closed before anything else needs them.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

TEST_F(LibraryViewTest, SearchKindAndOrderNarrowTheItemsAndResetBringsThemBack) {
    expandAll();
    // The mark is set first so that the typing below has something to clear. yt10 still matches
    // the search, so its mark cannot vanish merely because the row was filtered out.
    mark("yt10");
    ASSERT_EQ(view().markedJobs().size(), 1u);

    // Spaces around and capitals do not matter; typing clears the marks.
    QTest::keyClicks(view().searchField(), QStringLiteral("  CLIP "));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"yt10", "yt2", "bad"}));
    EXPECT_TRUE(view().markedJobs().empty());
    // The stored marks are checked too, since an empty markedJobs alone could mean that they were
    // only hidden.
    EXPECT_TRUE(window().viewState().markedLibraryRevisions.empty());
    EXPECT_EQ(view().title()->countLabel()->text().toStdString(), "3 items");

    // The file path and the source link are searched too.
    view().searchField()->clear();
    QTest::keyClicks(view().searchField(), QStringLiteral("setup.sh"));
    EXPECT_EQ(shownIds(), std::vector<std::string>{"script"});
    view().searchField()->selectAll();
    // The ghost entry has no path, so this match can come only from its source link. The selection
    // made before is replaced by the first key.
    QTest::keyClicks(view().searchField(), QStringLiteral("files.example/ghost"));
    EXPECT_EQ(shownIds(), std::vector<std::string>{"ghost"});

    // Nothing matches: the empty state offers the reset, which keeps the
    // order.
    window().updateViewState([](MainWindowState& s) { s.libraryOrder = LibraryOrder::titleAscending; });
    view().searchField()->selectAll();
    QTest::keyClicks(view().searchField(), QStringLiteral("nothing like this"));
    EXPECT_EQ(view().content()->currentWidget(), view().noMatchState());
    EXPECT_EQ(view().title()->countLabel()->text().toStdString(), "0 items");
    EXPECT_FALSE(view().reviewButton()->isEnabled());
    view().noMatchState()->findChild<QPushButton*>(QStringLiteral("library-reset-filters"))->click();
    EXPECT_EQ(view().shownJobs().size(), jobs.size());
    EXPECT_TRUE(view().searchField()->text().isEmpty());
    EXPECT_EQ(window().viewState().libraryOrder, LibraryOrder::titleAscending);
    EXPECT_EQ(view().orderPicker()->currentText().toStdString(), "Title A\u2013Z");

    // Title order compares the numbers in titles by value.
    const auto ids = shownIds();
    EXPECT_LT(std::find(ids.begin(), ids.end(), "yt2"), std::find(ids.begin(), ids.end(), "yt10"));

    // Needs attention: a failed check, a failure, missing subtitles and a
    // finished file without its path (its badge asks for attention); not a
    // file that was never checked.
    view().kindPicker()->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
    // test emits it itself. The ids are sorted before comparing because this check is about which
    // rows remain, not their order.
    emit view().kindPicker()->activated(3);
    EXPECT_EQ(window().viewState().libraryKind, LibraryKind::attention);
    auto attention = shownIds();
    std::sort(attention.begin(), attention.end());
    EXPECT_EQ(attention, (std::vector<std::string>{"bad", "err", "ghost", "subs"}));
    // Only the three rows made with the file category remain, whatever their state. The new kind
    // replaces the previous one and does not narrow it further.
    emit view().kindPicker()->activated(2);
    attention = shownIds();
    std::sort(attention.begin(), attention.end());
    EXPECT_EQ(attention, (std::vector<std::string>{"err", "ghost", "script"}));

    // Without categories there is no category picker.
    EXPECT_FALSE(view().categoryPicker()->isVisible());
}

TEST_F(LibraryViewTest, MarksDriveTheMarkedItemsBarAndTheReviewButton) {
    EXPECT_FALSE(view().markedBar()->isVisible());
    EXPECT_EQ(view().reviewButton()->text().toStdString(), "Library actions\u2026");
    // With nothing marked, the review covers all the shown jobs and its marked set is empty. Once
    // there are marks, the request further down carries only those jobs.
    view().reviewButton()->click();
    ASSERT_TRUE(window().viewState().workspaceReview.has_value());
    {
        const auto& request = std::get<WorkspaceReview::Library>(window().viewState().workspaceReview->content);
        EXPECT_EQ(request.jobs.size(), jobs.size());
        EXPECT_TRUE(request.marked.empty());
    }
    // Dismissed so that the next click has to put up a request of its own.
    window().dismissWorkspaceReview();

    expandAll();
    mark("yt10");
    EXPECT_TRUE(view().markedBar()->isVisible());
    EXPECT_EQ(view().markedCount()->text().toStdString(), "1 marked:");
    EXPECT_TRUE(view().revealButton()->isEnabled());
    EXPECT_FALSE(view().redownloadButton()->isEnabled());  // a verified file needs no retry
    EXPECT_TRUE(view().removeButton()->isEnabled());
    EXPECT_EQ(view().reviewButton()->text().toStdString(), "Review 1 marked\u2026");
    EXPECT_EQ(view().reviewButton()->toolTip().toStdString(), "Review only the marked items.");
    // One retryable job among the marked ones is enough to enable Redownload; the verified yt10
    // beside it does not block it.
    mark("bad");
    EXPECT_EQ(view().markedCount()->text().toStdString(), "2 marked:");
    EXPECT_TRUE(view().redownloadButton()->isEnabled());

    view().reviewButton()->click();
    {
        const auto& request = std::get<WorkspaceReview::Library>(window().viewState().workspaceReview->content);
        ASSERT_EQ(request.jobs.size(), 2u);
        EXPECT_EQ(request.marked, (std::set<std::string>{"yt10", "bad"}));
    }
    window().dismissWorkspaceReview();

    // The order and the layout keep the marks; the grid shows them on the
    // cards.
    emit view().orderPicker()->activated(2);
    view().layoutButton()->click();
    EXPECT_EQ(view().markedJobs().size(), 2u);
    ASSERT_NE(card("yt10"), nullptr);
    EXPECT_TRUE(card("yt10")->isMarked());
    EXPECT_FALSE(card("yt2")->isMarked());

    // Unchecking one removes only its mark.
    mark("bad");
    EXPECT_EQ(view().markedCount()->text().toStdString(), "1 marked:");

    // Remove asks the window's confirmation with the marked items.
    view().removeButton()->click();
    ASSERT_TRUE(window().viewState().confirmation.has_value());
    // get_if gives null when another kind of confirmation is pending, so the check fails cleanly
    // instead of throwing. The request holds the jobs themselves and not just their ids, which
    // lets the queue compare them with its current rows.
    const auto* removal =
        std::get_if<WorkspaceConfirmation::RemoveMarkedLibrary>(&window().viewState().confirmation->request);
    ASSERT_NE(removal, nullptr);
    ASSERT_EQ(removal->jobs.size(), 1u);
    EXPECT_EQ(removal->jobs[0].jobId, "yt10");
    window().dismissConfirmation();

    // A job without a revision cannot be marked.
    JobSummary unrevised = *modelRow("yt2");
    unrevised.desktopRevision.reset();
    EXPECT_FALSE(window().setLibraryMarked(unrevised, true));
}

TEST_F(LibraryViewTest, RevealSelectsTheMarkedFilesThatRemainAndSaysWhenNoneDoes) {
    expandAll();
    mark("yt10");
    mark("yt2");
    mark("ghost");  // no file at all
    // The file disappears after its row was marked and without the model being told, so Reveal has
    // to look at the disk when it is clicked.
    fs::remove(harness.media() / "yt2.mp4");
    const std::string statusBefore = harness.model().state().status;
    view().revealButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !harness.desktop().revealedFiles().empty(); }));
    // Leaves time for a further reveal or a late status message to arrive before the exact
    // comparison.
    QTest::qWait(100);
    EXPECT_EQ(harness.desktop().revealedFiles(), std::vector<fs::path>{harness.media() / "yt10.mp4"});
    EXPECT_EQ(harness.model().state().status, statusBefore);

    fs::remove(harness.media() / "yt10.mp4");
    // None of the three marks has a file now. The refusal is written during the click, so no wait
    // is needed, and the count of 1 is the earlier reveal still on record.
    view().revealButton()->click();
    EXPECT_EQ(harness.model().state().status, "No selected library item has a retained local file to reveal.");
    EXPECT_EQ(harness.desktop().revealedFiles().size(), 1u);
    // Reveal clears no marks.
    EXPECT_EQ(view().markedJobs().size(), 3u);
}

TEST_F(LibraryViewTest, PlayShowsMediaInTheAppPlayerAndOnlyRevealsAnyOtherFile) {
    expandAll();
    // A finished script has a Play button because it has a path, but its name is not a playable
    // one, so the click shows it in its folder and never runs it.
    row("script")->findChild<QToolButton*>(QStringLiteral("library-play"))->click();
    ASSERT_TRUE(waitUntil([&] { return !harness.desktop().revealedFiles().empty(); }));
    EXPECT_EQ(harness.desktop().revealedFiles(), std::vector<fs::path>{harness.media() / "setup.sh"});
    EXPECT_FALSE(harness.model().state().playing.has_value());

    row("yt10")->findChild<QToolButton*>(QStringLiteral("library-play"))->click();
    ASSERT_TRUE(harness.model().state().playing.has_value());
    EXPECT_EQ(harness.model().state().playing->path, (harness.media() / "yt10.mp4").string());
    EXPECT_EQ(harness.model().state().playing->title, "Clip 10");
    QTest::qWait(100);
    // The desktop records each call as text, and rfind with position 0 gives 0 only when the text
    // starts with "open ". The short wait before lets a late call show up.
    for (const std::string& call : harness.desktop().calls()) EXPECT_NE(call.rfind("open ", 0), 0u) << call;

    row("yt2")->findChild<QToolButton*>(QStringLiteral("library-properties"))->click();
    ASSERT_TRUE(harness.model().state().inspecting.has_value());
    EXPECT_EQ(harness.model().state().inspecting->jobId, "yt2");
}

TEST_F(LibraryViewTest, TheGridLaysOutCardsByThumbnailSizeAndLoadsTheirPicturesOnce) {
    view().layoutButton()->click();
    EXPECT_EQ(window().libraryLayout(), LibraryLayout::grid);
    EXPECT_EQ(view().content()->currentWidget(), view().gridArea());
    EXPECT_TRUE(view().thumbnailSizePicker()->isVisible());
    EXPECT_EQ(view().layoutButton()->text().toStdString(), "Show list");
    EXPECT_EQ(view().orderPicker()->toolTip().toStdString(), "Order of Library cards");

    // The expected geometry is computed from the area's real viewport width, so the test does not
    // depend on the window frame or the style's scroll bar.
    const int width = view().gridArea()->viewportWidth();
    const auto geometry = LibraryGridGeometry::of(width, LibraryThumbnailSize::medium);
    LibraryCard* first = card("yt10");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), geometry.cardWidth);
    EXPECT_EQ(first->thumbnail()->height(), 92);
    EXPECT_EQ(first->thumbnail()->width(), cardThumbnailWidth(geometry.cardWidth));
    EXPECT_EQ(first->thumbnail()->maxPixelSize(), 448);
    EXPECT_EQ(first->accessibleName().toStdString(), "Clip 10");
    EXPECT_EQ(first->menuButton()->accessibleName().toStdString(), "Actions for Clip 10");
    // The picture is loaded after the card appears, so the wait looks the card up on each pass and
    // does not hold on to one pointer.
    ASSERT_TRUE(waitUntil([&] { return card("yt10") && card("yt10")->thumbnail()->hasImage(); }));
    // Cards of one grid row line up.
    ASSERT_NE(card("yt2"), nullptr);
    // yt2 has no picture, yet its card must start at the same height and be just as tall as its
    // neighbour's.
    EXPECT_EQ(card("yt2")->y(), card("yt10")->y());
    EXPECT_EQ(card("yt2")->height(), card("yt10")->height());

    // Buttons in the card's order, the job menu last; no Remove or
    // Properties on a card.
    std::vector<std::string> tools;
    // A card puts Reveal before Redownload, the reverse of a list row.
    for (QToolButton* tool : card("err")->findChildren<QToolButton*>()) tools.push_back(tool->objectName().toStdString());
    EXPECT_EQ(tools, (std::vector<std::string>{"library-reveal", "library-redownload", "library-card-menu"}));

    // A larger size makes the thumbnails higher, decoded at the same size.
    emit view().thumbnailSizePicker()->activated(2);
    EXPECT_EQ(window().libraryThumbnailSize(), LibraryThumbnailSize::large);
    // Nothing is waited for after the change of size: the decoding limit is the same for every
    // size, so the cached picture fits at once. A cache entry per size would make the count 2.
    EXPECT_EQ(card("yt10")->thumbnail()->height(), 116);
    EXPECT_TRUE(card("yt10")->thumbnail()->hasImage());  // from the cache, at once
    EXPECT_EQ(window().thumbnails().count(), 1);

    // The menu button opens the job menu.
    card("yt2")->menuButton()->click();
    // Checked right after the click, so the menu must open without blocking in an event loop of
    // its own.
    EXPECT_EQ(harness.menuJobs, std::vector<std::string>{"yt2"});
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();

    view().layoutButton()->click();
    EXPECT_EQ(window().libraryLayout(), LibraryLayout::list);
    EXPECT_FALSE(view().thumbnailSizePicker()->isVisible());
}

TEST_F(LibraryViewTest, RemoveSelectedSaysHowManyEntriesStayedAndWhy) {
    expandAll();
    mark("yt10");
    mark("yt2");
    // The queue changed yt2's row since it was marked: the queue refuses it,
    // the batch goes on, and the status line says so.
    std::vector<JobSummary> carried = view().markedJobs();
    ASSERT_EQ(carried.size(), 2u);
    carried[1].title = "Clip 2 (as it was)";
    // The altered request goes straight to confirm, because the Remove button would build a fresh
    // one from the current rows.
    window().confirm({WorkspaceConfirmation::RemoveMarkedLibrary{carried}});
    // This relies on the flag being up by the time confirm returns; otherwise the wait would end
    // before the batch had begun.
    ASSERT_TRUE(waitUntil([&] { return !window().viewState().isRunningMarkedAction; }));
    EXPECT_FALSE(modelRow("yt10").has_value());
    EXPECT_TRUE(modelRow("yt2").has_value());
    const std::string status = harness.model().state().status;
    // Two entries were asked for, one went and one was refused. Only this sentence is looked for,
    // so the status may also give the reason. All marks are cleared afterwards, including that of
    // the entry that stayed.
    EXPECT_NE(status.find("1 download was not removed."), std::string::npos) << status;
    EXPECT_TRUE(window().viewState().markedLibraryRevisions.empty());
    // The file stays on disk.
    EXPECT_TRUE(fs::exists(harness.media() / "yt10.mp4"));
}

TEST_F(LibraryViewTest, BothRecheckButtonsWaitForARecheckWhoseSentenceStaysShown) {
    EXPECT_FALSE(view().feedbackLine()->isVisible());
    view().recheckFilesButton()->click();
    // No events are processed between the click and these checks, so the buttons and the line have
    // to change within the click itself.
    EXPECT_FALSE(view().recheckFilesButton()->isEnabled());
    EXPECT_FALSE(view().recheckFolderButton()->isEnabled());
    EXPECT_TRUE(view().feedbackLine()->isVisible());
    EXPECT_EQ(view().feedbackLine()->text().toStdString(), "Checking saved files\u2026");
    ASSERT_TRUE(waitUntil([&] { return view().recheckFilesButton()->isEnabled(); }));
    EXPECT_TRUE(view().recheckFolderButton()->isEnabled());
    // The wording of the result is left open. It only has to replace the progress sentence, and it
    // is kept to compare with below.
    const QString summary = view().feedbackLine()->text();
    EXPECT_FALSE(summary.isEmpty());
    EXPECT_NE(summary.toStdString(), "Checking saved files\u2026");

    // A cancelled folder choice changes nothing.
    harness.desktop().chosen.reset();
    view().recheckFolderButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view().recheckFolderButton()->isEnabled(); }));
    EXPECT_EQ(view().feedbackLine()->text(), summary);
    EXPECT_EQ(view().shownJobs().size(), jobs.size());
}

TEST_F(LibraryViewTest, AChangeOfTheDownloadsLeavesTheLibrarysListAndItsRowsAlone) {
    expandAll();
    LibraryRow* shown = row("yt10");
    ASSERT_NE(shown, nullptr);
    // Kept as a snapshot: sameRows later compares the model's current list with it, and the last
    // check shows that a change of the model leaves it untouched.
    const ModelJobList library = harness.model().state().libraryJobs;

    // A saved link admitted and listed: the unfinished jobs change, the
    // library's rows do not.
    CaptureJob saved;
    saved.jobId = "later";
    saved.kind = MediaKind::file;
    saved.pageTitle = "Later";
    saved.source.url = "http://127.0.0.1:9/later.bin";
    saved.selection = Selection{};
    ASSERT_EQ(harness.model().queue()->enqueueWaiting(saved), std::nullopt);
    // The callback writes to this local, so the test waits for it before going on. Only after the
    // refresh does the unchanged library below prove anything.
    bool refreshed = false;
    harness.model().refresh([&] { refreshed = true; });
    ASSERT_TRUE(waitUntil([&] { return refreshed; }));
    ASSERT_EQ(harness.model().state().activeJobs.size(), 1u);

    EXPECT_TRUE(harness.model().state().libraryJobs.sameRows(library)) << "an unchanged library was published again";
    // Compares the two addresses only and never reads through the old pointer, which would dangle
    // if the row had been made again.
    EXPECT_EQ(view().listArea()->widgetFor(QStringLiteral("j:yt10")), shown) << "the library's rows were made again";

    // A change of the library itself lays the list out again.
    std::optional<std::string> removed;
    harness.model().removeLibraryHistoryReporting(*modelRow("ghost"), [&](std::optional<std::string> refusal) {
        removed = refusal.value_or("");
    });
    ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }));
    // A second wait, because the answer and the published list need not arrive together.
    ASSERT_TRUE(waitUntil([&] { return !modelRow("ghost"); }));
    EXPECT_FALSE(harness.model().state().libraryJobs.sameRows(library));
    EXPECT_EQ(view().shownCount(), jobs.size() - 1);
    EXPECT_EQ(library.size(), jobs.size()) << "the list held before the change stays whole";
}

// Uses its own harness instead of the fixture, which would write seven rows. No job file is
// written, and the window is never shown, so the current page is checked rather than visibility.
TEST(LibraryViewEmptyTest, AnEmptyLibrarySaysNothingIsSavedWhateverTheFilters) {
    testkit::LibraryViewHarness harness("tavro-library-empty");
    harness.start();
    LibraryView& view = *harness.view;
    EXPECT_EQ(view.content()->currentWidget(), view.emptyState());
    EXPECT_EQ(view.title()->countLabel()->text().toStdString(), "0 items");
    EXPECT_FALSE(view.reviewButton()->isEnabled());
    // The filters are set in the state without typing. Even so the page must not become the one
    // for no matches, whose reset could bring nothing back, and the search field has to pick up
    // the query from the state.
    harness.window->updateViewState([](MainWindowState& s) {
        s.query = "anything";
        s.libraryKind = LibraryKind::attention;
    });
    EXPECT_EQ(view.content()->currentWidget(), view.emptyState());
    EXPECT_EQ(view.searchField()->text().toStdString(), "anything");
}

}  // namespace
}  // namespace tavro
