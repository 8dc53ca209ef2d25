// The library review over real downloads from a local nginx: a failed
// download is saved again as a waiting retry and history is removed, one row
// at a time, each changing "jobs.json" as it should and leaving every file on
// disk; Stop takes effect between rows; a row that changed is never acted on.

#include "app/sheets/library_actions_sheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include "tests/app/sheets/job_sheet_fixture.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using Action = LibraryBatch::Action;
using testkit::waitUntil;

// Apart from the size limits, which use made-up items, the tests run the sheet against a live
// queue: downloads finish or fail, a review opens over the model's library rows, an action is
// chosen, rows are selected and a click starts the run. Results are read from the sheet's rows and
// labels, the model and the job file on disk. The order matters, since choosing a new action
// clears the selection and an attempted row fixes the action. Sheets delete themselves on closing,
// so a pointer is not used after that.
class LibraryActionsSheetTest : public testkit::JobSheetTest {
protected:
    LibraryActionsSheet* open(std::set<std::string> marked = {}) {
        // The review is built from the library rows as they are now, so downloads must have
        // settled before this call.
        auto* sheet = new LibraryActionsSheet(window.get(), *model, model->state().libraryJobs, std::move(marked));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    }
    static std::string status(LibraryActionsSheet* sheet, const std::string& id) {
        auto* label = sheet->findChild<QLabel*>(QStringLiteral("library-row-status:") + QString::fromStdString(id));
        // An absent label gives an empty string, so a comparison fails with a readable message
        // instead of a null access.
        return label ? label->text().toStdString() : std::string();
    }
    static const LibraryBatch::Row* rowOf(LibraryActionsSheet* sheet, const std::string& id) {
        // The pointer leads into the sheet's own rows, so callers look the row up again each time
        // instead of keeping it.
        for (const auto& row : sheet->preview()->rows())
            if (row.id() == id) return &row;
        return nullptr;
    }
    void confirmRemoval(LibraryActionsSheet* sheet) {
        // The first click only brings up the confirmation; the second starts the run, which is
        // still going when this returns.
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("library-apply")), Qt::LeftButton);
        ASSERT_NE(sheet->removalConfirmation(), nullptr);
        sheet->removalConfirmation()->findChild<QPushButton*>(QStringLiteral("library-remove-confirm"))->click();
    }
    nlohmann::json stored(const std::string& jobId) const {
        // The file is read anew on each call, so a result reflects what has been written so far. A
        // null value means the job has no entry.
        for (const auto& entry : testkit::storedJobsJson(support() / "jobs.json"))
            if (entry.at("jobId") == jobId) return entry;
        return nullptr;
    }
};

// The review holds at most 100 library items: an empty list has no
// selection to make, 101 items ask for a narrower search; either way no
// review is built.
TEST_F(LibraryActionsSheetTest, NoItemsOrMoreThanAHundredGiveTheirSentenceInsteadOfAReview) {
    start();
    // These items exist only in memory and never pass through the queue; their number is what the
    // sheet is tested on.
    const auto itemsOf = [](int count) {
        std::vector<JobSummary> jobs;
        for (int i = 0; i < count; ++i) {
            JobSummary job = JobSummary::make("item-" + std::to_string(i), "Item", State::done);
            job.desktopRevision = "r1";
            jobs.push_back(std::move(job));
        }
        return jobs;
    };
    const auto openOn = [&](int count) {
        auto* sheet = new LibraryActionsSheet(window.get(), *model, itemsOf(count), {});
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    };

    auto* none = openOn(0);
    EXPECT_FALSE(none->preview());
    EXPECT_EQ(none->message(),
              QStringLiteral("No Library selection is available. Close this review and check Library."));
    none->close();

    // 100 is the last size accepted and 101 the first refused, so both sides of the limit are
    // pinned.
    auto* full = openOn(100);
    ASSERT_TRUE(full->preview()) << full->message().toStdString();
    EXPECT_EQ(full->preview()->rows().size(), 100u);
    full->close();

    auto* over = openOn(101);
    EXPECT_FALSE(over->preview());
    EXPECT_EQ(over->message(), QStringLiteral("Narrow the Library search or filter to 100 or fewer items, then open "
                                              "this review again. Nothing was selected or changed."));
    over->close();
}

