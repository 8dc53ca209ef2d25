#pragma once
// What the views hand the central model with one pasted link, and what a
// quality check answers. The operations themselves are AppModel's
// (app_model_submission.cpp).

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/download_destination.h"
#include "core/model/format.h"
#include "core/model/media_output.h"

namespace tavro {

namespace SubmissionMessages {
inline constexpr std::string_view invalidLink =
    "Enter an absolute HTTP or HTTPS URL without embedded credentials or a fragment.";
inline constexpr std::string_view noSelectableHeight = "This source has no selectable reported video height.";
inline constexpr std::string_view savedForLater = "Saved for later. Choose Start in Saved.";
inline constexpr std::string_view savedNotConfirmed = "Not confirmed \u2014 check Saved before trying again.";
inline constexpr std::string_view downloadNotConfirmed =
    "Download could not be confirmed. Check Downloads and Library before trying again.";
inline constexpr std::string_view qualityCheckBusy = "A quality check is still finishing.";
inline constexpr std::string_view qualityCheckInvalidLink = "Invalid URL.";
inline constexpr std::string_view controlsApplied = "Selected download controls applied.";
// The largest height a height limit may name.
inline constexpr std::int64_t maxHeightLimit = 16'384;
}  // namespace SubmissionMessages

// The user's choices for one pasted link.
struct PastedLinkChoices {
    std::optional<std::int64_t> heightLimit;
    bool downloadLater = false;
    std::optional<MediaOutput> output;
    bool forceDownload = false;
    std::optional<DownloadDestination> destination;
    std::optional<std::string> queueId;
    std::optional<std::string> categoryId;
    // The size the review found for a plain file.
    std::optional<std::int64_t> checkedBytes;
};

// What one submission came to: whether the queue confirmed the link, the
// sentence that said so in the status line (empty for a submission ignored
// unread), and the row that serves an accepted link.
struct SubmissionOutcome {
    bool accepted = false;
    std::string status;
    std::optional<std::string> jobId;

    bool operator==(const SubmissionOutcome&) const = default;
};

// A quality check's answer: the formats and subtitles, or the failure
// (an EngineError for the model's and the engine's refusals, a
// CancellationError when the caller stopped waiting).
struct QualityCheckOutcome {
    std::optional<ProbeResult> result;
    std::exception_ptr failure;
};

}  // namespace tavro
