// The saved-downloads review over a real model with downloads saved for a
// local nginx: the scope must still name the rows as the window listed
// them; a start run sends one row at a time and Stop ends it between rows;
// "Continue selected" sends only the rest; copies hold each link once;
// cancelling asks first.

#include "app/sheets/saved_downloads_sheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "tests/app/sheets/job_sheet_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;
using Action = SavedDownloadBatch::Action;
using testkit::waitUntil;

// Fixture for the saved-downloads sheet, built on the shared job-sheet one. Its helpers
// dereference the model and its rows, so each test calls start() first and saves its rows before
// asking for a scope.
class SavedDownloadsSheetTest : public testkit::JobSheetTest {
protected:
    // Pairs each id with the revision its row has now, as the window would have listed it. Both
    // dereferences are unchecked: the row must already be listed and carry a revision, which is
    // why saveThree() waits before returning.
    std::map<std::string, std::string> scopeOf(const std::vector<std::string>& ids) const {
        std::map<std::string, std::string> scope;
        for (const auto& id : ids) scope[id] = *row(id)->desktopRevision;
        return scope;
    }
    // open() returns at once, so the test drives the sheet itself. The window is its parent and
    // closing deletes it, so a pointer is not to be used after close() or an accepted reject().
    SavedDownloadsSheet* open(std::map<std::string, std::string> scope, bool preselect) {
        auto* sheet = new SavedDownloadsSheet(window.get(), *model, std::move(scope), preselect);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    }
    // A missing label reads as an empty string, so a row that is not shown fails the comparison
    // instead of crashing the test.
    static std::string status(SavedDownloadsSheet* sheet, const std::string& id) {
        auto* label = sheet->findChild<QLabel*>(QStringLiteral("saved-row-status:") + QString::fromStdString(id));
        return label ? label->text().toStdString() : std::string();
    }
    // Needs a sheet that has a preview; an unknown id gives nullptr. The result points into the
    // preview's rows, so read it at once rather than keeping it across an action.
    static const SavedDownloadBatch::Row* rowOf(SavedDownloadsSheet* sheet, const std::string& id) {
        for (const auto& row : sheet->preview()->rows())
            if (row.id() == id) return &row;
        return nullptr;
    }
    // Saves s1, s2 and s3 in that order, which the move test relies on. Each body is 20,000 copies
    // of the name's digit, so s2 is all '2'. It returns void because the ASSERT macros require
    // that.
    void saveThree() {
        for (const char* name : {"s1", "s2", "s3"})
            ASSERT_EQ(model->queue()->enqueueWaiting(testkit::fileDownload(
                          name, served(std::string(name) + ".bin", std::string(20'000, name[1])),
                          std::string("Saved ") + name)),
                      std::nullopt);
        for (const char* name : {"s1", "s2", "s3"}) ASSERT_TRUE(reaches(name, State::waiting)) << rows();
    }
};

// The review holds at most 32 saved downloads: with none there is no
// selection to make, with 33 the sheet says how many it can take; either
// way no review is built.
TEST_F(SavedDownloadsSheetTest, NoSavedRowsOrMoreThanThirtyTwoGiveTheirSentenceInsteadOfAReview) {
    start();
    auto* none = open({}, false);
    EXPECT_FALSE(none->preview());
    EXPECT_EQ(none->message(),
              QStringLiteral("No saved-download selection is available. Close this review and check Saved."));
    none->close();

    // Ids already listed are skipped, so the call for 33 after the one for 32 adds just w33.
    const auto saveUpTo = [&](int count) {
        for (int i = 1; i <= count; ++i) {
            const std::string id = "w" + std::to_string(i);
            if (row(id)) continue;
            ASSERT_EQ(model->queue()->enqueueWaiting(testkit::fileDownload(id, missing(id + ".bin"), "Saved " + id)),
                      std::nullopt);
        }
        // Rows are enqueued in ascending order, so the wait is for the last id alone.
        ASSERT_TRUE(waitUntil([&] { return row("w" + std::to_string(count)).has_value(); })) << rows();
    };
    saveUpTo(32);
    // The scope names one row, yet the preview holds all 32 saved ones: the limit counts what is
    // saved, not what was marked.
    auto* full = open(scopeOf({"w1"}), false);
    ASSERT_TRUE(full->preview()) << full->message().toStdString();
    EXPECT_EQ(full->preview()->rows().size(), 32u);
    full->close();

    saveUpTo(33);
    // The same one-row scope that was accepted at 32 is refused once a 33rd download is saved.
    auto* over = open(scopeOf({"w1"}), false);
    EXPECT_FALSE(over->preview());
    EXPECT_EQ(over->message(), QStringLiteral("Manage selected saved downloads when 32 or fewer are saved. "
                                              "Individual Start and Cancel are still available."));
    over->close();
}

TEST_F(SavedDownloadsSheetTest, AStartRunStopsBetweenRowsAndContinuesWithTheRest) {
    start();
    saveThree();
    SavedDownloadsSheet* sheet = open(scopeOf({"s1", "s2", "s3"}), false);
    ASSERT_TRUE(sheet->preview()) << sheet->message().toStdString();
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("saved-counts"))->text().toStdString(), "0 selected · 0 accepted · 3 reviewed");
    EXPECT_EQ(status(sheet, "s1"), "Waiting to start.");
    EXPECT_TRUE(sheet->findChild<QLabel*>(QStringLiteral("saved-row-folder:s1")));
    EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("saved-apply"))->isEnabled());
    // The sheet was opened without preselection, so the apply button stays disabled until rows are
    // chosen here.
    sheet->selectVisible();
    EXPECT_EQ(sheet->preview()->selectedCount(), 3u);

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saved-apply")), Qt::LeftButton);
    ASSERT_TRUE(sheet->isSubmitting());
    EXPECT_EQ(sheet->message().toStdString(), "Stop waits for the current reply, then leaves unattempted items alone.");
    // Stop is pressed with no wait after the start, while the reply for s1 is still outstanding.
    // That row therefore completes, and s2 and s3 are never sent.
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saved-stop")), Qt::LeftButton);
    // Closing is refused during a submission; the sheet has to survive until the reply arrives.
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); })) << rows();
    EXPECT_EQ(sheet->message().toStdString(),
              "Stopped. Completed actions are kept. Continue handles only unattempted selected items.");
    EXPECT_EQ(sheet->preview()->acceptedCount(), 1u);
    EXPECT_EQ(status(sheet, "s1"), "Start accepted — check Downloads for progress.");
    // Unattempted rows keep their selection, and that is what the next press of the same button
    // sends.
    EXPECT_TRUE(rowOf(sheet, "s2")->selected);
    EXPECT_TRUE(rowOf(sheet, "s3")->selected);
    EXPECT_TRUE(isHeld(*stateOf("s2")));
    EXPECT_EQ(sheet->actionButtonTitle().toStdString(), "Continue selected");

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saved-apply")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); })) << rows();
    // The count runs over the whole review: one accepted before the stop plus two after it.
    EXPECT_EQ(sheet->preview()->acceptedCount(), 3u);
    EXPECT_EQ(sheet->message().toStdString(),
              "Finished. Check each outcome in Downloads, Saved or Library. Attempted items cannot replay from this "
              "review.");
    for (const char* name : {"s1", "s2", "s3"}) ASSERT_TRUE(reaches(name, State::done)) << rows();
}