TEST_F(LibraryActionsSheetTest, SavedRetriesAndRemovedHistoryChangeTheJobFileAndKeepEveryFile) {
    start();
    const std::string bytes(30'000, 'k');
    ASSERT_EQ(model->queue()->enqueueDownload(testkit::fileDownload("kept", served("kept.bin", bytes), "Kept")),
              std::nullopt);
    ASSERT_EQ(model->queue()->enqueueDownload(testkit::fileDownload("gone", missing("gone.bin"), "Gone")), std::nullopt);
    ASSERT_TRUE(reaches("kept", State::done)) << rows();
    ASSERT_TRUE(reaches("gone", State::error)) << rows();
    // A finished file is still checked afterwards, and a row that changes under an open review can
    // no longer be selected, so the checks have to end first.
    ASSERT_TRUE(waitUntil([&] { return model->state().checkingJobIds.empty(); }));
    // Taken now because the row has left the library by the time the file is looked for.
    const fs::path keptFile = *row("kept")->path;

    LibraryActionsSheet* sheet = open();
    ASSERT_TRUE(sheet->preview());
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("library-counts"))->text().toStdString(), "0 selected · 0 completed · 2 reviewed");
    sheet->chooseAction(Action::saveRetries);
    EXPECT_EQ(status(sheet, "kept"),
              "Already saved successfully. Only items needing attention can be saved for retry.");
    EXPECT_EQ(status(sheet, "gone"), "Ready for the selected action.");
    EXPECT_EQ(sheet->actionButtonTitle().toStdString(), "Save selected retries");
    // Picks only rows the action accepts: of the two reviewed, the finished one is refused, which
    // leaves one.
    sheet->selectVisible();
    EXPECT_EQ(sheet->preview()->selectedCount(), 1u);
    // The id of the retry is known before it is sent; it is copied here to find the new entry in
    // the job file later.
    const std::string retryId = rowOf(sheet, "gone")->retryJobId;

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("library-apply")), Qt::LeftButton);
    // The click returns before the run ends, so both flags must already be up.
    EXPECT_TRUE(sheet->isSubmitting());
    EXPECT_TRUE(sheet->isBusy());
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); })) << rows();
    EXPECT_EQ(sheet->message().toStdString(), "Finished. Check each outcome. Attempted items cannot replay from this review.");
    EXPECT_EQ(status(sheet, "gone"), "Saved as Waiting — original history kept.");
    EXPECT_EQ(sheet->actionButtonTitle().toStdString(), "Continue selected");
    // The new waiting row is in the job file beside the history it came from.
    ASSERT_FALSE(stored(retryId).is_null());
    EXPECT_EQ(stored(retryId).at("state"), "waiting");
    EXPECT_EQ(stored("gone").at("state"), "error");
    EXPECT_EQ(stateOf(retryId), State::waiting);
    // Attempted items cannot be sent again from this review, and its action is fixed, so the
    // removal needs a new one.
    sheet->reject();

    // Remove both from the history after the confirmation: gone from the job
    // file, the downloaded file still on disk.
    sheet = open();
    sheet->chooseAction(Action::removeHistory);
    sheet->selectVisible();
    // Two, not three: the waiting retry saved above is not among the rows picked.
    ASSERT_EQ(sheet->preview()->selectedCount(), 2u);
    // "Keep history" changes nothing.
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("library-apply")), Qt::LeftButton);
    ASSERT_NE(sheet->removalConfirmation(), nullptr);
    EXPECT_EQ(sheet->removalConfirmation()->text().toStdString(), "Remove 2 Library entries?");
    sheet->removalConfirmation()->findChild<QPushButton*>(QStringLiteral("library-remove-keep"))->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->removalConfirmation() == nullptr; }));
    EXPECT_FALSE(sheet->isSubmitting());
    EXPECT_FALSE(stored("kept").is_null());

    confirmRemoval(sheet);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); })) << rows();
    EXPECT_EQ(sheet->preview()->acceptedCount(), 2u);
    EXPECT_EQ(status(sheet, "kept"), "History removed — all files kept.");
    EXPECT_TRUE(stored("kept").is_null());
    EXPECT_TRUE(stored("gone").is_null());
    // The retry is an entry of its own, so removing the failed download it came from leaves it in
    // place.
    EXPECT_FALSE(stored(retryId).is_null());
    EXPECT_TRUE(fs::exists(keptFile));
    EXPECT_EQ(testkit::readFile(keptFile), bytes);
}

