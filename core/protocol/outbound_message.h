#pragma once
// The replies and events the application sends to local clients, and the
// receipt of a download request. MessageCodec::encodeOutbound writes them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/collection_item.h"
#include "core/model/progress_update.h"
#include "core/model/download_workspace.h"
#include "core/model/format.h"
#include "core/model/job_review_outcome.h"
#include "core/model/job_review_snapshot.h"
#include "core/model/job_summary.h"
#include "core/util/raw_value.h"

namespace tavro {

// How the application served one download request.
struct DownloadReceipt {
    enum class Disposition {
        newJob,   // travels as "new": a new job was created
        reused,   // an unfinished job already serves the request
        resumed,  // a paused job that serves the request was resumed
        retried,  // an earlier job was started again
    };

    std::string requestedJobId;  // the job id the client asked for
    std::string jobId;           // the job that now serves the request
    Disposition disposition = Disposition::newJob;
    JobSummary::State state = JobSummary::State::queued;

    bool operator==(const DownloadReceipt&) const = default;
};

std::string_view rawValue(DownloadReceipt::Disposition disposition);
template <>
std::optional<DownloadReceipt::Disposition> fromRawValue<DownloadReceipt::Disposition>(std::string_view raw);

struct OutboundMessage {
    struct Workspace {
        DownloadWorkspace workspace;
        bool operator==(const Workspace&) const = default;
    };
    struct JobReview {
        JobReviewSnapshot snapshot;
        bool operator==(const JobReview&) const = default;
    };
    struct JobReviewResult {
        JobReviewOutcome outcome;
        bool operator==(const JobReviewResult&) const = default;
    };
    struct FileSizeResult {
        std::optional<std::int64_t> bytes;  // written as null when unknown
        bool operator==(const FileSizeResult&) const = default;
    };
    struct FolderRecheckResult {
        std::int64_t imported = 0;
        bool operator==(const FolderRecheckResult&) const = default;
    };
    struct CancelWaitingResult {
        std::string jobId;
        bool operator==(const CancelWaitingResult&) const = default;
    };
    struct CollectionResult {
        std::vector<CollectionItem> items;
        bool operator==(const CollectionResult&) const = default;
    };
    struct ProbeReply {
        std::string jobId;
        std::vector<Format> formats;
        std::vector<SubtitleTrack> subtitles;
        bool operator==(const ProbeReply&) const = default;
    };
    struct Progress {
        std::string jobId;
        ProgressUpdate update;
        bool operator==(const Progress&) const = default;
    };
    struct Done {
        std::string jobId;
        std::string path;
        bool operator==(const Done&) const = default;
    };
    struct Error {
        std::string jobId;
        std::string code;
        std::string message;
        bool operator==(const Error&) const = default;
    };
    // Rows are sent as given; callers pass redacted rows.
    struct Jobs {
        std::vector<JobSummary> jobs;
        bool operator==(const Jobs&) const = default;
    };
    // A job list that also answers one download request; clients that know
    // nothing of the receipt read it as a plain job list.
    struct DownloadResult {
        DownloadReceipt receipt;
        std::vector<JobSummary> jobs;
        bool operator==(const DownloadResult&) const = default;
    };

    using Value = std::variant<Workspace, JobReview, JobReviewResult, FileSizeResult, FolderRecheckResult,
                               CancelWaitingResult, CollectionResult, ProbeReply, Progress, Done, Error, Jobs,
                               DownloadResult>;

    Value value;

    // The JSON "type" of the message ("jobs" for a download result as well).
    std::string_view type() const;

    bool operator==(const OutboundMessage&) const = default;
};

// One object whose "type" names the reply and whose other keys are the
// case's fields.
void to_json(nlohmann::json& j, const OutboundMessage& message);

}  // namespace tavro
