#pragma once
// A request for the organisation sheet: what it edits, the workspace as it
// was when the request was made (its revision is what every edit from the
// sheet expects) and the jobs it acts on. A fresh id per opening, so a new
// request replaces a sheet already shown.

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
    // In review order; empty for queues and categories; the destination
    // edits the first one only.
    std::vector<JobSummary> jobs;

    static DownloadOrganizationDraft make(Purpose purpose, DownloadWorkspace workspace, std::vector<JobSummary> jobs) {
        return {makeUuid(), purpose, std::move(workspace), std::move(jobs)};
    }
    bool operator==(const DownloadOrganizationDraft&) const = default;
};

}  // namespace tavro
