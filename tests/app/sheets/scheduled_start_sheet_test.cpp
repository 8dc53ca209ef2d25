// The start-time sheet over a real model whose clock the test holds, in
// New York's zone: the repeated hour at the end of daylight-saving time
// offers both instants by their offsets, the skipped hour is refused, a
// start two seconds ahead is saved, fires when the queue's timer runs at the
// moved clock, and turns the open sheet stale.

#include "app/sheets/scheduled_start_sheet.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <ctime>

#include "app/model/app_model_jobs.h"
#include "tests/app/sheets/job_sheet_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using State = JobSummary::State;
using testkit::waitUntil;

// Sets TZ for one test and puts the previous value back.
class ZoneOverride {
public:
    explicit ZoneOverride(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneOverride() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// 2025-10-01 12:00:00 UTC, 08:00 in New York.
constexpr std::int64_t kOctoberNoon = 1'759'320'000;

class ScheduledStartSheetTest : public testkit::JobSheetTest {
protected:
    ScheduledStartSheetTest() {
        manualClock = std::make_shared<ManualWallClock>(std::chrono::system_clock::time_point(
            std::chrono::seconds(kOctoberNoon)));
        clock = manualClock;
    }

    ScheduledStartSheet* open(const std::string& jobId) {
        const auto job = row(jobId);
        EXPECT_TRUE(job) << rows();
        auto* sheet = new ScheduledStartSheet(window.get(), *model, *job);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    }
    template <typename Widget>
    static Widget* part(ScheduledStartSheet* sheet, const char* identifier) {
        return sheet->findChild<Widget*>(QString::fromUtf8(identifier));
    }
    static bool shows(ScheduledStartSheet* sheet, const char* identifier) {
        auto* widget = part<QWidget>(sheet, identifier);
        return widget && widget->isVisibleTo(sheet);
    }
    static std::string text(ScheduledStartSheet* sheet, const char* identifier) {
        return part<QLabel>(sheet, identifier)->text().toStdString();
    }
    static bool saveEnabled(ScheduledStartSheet* sheet) {
        return part<QPushButton>(sheet, "schedule-save")->isEnabled();
    }

    ZoneOverride zone{"America/New_York"};
    std::shared_ptr<ManualWallClock> manualClock;
};

TEST_F(ScheduledStartSheetTest, RepeatedLocalTimesOfferBothOffsetsAndSkippedOnesAreRefused) {
    start();
    ASSERT_EQ(model->queue()->enqueueWaiting(testkit::fileDownload("w", served("w.bin", "w"), "Evening show")),
              std::nullopt);
    ASSERT_TRUE(reaches("w", State::waiting)) << rows();

    ScheduledStartSheet* sheet = open("w");
    EXPECT_EQ(sheet->windowTitle().toStdString(), "Schedule saved download");
    EXPECT_EQ(sheet->timeZone(), "America/New_York");
    // One hour from the model's now, in New York, minutes as they are.
    EXPECT_EQ(sheet->dateText().toStdString(), "2025-10-01");
    EXPECT_EQ(sheet->timeText().toStdString(), "09:00");
    EXPECT_EQ(part<QPushButton>(sheet, "schedule-clear"), nullptr);
    EXPECT_TRUE(saveEnabled(sheet));
    EXPECT_EQ(text(sheet, "schedule-start-line"), "Start time 2025-10-01 09:00 · America/New_York · UTC−04:00");

    // 01:30 on the day the clocks go back happens twice.
    sheet->setDateText(QStringLiteral("2025-11-02"));
    sheet->setTimeText(QStringLiteral("01:30"));
    ASSERT_EQ(sheet->candidates().size(), 2u);
    EXPECT_TRUE(shows(sheet, "schedule-repeated"));
    auto* occurrence = part<QComboBox>(sheet, "schedule-occurrence");
    ASSERT_EQ(occurrence->count(), 3);
    EXPECT_EQ(occurrence->itemText(0).toStdString(), "Choose an occurrence");
    EXPECT_EQ(occurrence->itemText(1).toStdString(), "2025-11-02 01:30 · America/New_York · UTC−04:00");
    EXPECT_EQ(occurrence->itemText(2).toStdString(), "2025-11-02 01:30 · America/New_York · UTC−05:00");
    EXPECT_EQ(occurrence->currentIndex(), 0);
    EXPECT_FALSE(shows(sheet, "schedule-start-line"));
    EXPECT_FALSE(shows(sheet, "schedule-resolve-warning"));
    EXPECT_FALSE(saveEnabled(sheet));
    sheet->chooseOccurrence(1);
    EXPECT_TRUE(shows(sheet, "schedule-start-line"));
    EXPECT_EQ(text(sheet, "schedule-start-line"), "Start time 2025-11-02 01:30 · America/New_York · UTC−05:00");
    EXPECT_EQ(sheet->selected(), sheet->candidates()[1]);
    EXPECT_EQ(sheet->candidates()[1] - sheet->candidates()[0], 3600);
    EXPECT_TRUE(saveEnabled(sheet));
    // The calendar follows the typed day.
    EXPECT_EQ(part<QDateEdit>(sheet, "schedule-calendar")->date(), QDate(2025, 11, 2));
    // A changed time forgets the choice.
    sheet->setTimeText(QStringLiteral("01:45"));
    EXPECT_EQ(sheet->selected(), std::nullopt);
    EXPECT_EQ(part<QComboBox>(sheet, "schedule-occurrence")->currentIndex(), 0);
    EXPECT_FALSE(saveEnabled(sheet));

    // 02:30 on the day the clocks go forward does not exist.
    sheet->setDateText(QStringLiteral("2025-03-09"));
    sheet->setTimeText(QStringLiteral("02:30"));
    EXPECT_TRUE(sheet->candidates().empty());
    EXPECT_TRUE(shows(sheet, "schedule-resolve-warning"));
    EXPECT_EQ(text(sheet, "schedule-resolve-warning"),
              "That local time does not exist in America/New_York, for example during a daylight-saving change. "
              "Choose another time.");
    EXPECT_FALSE(shows(sheet, "schedule-start-line"));
    EXPECT_FALSE(saveEnabled(sheet));
    // The calendar stays where the last valid date put it.
    EXPECT_EQ(part<QDateEdit>(sheet, "schedule-calendar")->date(), QDate(2025, 3, 9));

    // Malformed text and a time before now.
    sheet->setDateText(QStringLiteral("2025-3-09"));
    EXPECT_EQ(text(sheet, "schedule-resolve-warning"), "Enter a date as YYYY-MM-DD and a 24-hour time as HH:mm.");
    sheet->setDateText(QStringLiteral("2025-09-30"));
    sheet->setTimeText(QStringLiteral("10:00"));
    EXPECT_TRUE(shows(sheet, "schedule-start-line"));
    EXPECT_TRUE(shows(sheet, "schedule-future"));
    EXPECT_FALSE(saveEnabled(sheet));
    // Picking a calendar day replaces only the date.
    sheet->pickCalendarDay(2025, 10, 4);
    EXPECT_EQ(sheet->dateText().toStdString(), "2025-10-04");
    EXPECT_EQ(sheet->timeText().toStdString(), "10:00");
    EXPECT_TRUE(saveEnabled(sheet));
}

TEST_F(ScheduledStartSheetTest, AStartTwoSecondsAheadFiresAndTurnsTheOpenSheetStale) {
    start();
    // 08:59:58 in New York: 09:00 is two seconds ahead.
    manualClock->set(std::chrono::system_clock::time_point(std::chrono::seconds(kOctoberNoon + 3600 - 2)));
    ASSERT_EQ(model->queue()->enqueueWaiting(testkit::fileDownload("w", served("w.bin", "payload"), "Show")),
              std::nullopt);
    ASSERT_TRUE(reaches("w", State::waiting)) << rows();

    ScheduledStartSheet* sheet = open("w");
    sheet->setTimeText(QStringLiteral("09:00"));
    ASSERT_EQ(sheet->dateText().toStdString(), "2025-10-01");
    ASSERT_TRUE(saveEnabled(sheet));
    QPointer<ScheduledStartSheet> guard(sheet);
    QTest::mouseClick(part<QPushButton>(sheet, "schedule-save"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));
    EXPECT_EQ(model->state().status, JobCommandMessages::startTimeSaved);
    ASSERT_EQ(stateOf("w"), State::scheduled);
    EXPECT_EQ(row("w")->scheduledStartAt, kOctoberNoon + 3600);
    EXPECT_EQ(storedState("w"), "scheduled");

    // Reopened: its own time, and Clear; clearing keeps it saved.
    sheet = open("w");
    EXPECT_EQ(sheet->windowTitle().toStdString(), "Change start time");
    EXPECT_EQ(sheet->timeText().toStdString(), "09:00");
    ASSERT_NE(part<QPushButton>(sheet, "schedule-clear"), nullptr);
    guard = sheet;
    QTest::mouseClick(part<QPushButton>(sheet, "schedule-clear"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));
    EXPECT_EQ(model->state().status, JobCommandMessages::startTimeCleared);
    EXPECT_EQ(stateOf("w"), State::waiting);

    ASSERT_EQ(answer([&](auto done) { model->changeScheduledTime(*row("w"), kOctoberNoon + 3600, done); }),
              std::nullopt);
    sheet = open("w");
    EXPECT_FALSE(sheet->isStale());
    EXPECT_FALSE(shows(sheet, "schedule-stale"));
    EXPECT_TRUE(saveEnabled(sheet));

    // The clock passes the start and the queue's timer runs: the row
    // starts, and the open sheet refuses to save.
    manualClock->advance(3s);
    model->queue()->processScheduledStarts();
    ASSERT_TRUE(waitUntil([&] { return sheet->isStale(); })) << rows();
    EXPECT_NE(stateOf("w"), State::scheduled);
    EXPECT_TRUE(shows(sheet, "schedule-stale"));
    EXPECT_FALSE(part<QPushButton>(sheet, "schedule-save")->isEnabled());
    EXPECT_FALSE(part<QPushButton>(sheet, "schedule-clear")->isEnabled());
    EXPECT_TRUE(part<QPushButton>(sheet, "schedule-close")->isEnabled());
    ASSERT_TRUE(reaches("w", State::done)) << rows();
}

}  // namespace
}  // namespace tavro