TEST_F(SavedDownloadsSheetTest, AChangedScopeIsRefusedAndCopiesAndCancelsGoThroughTheReview) {
    start();
    saveThree();
    // A revision the window saw before the row changed: no review.
    auto stale = scopeOf({"s1"});
    // The id is still valid and saved; the differing revision alone is enough to refuse the
    // review.
    stale["s1"] = "an-older-revision";
    SavedDownloadsSheet* sheet = open(stale, true);
    EXPECT_FALSE(sheet->preview());
    EXPECT_EQ(sheet->message().toStdString(), "The reviewed saved links changed. Close this review and check the current selection.");
    sheet->reject();

    // Marked rows arrive selected; copying gives each link once.
    sheet = open(scopeOf({"s1", "s2"}), true);
    ASSERT_TRUE(sheet->preview());
    EXPECT_EQ(sheet->preview()->selectedCount(), 2u);
    // Changing the action drops the selection, here from two rows to none, so rows must be chosen
    // after the action, not before.
    sheet->chooseAction(Action::copyLinks);
    EXPECT_EQ(sheet->preview()->selectedCount(), 0u);
    EXPECT_FALSE(sheet->findChild<QLabel*>(QStringLiteral("saved-row-folder:s1")));
    // Reaches the two rows of the scope although s3 is saved as well, hence two links below and
    // not three.
    sheet->selectVisible();
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saved-apply")), Qt::LeftButton);
    // Copying finishes within the click, so no wait is needed before reading the outcome.
    EXPECT_EQ(sheet->message().toStdString(), "Copied 2 distinct links. Start instructions are kept.");
    EXPECT_EQ(model->state().status, "Copied saved links.");
    EXPECT_EQ(desktop->copies().back(), server->url("/files/s1.bin") + "\n" + server->url("/files/s2.bin"));
    EXPECT_EQ(status(sheet, "s1"), "Link copied.");
    sheet->reject();

    // Cancel asks first; "Keep waiting" changes nothing; confirmed, the row
    // goes to the library and its files are kept.
    sheet = open(scopeOf({"s3"}), true);
    sheet->chooseAction(Action::cancel);
    sheet->selectVisible();
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saved-apply")), Qt::LeftButton);
    // The press has only opened the question; nothing is submitted until one of its buttons is
    // clicked.
    ASSERT_NE(sheet->cancelConfirmation(), nullptr);
    EXPECT_EQ(sheet->cancelConfirmation()->text().toStdString(), "Cancel 1 saved downloads?");
    sheet->cancelConfirmation()->findChild<QPushButton*>(QStringLiteral("saved-cancel-keep"))->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->cancelConfirmation() == nullptr; }));
    EXPECT_EQ(stateOf("s3"), State::waiting);
    // Declining kept the action and the selection, so the same button asks again without choosing
    // the row anew.
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saved-apply")), Qt::LeftButton);
    ASSERT_NE(sheet->cancelConfirmation(), nullptr);
    sheet->cancelConfirmation()->findChild<QPushButton*>(QStringLiteral("saved-cancel-confirm"))->click();
    // Both conditions matter: not submitting is also true before a run begins, so the accepted
    // count shows that the cancel really took place.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting() && sheet->preview()->acceptedCount() == 1; }))
        << rows();
    EXPECT_EQ(status(sheet, "s3"), "Canceled — retained in Library.");
    EXPECT_NE(stateOf("s3"), State::waiting);
}

