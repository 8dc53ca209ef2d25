#pragma once
// A request for the main window's one review sheet. A fresh id per request,
// so a new request replaces a sheet already shown; the content decides which
// sheet the window presents.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/model/job_summary.h"
#include "core/planning/pasted_download_batch.h"
#include "core/util/crypto.h"

namespace tavro {

struct WorkspaceReview {
    // The batch sheet, empty or with a dropped batch.
    struct Batch {
        std::optional<PastedDownloadBatch> batch;
    };
    // The saved-downloads sheet (saved) or the download controls sheet, over
    // listed jobs: job id to the desktop revision it was listed with.
    struct Transfers {
        bool saved = false;
        std::map<std::string, std::string> scope;
        bool preselect = false;
    };
    // The library actions sheet over these jobs and the marked ids.
    struct Library {
        std::vector<JobSummary> jobs;
        std::set<std::string> marked;
    };
    using Content = std::variant<Batch, Transfers, Library>;

    std::string id;
    Content content;

    static WorkspaceReview make(Content content) { return {makeUuid(), std::move(content)}; }
};

}  // namespace tavro
