// Work of a sheet runs off the GUI thread and comes back on it; a sheet
// that closed or was deleted meanwhile is never touched, while the caller
// still records the outcome.

#include "app/sheets/gui_continuation.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>
#include <optional>

#include "core/model/engine_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Each test hands the continuation a sheet, the work, a recorder and an apply step, then turns the
// event loop until the recorder has filled the shared optional. The semaphore holds work back, so
// a sheet can be closed or deleted before a result exists. The pool is declared before the
// continuation, which is built from it.
class GuiContinuationTest : public ::testing::Test {
protected:
    QThreadPool pool;
    GuiContinuation continuation{pool};
    QSemaphore release;
    std::optional<WorkOutcome<int>> recorded;

    ~GuiContinuationTest() override {
        // Work may still be blocked if a test ended early, and the wait below would then hang. It
        // has to finish here, while the pool's work can still use the fixture's members.
        release.release(8);
        pool.waitForDone();
    }

    // Work that waits until the test lets it finish.
    std::function<int()> heldWork(int value) {
        return [this, value] {
            release.acquire();
            return value;
        };
    }
    GuiContinuation::Record<int> record() {
        return [this](const WorkOutcome<int>& outcome) { recorded = outcome; };
    }
    bool waitForRecord() {
        // Processes events while it waits, so a result sent back to this thread can arrive. Gives
        // false after ten seconds, so callers assert it before reading the optional.
        return QTest::qWaitFor([this] { return recorded.has_value(); }, 10'000);
    }
};

TEST_F(GuiContinuationTest, WorkRunsOffTheGuiThreadAndItsResultComesBackOnIt) {
    SheetDialog sheet(nullptr, QStringLiteral("probe-sheet"), QStringLiteral("Probe"));
    // Atomic because a pool thread writes it and this thread reads it.
    std::atomic<QThread*> worker = nullptr;
    QThread* applyThread = nullptr;
    int applied = 0;
    continuation.run<int>(
        &sheet,
        [&] {
            worker = QThread::currentThread();
            return 42;
        },
        record(),
        [&](SheetDialog& target, const WorkOutcome<int>& outcome) {
            EXPECT_EQ(&target, &sheet);
            applyThread = QThread::currentThread();
            applied = outcome.value();
        });
    ASSERT_TRUE(waitForRecord());
    EXPECT_NE(worker.load(), QThread::currentThread());
    EXPECT_EQ(applyThread, QThread::currentThread());
    EXPECT_EQ(applied, 42);
    ASSERT_TRUE(recorded->ok());
    EXPECT_EQ(recorded->value(), 42);
}

TEST_F(GuiContinuationTest, AResultAfterTheSheetWasDeletedNeverTouchesItButIsRecorded) {
    auto* sheet = new SheetDialog(nullptr, QStringLiteral("probe-sheet"), QStringLiteral("Probe"));
    int applied = 0;
    continuation.run<int>(sheet, heldWork(7), record(),
                          [&](SheetDialog& target, const WorkOutcome<int>&) {
                              // Under the address sanitizer, a use of the
                              // deleted sheet here would end the test.
                              target.setBusy(false);
                              ++applied;
                          });
    // The work is still blocked, so the deletion surely comes before the result.
    delete sheet;
    release.release();
    ASSERT_TRUE(waitForRecord());
    // Gives a late apply step 10 ms more of event processing to show up before the count is
    // checked.
    QTest::qWait(10);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(recorded->value(), 7);
}

TEST_F(GuiContinuationTest, AResultAfterTheSheetClosedIsNotApplied) {
    SheetDialog sheet(nullptr, QStringLiteral("probe-sheet"), QStringLiteral("Probe"));
    int applied = 0;
    continuation.run<int>(&sheet, heldWork(3), record(),
                          [&](SheetDialog&, const WorkOutcome<int>&) { ++applied; });
    // Unlike the deleted case, the sheet object still exists here; being closed is enough to drop
    // the apply step.
    sheet.reject();
    release.release();
    ASSERT_TRUE(waitForRecord());
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(recorded->value(), 3);
}

TEST_F(GuiContinuationTest, AFailureArrivesAsARedactedOutcome) {
    SheetDialog sheet(nullptr, QStringLiteral("probe-sheet"), QStringLiteral("Probe"));
    QString shown;
    continuation.run<int>(
        &sheet,
        []() -> int { throw EngineError::http("GET https://cdn.example.com/v.mp4?token=s3cr3t failed"); },
        record(), [&](SheetDialog&, const WorkOutcome<int>& outcome) { shown = outcome.errorText(); });
    ASSERT_TRUE(waitForRecord());
    EXPECT_FALSE(recorded->ok());
    // The query goes, from the question mark to the next space; the words around it stay.
    EXPECT_EQ(shown, QStringLiteral("GET https://cdn.example.com/v.mp4 failed"));
    EXPECT_EQ(recorded->errorText(), shown);
}

}  // namespace
}  // namespace tavro
