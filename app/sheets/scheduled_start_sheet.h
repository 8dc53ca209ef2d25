#pragma once
// Gives a saved download a start time, moves it or clears it. The user
// types a local date and a 24-hour time, read in the zone the system used
// when the sheet opened; a time the zone shows twice (the hour repeated when
// daylight-saving time ends) needs one of the two instants chosen by its UTC
// offset. The calendar picker and the typed date stay in step.
//
// The sheet keeps the row as it opened and compares it with the model's
// live row on every redraw: once the row was started, cancelled, re-timed
// elsewhere or removed it refuses to save and asks to be reopened. A save or
// a clear is one call of the model, which hands the schedule identifier the
// user saw to the queue. "Now" is the model's clock, read on every redraw.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/sheets/sheet_dialog.h"
#include "core/model/job_summary.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tavro {

class AppModel;

namespace ScheduledStartMetrics {
inline constexpr int kMinimumWidth = 540;
inline constexpr int kIdealWidth = 580;
inline constexpr int kMinimumHeight = 360;
inline constexpr int kIdealHeight = 430;
// Without a start time the fields open on now plus this many seconds.
inline constexpr std::int64_t kDefaultLeadSeconds = 3600;
}  // namespace ScheduledStartMetrics

namespace ScheduledStartTexts {
inline constexpr char repeated[] = "This local time occurs twice. Choose the occurrence by its UTC offset.";
inline constexpr char chooseOccurrence[] = "Choose an occurrence";
inline constexpr char future[] = "Choose a future time.";
inline constexpr char invalid[] = "Choose a valid date and time.";
inline constexpr char stale[] =
    "This download or its schedule changed. Close this form and reopen Schedule from its current row.";
}  // namespace ScheduledStartTexts

class ScheduledStartSheet final : public SheetDialog {
    Q_OBJECT

public:
    // `model` outlives the sheet. The zone is the system's at this moment.
    ScheduledStartSheet(QWidget* parent, AppModel& model, JobSummary job);

    const std::string& timeZone() const { return timeZone_; }
    const QString& dateText() const { return date_; }
    const QString& timeText() const { return time_; }
    // The instants the typed date and time name; empty when they name none.
    std::vector<std::int64_t> candidates() const;
    std::optional<std::int64_t> selected() const;
    bool isStale() const;
    bool isSaving() const { return saving_; }
    const QString& error() const { return error_; }

    void setDateText(const QString& text);
    void setTimeText(const QString& text);
    // The calendar picker's day.
    void pickCalendarDay(int year, int month, int day);
    // An index into candidates(); none goes back to "Choose an occurrence".
    void chooseOccurrence(std::optional<std::size_t> index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Resolution {
        std::vector<std::int64_t> candidates;
        std::optional<QString> failure;
    };
    Resolution resolution() const;
    bool locked() const;
    bool inFuture(std::int64_t instant) const;
    void submit(std::optional<std::int64_t> start);
    void dateEdited();
    void render();

    AppModel& model_;
    const JobSummary job_;
    const std::string timeZone_;
    QString date_;
    QString time_;
    std::optional<std::int64_t> repeatedChoice_;
    QString error_;
    bool saving_ = false;
    bool rendering_ = false;
    std::vector<std::int64_t> shownCandidates_;

    QDateEdit* calendar_ = nullptr;
    QLineEdit* dateField_ = nullptr;
    QLineEdit* timeField_ = nullptr;
    QLabel* repeatedLine_ = nullptr;
    QComboBox* occurrence_ = nullptr;
    QLabel* startLine_ = nullptr;
    QLabel* futureWarning_ = nullptr;
    QLabel* resolveWarning_ = nullptr;
    QLabel* staleLine_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* clear_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace tavro