TEST_F(LibraryActionsSheetTest, StopEndsTheRunBetweenRowsAndChangedRowsAreNeverActedOn) {
    start();
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(model->queue()->enqueueDownload(
                      testkit::fileDownload(name, served(std::string(name) + ".bin", std::string(20'000, name[0])),
                                            std::string("Item ") + name)),
                  std::nullopt);
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(reaches(name, State::done)) << rows();
    ASSERT_TRUE(waitUntil([&] { return model->state().checkingJobIds.empty(); }));

    LibraryActionsSheet* sheet = open({"a", "b", "c", "unknown"});
    // Four ids were marked, but the one that matches no row is ignored, which leaves three.
    EXPECT_EQ(sheet->preview()->selectedCount(), 3u);
    sheet->chooseAction(Action::removeHistory);
    // A new action clears the selection.
    EXPECT_EQ(sheet->preview()->selectedCount(), 0u);
    sheet->selectVisible();
    confirmRemoval(sheet);
    // Stop while the first request is out: it completes, the rest stays.
    ASSERT_TRUE(sheet->isSubmitting());
    // No wait may come between the confirmation and this click, or the run could go on to b before
    // it is told to stop.
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("library-stop")), Qt::LeftButton);
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("library-stop"))->text().toStdString(), "Stopping…");
    // A running sheet cannot be closed.
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); })) << rows();
    EXPECT_EQ(sheet->message().toStdString(),
              "Stopped. Completed actions are kept. Continue handles only unattempted selected items.");
    // The one accepted row is a; b and c were not attempted and stay selected for Continue.
    EXPECT_EQ(sheet->preview()->acceptedCount(), 1u);
    EXPECT_TRUE(stored("a").is_null());
    EXPECT_FALSE(stored("b").is_null());
    EXPECT_TRUE(rowOf(sheet, "b")->selected);
    EXPECT_TRUE(rowOf(sheet, "c")->selected);
    // The action is locked once a row was attempted.
    sheet->chooseAction(Action::copyLinks);
    EXPECT_EQ(sheet->preview()->action(), Action::removeHistory);

    // b leaves the library elsewhere: it turns unavailable and is not
    // sent; Continue asks again and removes only c.
    ASSERT_TRUE(await([&](auto done) { model->removeLibraryHistory(*row("b"), done); }));
    // The row is looked up on every poll, as the sheet changes it some time after the model has
    // removed the entry.
    ASSERT_TRUE(waitUntil([&] { return !rowOf(sheet, "b")->canSelect(); }));
    EXPECT_EQ(status(sheet, "b"), "This item changed. Open a new Library review before acting on it.");
    EXPECT_EQ(sheet->actionButtonTitle().toStdString(), "Continue selected");
    confirmRemoval(sheet);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); })) << rows();
    // One from the first run and c from this one; b was removed through the model, not by this
    // review, and does not count as accepted.
    EXPECT_EQ(sheet->preview()->acceptedCount(), 2u);
    EXPECT_TRUE(stored("c").is_null());
    EXPECT_EQ(sheet->message().toStdString(), "Finished. Check each outcome. Attempted items cannot replay from this review.");
}

}  // namespace
}  // namespace tavro
