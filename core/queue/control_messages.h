#pragma once
// The sentences of the single-row job controls and of the local protocol's
// requests against the queue: what a client shows when a control or a
// request is refused.

#include <string_view>

namespace tavro::ControlMessages {

// Single-row controls.
inline constexpr std::string_view savedRowChanged =
    "This saved download or its schedule changed. Check its current state before canceling it.";
inline constexpr std::string_view cancellationNotSaved = "Could not save cancellation.";
inline constexpr std::string_view cancellationRecovery = "Check the library folder and cancel again.";
inline constexpr std::string_view waitingCancellationNotSaved =
    "Could not save the cancellation. This download remains waiting.";

// Download-controls batches.
inline constexpr std::string_view batchStale =
    "Downloads changed or the selection is invalid. Open a new download-controls review.";
inline constexpr std::string_view batchOutside = "Selection contains an item outside this review.";
inline constexpr std::string_view batchRowChanged =
    "A selected download changed or cannot use this action. Open a new review.";
inline constexpr std::string_view batchNotSaved =
    "Could not save these download controls. No selected action was applied.";
inline constexpr std::string_view batchApplied = "Selected download control applied";

// Reordering the queued and the saved downloads.
inline constexpr std::string_view queueMoveInvalid = "Queue move details are invalid. Refresh the queue and try again.";
inline constexpr std::string_view queueChanged = "The queue changed. Refresh it before moving this download.";
inline constexpr std::string_view queueOrderNotSaved =
    "Could not save the queue order. Check the download library folder and try again.";
inline constexpr std::string_view savedMoveInvalid =
    "Saved download move details are invalid. Refresh the list and try again.";
inline constexpr std::string_view savedChanged =
    "Saved downloads changed. Refresh the list before moving this download.";
inline constexpr std::string_view savedOrderNotSaved =
    "Could not save the saved-download order. Check the download library folder and try again.";
inline constexpr std::string_view selectionInvalid = "Saved selection is invalid. Open a new review.";
inline constexpr std::string_view selectionOrderInvalid = "Saved order is invalid. Open a new review.";
inline constexpr std::string_view selectionChanged =
    "Saved downloads changed. Open a new review before moving items.";
inline constexpr std::string_view selectionNotSaved =
    "Could not save the selected order. All items keep their previous order.";

// Protocol admission.
inline constexpr std::string_view differentDownloadUsesId = "A different download already uses this job identifier.";
inline constexpr std::string_view alreadyDownloaded =
    "This download already finished. Find it in the library, or choose Download again there to fetch another copy.";
inline constexpr std::string_view couldNotResume = "Could not resume the download.";

// Requests whose refusal is decided before the queue is asked.
inline constexpr std::string_view startNeedsUpdate = "Update Tavro to start this saved download.";
inline constexpr std::string_view cancelNeedsUpdate =
    "Refresh Saved in an updated Tavro client to cancel this download.";
inline constexpr std::string_view workspaceUnreadable =
    "The download workspace could not be read. Restore the saved workspace before editing.";
inline constexpr std::string_view collectionUnfinished = "Collection preview could not finish.";
// A folder recheck that failed for a reason that is not the engine's own.
inline constexpr std::string_view folderRecheckFailed = "Could not recheck the selected folder.";

}  // namespace tavro::ControlMessages