TEST_F(SavedDownloadsSheetTest, AMoveIsOneOperationAndASecondMoveFromTheSameReviewSendsNothing) {
    start();
    saveThree();
    SavedDownloadsSheet* sheet = open(scopeOf({"s1", "s2", "s3"}), false);
    ASSERT_TRUE(sheet->preview());
    sheet->chooseAction(Action::moveFirst);
    // Selected after the action is chosen, since choosing one clears the selection. Moving s3
    // first turns s1, s2, s3 into s3, s1, s2.
    sheet->setRowSelected("s3", true);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saved-apply")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); })) << rows();
    EXPECT_EQ(sheet->message().toStdString(),
              "Saved order updated. Start instructions are kept. Close this review to see the new order.");
    EXPECT_EQ(status(sheet, "s3"), "Saved order updated.");
    std::vector<std::string> saved;
    for (const auto& job : model->state().activeJobs) saved.push_back(job.jobId);
    EXPECT_EQ(saved, (std::vector<std::string>{"s3", "s1", "s2"}));

    // The saved order is no longer the reviewed one: nothing is sent.
    const auto revision = model->refreshRevision();
    sheet->setRowSelected("s1", true);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saved-apply")), Qt::LeftButton);
    // The refusal comes within the click, with no run started. The unchanged refresh revision
    // below backs this up from the model's side.
    EXPECT_FALSE(sheet->isSubmitting());
    EXPECT_EQ(status(sheet, "s1"), "Saved order changed. Open a new review before moving items.");
    EXPECT_EQ(model->refreshRevision(), revision);
}

}  // namespace
}  // namespace tavro
