#pragma once
// The panel beside a wide transfer list that describes the selected job:
// its symbol, title, source and output, status, the scheduled note, size
// and speed, its file, the job's controls and a Properties button. It keeps
// no state of its own; setJob brings it up to date in place.

#include <QScrollArea>

#include <optional>

#include "core/model/job_summary.h"

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace tavro {

class ElidedLabel;

class MainWindow;

namespace TransferDetailsPaneMetrics {
inline constexpr int kWidth = 244;
inline constexpr int kSpacing = 13;
inline constexpr int kPadding = 16;
inline constexpr double kTitlePointSize = 18.0;
inline constexpr int kTitleLines = 3;
}  // namespace TransferDetailsPaneMetrics

class TransferDetailsPane final : public QScrollArea {
public:
    explicit TransferDetailsPane(MainWindow& window, QWidget* parent = nullptr);

    void setJob(const JobSummary& job);
    const std::optional<JobSummary>& job() const { return job_; }

    QLabel* headingSymbol() const { return symbol_; }
    ElidedLabel* titleLabel() const { return title_; }
    QLabel* sourceLabel() const { return source_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* noteLabel() const { return note_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* sizeLabel() const { return size_; }
    QComboBox* speedPicker() const { return speed_; }
    QLabel* pathLabel() const { return path_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* scheduleButton() const { return schedule_; }
    QToolButton* actionsButton() const { return actions_; }
    QPushButton* propertiesButton() const { return properties_; }

private:
    MainWindow& window_;
    std::optional<JobSummary> job_;
    QString shownSymbol_;

    QLabel* symbol_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QLabel* source_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* size_ = nullptr;
    QComboBox* speed_ = nullptr;
    QLabel* path_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* schedule_ = nullptr;
    QToolButton* actions_ = nullptr;
    QPushButton* properties_ = nullptr;
};

}  // namespace tavro
