#pragma once
// A pending organisation of the download workspace: the named queues, the
// categories, the queue or category of reviewed jobs, or one saved
// download's destination. Made by the job menus and the Organize menu and
// presented by the main window as the organisation sheet. It keeps the
// workspace as it was when made: every edit the sheet sends quotes that
// revision, so an edit made on an old picture is refused.

#include <string>
#include <vector>

#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"
#include "core/util/crypto.h"

namespace tavro {

struct DownloadOrganizationDraft {
    enum class Purpose { queues, categories, assignQueue, assignCategory, destination };

    std::string id;
    Purpose purpose = Purpose::queues;
    DownloadWorkspace workspace;
    // The reviewed jobs in review order; empty for queues and categories,
    // only the first one counts for a destination.
    std::vector<JobSummary> jobs;

    static DownloadOrganizationDraft make(Purpose purpose, DownloadWorkspace workspace,
                                          std::vector<JobSummary> jobs = {}) {
        return {makeUuid(), purpose, std::move(workspace), std::move(jobs)};
    }
    bool operator==(const DownloadOrganizationDraft&) const = default;
};

}  // namespace tavro
