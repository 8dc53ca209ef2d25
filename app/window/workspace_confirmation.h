#pragma once
// The one confirmation alert of the main window: what it asks and the id
// that keeps the alert in place while the same request is shown. Every
// case but the restart of a paused download (whose alert is the job
// sheets') asks with a title, a message, a destructive button and Cancel.

#include <string>
#include <variant>
#include <vector>

#include "core/model/job_summary.h"

namespace tavro {

struct WorkspaceConfirmation {
    struct Restart {
        JobSummary job;
    };
    struct CancelMarkedTransfers {
        std::vector<JobSummary> jobs;
        bool saved = false;
    };
    struct RemoveMarkedLibrary {
        std::vector<JobSummary> jobs;
    };
    struct ClearHistory {};
    struct ClearFailed {};
    using Case = std::variant<Restart, CancelMarkedTransfers, RemoveMarkedLibrary, ClearHistory, ClearFailed>;

    Case request;

    // "restart-<jobId>", "cancelMarked-true" / "cancelMarked-false",
    // "removeMarkedLibrary", "clearHistory", "clearFailed".
    std::string id() const;

    // What the alert shows; empty for the restart case.
    struct Texts {
        std::string title;
        std::string message;
        std::string destructiveButton;
    };
    Texts texts() const;
};

}  // namespace tavro
