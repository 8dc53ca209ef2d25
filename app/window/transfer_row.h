#pragma once
// One row of a transfer list: the mark, the details button (thumbnail,
// title, source and output, progress and status), then the speed picker
// or the schedule button, the primary action and the actions menu. Its
// context menu and its actions button hold the transfer job menu.
//
// A row is made once per listed job and brought up to date in place:
// setJob compares what it was given last time and touches the widgets only
// when something they show has changed, so a list whose downloads tick
// several times a second redraws only the rows that moved.

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/job_summary.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tavro {

class ElidedLabel;

class JobThumb;
class MainWindow;

namespace TransferRowMetrics {
inline constexpr int kHeight = 72;
inline constexpr int kSpacing = 10;
inline constexpr int kPadding = 14;
inline constexpr int kThumbSize = 34;
inline constexpr int kBarWidth = 44;
inline constexpr int kSelectionBarWidth = 3;
inline constexpr double kTitlePointSize = 14.0;
}  // namespace TransferRowMetrics

// The clickable body of a row: draws nothing itself; its children do.
class TransferRowDetails final : public QAbstractButton {
public:
    explicit TransferRowDetails(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TransferRow final : public QWidget {
public:
    TransferRow(MainWindow& window, const JobSummary& job, QWidget* parent = nullptr);

    // Brings the row up to date; nothing is touched when nothing it shows
    // has changed.
    void setJob(const JobSummary& job, bool selected, bool hasInspector);
    const JobSummary& job() const { return job_; }
    bool isSelected() const { return selected_; }

    // The job menu as the context menu and the actions button show it.
    void fillMenu(QMenu& menu) const;

    QCheckBox* markBox() const { return mark_; }
    TransferRowDetails* details() const { return details_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* sourceLabel() const { return source_; }
    ElidedLabel* statusLabel() const { return status_; }
    QProgressBar* progressBar() const { return bar_; }
    QWidget* activityIndicator() const { return activity_; }
    QComboBox* speedPicker() const { return speed_; }
    QPushButton* scheduleButton() const { return schedule_; }
    QPushButton* primaryButton() const { return primary_; }
    QToolButton* actionsButton() const { return actions_; }

    // How many times the row's widgets were brought up to date.
    std::uint64_t updates() const { return updates_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the row shows beyond the job: the window's and the model's part.
    struct Inputs {
        JobSummary job;
        bool selected = false;
        bool hasInspector = false;
        bool marked = false;
        bool busy = false;
        std::string workspaceRevision;
        bool operator==(const Inputs&) const = default;
    };
    void apply();
    void fitProgress();
    void applyColours();

    MainWindow& window_;
    JobSummary job_;
    bool selected_ = false;
    bool hasInspector_ = false;
    std::optional<Inputs> shown_;
    std::uint64_t updates_ = 0;

    QCheckBox* mark_ = nullptr;
    TransferRowDetails* details_ = nullptr;
    JobThumb* thumb_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* source_ = nullptr;
    QWidget* activity_ = nullptr;
    QProgressBar* bar_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QComboBox* speed_ = nullptr;
    QPushButton* schedule_ = nullptr;
    QPushButton* primary_ = nullptr;
    QToolButton* actions_ = nullptr;
};

}  // namespace tavro
