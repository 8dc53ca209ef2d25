#pragma once
// The properties of one job of the queue or the library: a header with its
// thumbnail, title, file status and state pill; its quick actions; its
// source links; its download settings and file facts; its state, schedule,
// file check and next step.
//
// The sheet shows the model's current copy of the job (inspectedJob) and
// redraws whenever the model changes; once that copy is gone or names
// another job (the row went, or the library changed since the sheet
// opened) it only asks the user to reopen it. It changes nothing itself:
// every action re-reads the current copy when it runs, does nothing when
// the job no longer qualifies, and goes through the model. Links are shown
// and copied redacted; Play is offered only for a file the application
// plays, Reveal for any saved file.

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>

#include "app/sheets/sheet_dialog.h"
#include "core/model/job_summary.h"

class QLabel;
class QPalette;
class QVBoxLayout;

namespace tavro {

class AppModel;
class JobThumbCache;

namespace JobPropertiesMetrics {
inline constexpr int kMinimumWidth = 620;
inline constexpr int kIdealWidth = 680;
inline constexpr int kMinimumHeight = 430;
inline constexpr int kIdealHeight = 560;
// The narrowest the detail rows' label column gets; it widens to what its
// widest label needs in the font in use.
inline constexpr int kLabelWidth = 82;
// Values of this many characters or more are set in the monospaced face.
inline constexpr int kMonospacedFrom = 41;
}  // namespace JobPropertiesMetrics

namespace JobPropertiesTexts {
inline constexpr char libraryChanged[] = "Library changed; reopen Properties.";
inline constexpr char reopenHint[] = "Close Properties and open the current item from Downloads, Saved or Library.";
inline constexpr char retryAdvice[] = "Redownload this item after refreshing any required login or source credentials.";
inline constexpr char subtitlesUnavailable[] = "Subtitles unavailable";
}  // namespace JobPropertiesTexts

class JobPropertiesSheet final : public SheetDialog {
    Q_OBJECT

public:
    // `model` and `thumbnails` outlive the sheet.
    JobPropertiesSheet(QWidget* parent, AppModel& model, JobThumbCache& thumbnails, JobSummary job);

    const JobSummary& job() const { return job_; }
    // The model's copy of this job, or none once it is gone.
    std::optional<JobSummary> currentJob() const;

    // The pill of a job: its label, symbol and tint, decided in one order.
    static QString stateLabel(const JobSummary& job, bool checking);
    static QString stateIcon(const JobSummary& job, bool checking);
    static QColor statusTint(const JobSummary& job, bool checking, const QPalette& palette);

    // The value shown in the detail row labelled `label`; none when the row
    // is not shown.
    std::optional<QString> detailValue(const QString& label) const;
    // The restart confirmation while it is up.
    QMessageBox* restartAlert() const { return restartAlert_; }

private:
    void render();
    void buildUnavailable(QVBoxLayout* column);
    QWidget* header(const JobSummary& job);
    QWidget* quickActions(const JobSummary& job);
    QWidget* sourceSection(const JobSummary& job);
    QWidget* downloadSection(const JobSummary& job);
    QWidget* statusSection(const JobSummary& job);
    bool isChecking(const JobSummary& job) const;

    void play();
    void trim();
    void reveal();
    void openWebpage();
    void redownload();
    void askRestart();
    void retrySubtitles();
    void copyWebpage();
    void copyStream();
    void copyPath();

    AppModel& model_;
    JobThumbCache& thumbnails_;
    JobSummary job_;
    QWidget* content_ = nullptr;
    // What the content was last drawn from, so an unrelated change of the
    // model does not rebuild it.
    std::optional<std::string> drawnKey_;
    std::optional<JobSummary> restartTarget_;
    QPointer<QMessageBox> restartAlert_;
};

}  // namespace tavro
