#pragma once
// What each per-job entry of the main window does once chosen, in one place
// for the transfer rows, the inspector, the job menus and the library's
// rows and cards. Every action is one command of the model or one request
// of the window (a sheet, the confirmation alert); none changes a job
// itself. Links shown or copied are the redacted ones; a file is played
// only when it is playable media and otherwise revealed, never opened.

#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "app/window/download_organization_draft.h"
#include "core/model/job_summary.h"
#include "core/model/speed_preset.h"

namespace tavro {

class AppModel;
class MainWindow;

// The primary control of an unfinished job: what it reads, whether it may
// be pressed and why not.
struct PrimaryTransferAction {
    enum class Kind { pause, resume, start, startNow };
    Kind kind = Kind::pause;
    std::string label;  // "Pause", "Resume", "Start", "Start now"
    bool enabled = true;
    // A held job's reason it cannot start; the help text and hint say it.
    std::optional<std::string> block;
};

class JobActions {
public:
    explicit JobActions(MainWindow& window);

    // Whether the window is still there (the actions do nothing once it is
    // gone).
    bool isValid() const { return !window_.isNull(); }
    AppModel& model() const;

    void properties(const JobSummary& job) const;
    void openWebpage(const JobSummary& job) const;
    void copyWebpageURL(const JobSummary& job) const;
    void copyVideoURL(const JobSummary& job) const;
    void play(const JobSummary& job) const;
    void trim(const JobSummary& job) const;
    // The file selected in the file manager, whether or not it still exists;
    // nothing in the status line.
    void reveal(const JobSummary& job) const;
    void redownload(const JobSummary& job) const;
    void remove(const JobSummary& job) const;
    // A new organisation request with the workspace as it is now.
    void openOrganization(DownloadOrganizationDraft::Purpose purpose, std::vector<JobSummary> jobs) const;

    // The speed picker's value and its change.
    static SpeedPreset speedSelection(const JobSummary& job);
    void setSpeed(const JobSummary& job, SpeedPreset preset) const;

    // The transfer controls.
    std::optional<PrimaryTransferAction> primaryAction(const JobSummary& job) const;
    void runPrimaryAction(const JobSummary& job) const;
    void askRestart(const JobSummary& job) const;
    void schedule(const JobSummary& job) const;
    void clearTime(const JobSummary& job) const;
    void cancel(const JobSummary& job) const;
    void cancelSaved(const JobSummary& job) const;
    void moveQueued(const JobSummary& job, bool up) const;
    void moveWaiting(const JobSummary& job, bool up) const;

    // The one rule of every Play button (rows, cards, menus, Properties):
    // offered for a saved file that needs no retry; what it plays with is
    // AppModel::play's to decide.
    static bool offersPlay(const JobSummary& job);

private:
    QPointer<MainWindow> window_;
};

}  // namespace tavro
