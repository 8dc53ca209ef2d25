#pragma once
// The one row that describes a download job outside the engine: the job queue
// keeps a list of them and saves it as "jobs.json", every client receives
// them in "jobs" replies, and the views draw their lists, labels and progress
// bars from them. A row leaves the queue only as a redacted() copy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/capture_job.h"
#include "core/model/compact_message.h"
#include "core/model/download_destination.h"
#include "core/model/file_confidence.h"
#include "core/model/media_kind.h"
#include "core/model/media_output.h"
#include "core/model/produced_output.h"
#include "core/model/speed_preset.h"
#include "core/util/raw_value.h"

namespace tavro {

namespace JobSummaryLimits {
// The last second of the year 9999: the latest scheduled start a row may carry.
inline constexpr std::int64_t latestScheduledStart = 253'402'300'799;
}  // namespace JobSummaryLimits

// A row that cannot be written as JSON (a duration that is not a finite number).
class JobSummaryEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JobSummary {
    enum class State {
        queued,
        running,
        paused,
        waiting,    // held: saved for later
        scheduled,  // held: waits for its start time
        done,
        error,
    };

    std::string jobId;  // the capture job's id; the row's identity
    std::string title;
    State state = State::queued;
    std::optional<std::string> path;     // the finished media file
    std::optional<std::string> message;  // last status, warning or failure sentence
    std::optional<std::int64_t> bytes;
    std::optional<std::int64_t> totalBytes;
    std::optional<std::int64_t> segmentsDone;
    std::optional<std::int64_t> segmentsTotal;
    std::optional<std::string> sourceURL;
    std::optional<std::string> pageURL;
    std::optional<std::int64_t> fileBytes;
    std::optional<double> durationSeconds;
    // The saved-file check: passed, failed (e.g. the file is missing), or never made.
    std::optional<bool> verified;
    std::optional<CaptureJob> capture;
    std::optional<std::int64_t> bytesPerSecond;
    std::optional<SpeedPreset> speedPreset;
    std::optional<std::string> thumbnailPath;
    JobCategory category = JobCategory::video;
    std::optional<MediaOutput> output;
    // A held row needs fresh browser credentials before it can start.
    std::optional<bool> waitingNeedsSourceRefresh;
    std::optional<std::int64_t> scheduledStartAt;  // seconds since 1970, UTC
    std::optional<std::string> scheduleId;         // UUID of the armed start
    std::optional<DownloadDestination> destination;
    std::optional<std::string> queueId;
    std::optional<std::string> categoryId;
    std::optional<std::string> desktopRevision;  // renewed by the queue on every change
    std::optional<std::string> admittedFolder;
    // Files a failed attempt left behind, kept for their clean-up.
    std::optional<std::vector<ProducedOutput>> failedOutputs;
    std::optional<bool> hadScheduledStart;
    // While a running row waits to repeat a request that failed for a
    // passing reason: the attempt that comes next, of how many. Only the
    // queue's live rows carry it; it is never saved or sent.
    struct RetryAttempt {
        int attempt = 0;
        int attempts = 0;
        bool operator==(const RetryAttempt&) const = default;
    };
    std::optional<RetryAttempt> retrying;

    static constexpr std::size_t maxMessageChars = MaxMessageChars;
    static std::optional<std::string> compactMessage(const std::optional<std::string>& message) {
        return tavro::compactMessage(message);
    }

    // A new row; its output, destination, queue and category come from the
    // capture (absent without one). Other fields are set by the caller.
    static JobSummary make(std::string jobId, std::string title, State state,
                           std::optional<CaptureJob> capture = std::nullopt,
                           JobCategory category = JobCategory::video);

    const std::string& id() const { return jobId; }

    // The copy that may be saved or listed: links and the capture lose their
    // credentials, the message is passed through the diagnostics redactor,
    // failed outputs are dropped (the queue carries them over for its own
    // file), and held rows record whether they need fresh credentials.
    JobSummary redacted() const;

    bool needsRetry() const;
    bool needsSubtitleRetry() const;
    FileConfidence fileConfidence(bool isChecking) const;
    // What the library's "Needs attention" filter keeps: a retry, a
    // subtitle retry, or any row whose file-check badge says so (a finished
    // row without its file, too), so the badge never names a row the filter
    // hides.
    bool needsAttention() const;

    // 0...1, absent when unknown or while the pieces are being joined.
    std::optional<double> progressFraction() const;
    std::string progressLabel() const;
    std::string transferSizeLabel() const;
    // The page to open for the row, else its source link.
    std::optional<std::string> webpageURL() const;
    // The source link when it differs from webpageURL().
    std::optional<std::string> streamURL() const;

    bool operator==(const JobSummary&) const = default;
};

bool isHeld(JobSummary::State state);
bool isUnfinished(JobSummary::State state);

std::string_view rawValue(JobSummary::State state);
template <>
std::optional<JobSummary::State> fromRawValue<JobSummary::State>(std::string_view raw);

// Absent fields are left out. Throws JobSummaryEncodingError for a
// non-finite duration.
void to_json(nlohmann::json& j, const JobSummary& row);
// Requires "jobId", "title" and "state"; reads "failedOutputs" leniently;
// enforces that exactly the scheduled rows carry a valid start time and
// schedule id. Throws JsonDecodeError.
void from_json(const nlohmann::json& j, JobSummary& row);

}  // namespace tavro
