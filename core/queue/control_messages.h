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
// A request whose queue operation this build does not carry yet.
inline constexpr std::string_view notAvailable = "This request is not available in this version of Tavro.";
// A folder recheck that failed for a reason that is not the engine's own.
inline constexpr std::string_view folderRecheckFailed = "Could not recheck the selected folder.";

}  // namespace tavro::ControlMessages
