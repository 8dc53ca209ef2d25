#pragma once
// What the main window calls but does not build itself: the sheets it
// presents for its requests, and the model commands its confirmed batch
// actions run. The application fills both in; an entry left empty shows
// nothing (the request is still held in the window's state) or finishes its
// step at once.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "app/model/app_model_submission.h"
#include "app/window/download_review_draft.h"
#include "app/window/main_window_state.h"
#include "app/window/workspace_review.h"
#include "core/model/job_summary.h"

namespace tavro {

struct MainWindowSheets {
    // Hands the review sheet's choices to the model; `done` gets whether the
    // download was accepted, after the window has acted on it.
    using ReviewSubmit = std::function<void(const PastedLinkChoices& choices, std::function<void(bool)> done)>;

    // Each answers the sheet to show over `parent` (window-modal, not yet
    // shown), or null.
    std::function<QDialog*(QWidget* parent, const DownloadReviewDraft& draft, ReviewSubmit submit)> review;
    std::function<QDialog*(QWidget* parent, const WorkspaceReview& request)> workspaceReview;
    std::function<QDialog*(QWidget* parent, const DownloadOrganizationDraft& draft)> organization;
    std::function<QDialog*(QWidget* parent)> subscriptions;
    // The restart alert of a paused download; `restart` is its confirming
    // action.
    std::function<QDialog*(QWidget* parent, const JobSummary& job, std::function<void()> restart)> restartAlert;
    // The settings form, embedded in the Settings tab.
    std::function<QWidget*(QWidget* parent)> settingsForm;
};

// The model's job commands that the confirmed batches run; each calls
// `done` on the GUI thread once the model has refreshed.
struct MainWindowCommands {
    std::function<void(const std::vector<std::string>& jobIds, std::function<void()> done)> cancelBatch;
    std::function<void(const JobSummary& job, std::function<void()> done)> cancelSavedDownload;
    std::function<void(std::function<void()> done)> clearFinished;
    std::function<void(std::function<void()> done)> clearFailed;
    std::function<void(const JobSummary& job)> restartPaused;
};

}  // namespace tavro
