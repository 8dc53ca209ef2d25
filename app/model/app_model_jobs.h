#pragma once
// The sentences and limits of the model's job control commands
// (app_model_jobs.cpp).

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro {

namespace JobCommandMessages {
inline constexpr std::string_view queued = "Queued.";
inline constexpr std::string_view savedCanceled = "Saved download canceled. Files were kept.";
inline constexpr std::string_view startTimeCleared = "Start time cleared. Download remains saved.";
inline constexpr std::string_view startTimeSaved = "Start time saved.";
inline constexpr std::string_view savedOrderUpdated = "Saved order updated. Downloads remain waiting.";
inline constexpr std::string_view savedActionBusy = "A saved-download action is in progress.";
inline constexpr std::string_view savedMoveBusy = "A saved-order move is already in progress.";
inline constexpr std::string_view queueOrderUpdated = "Queue order updated.";
inline constexpr std::string_view savedDownloadOrderUpdated = "Saved download order updated.";
inline constexpr std::string_view retrying = "Retrying. See Downloads for progress.";
inline constexpr std::string_view pausedChanged =
    "The paused download changed. Open its actions again before restarting.";
inline constexpr std::string_view openedWebpage = "Opened webpage.";
inline constexpr std::string_view noWebpage = "No webpage was saved for this item.";
inline constexpr std::string_view webpageNotOpened = "Could not open the webpage.";
inline constexpr std::string_view queueStopped = "Queue stopped. Start the named queue before starting this download.";
inline constexpr std::string_view workspaceUnavailable =
    "This download\u2019s saved queue or category is unavailable. Restore the workspace before starting it.";

// The verbs of the count sentence ("2 downloads were not paused.").
inline constexpr std::string_view canceled = "canceled";
inline constexpr std::string_view paused = "paused";
inline constexpr std::string_view resumed = "resumed";
inline constexpr std::string_view retried = "retried";
inline constexpr std::string_view removed = "removed";
inline constexpr std::string_view changed = "changed";

// "1 download was not paused." / "3 downloads were not paused."
inline std::string notChanged(std::size_t count, std::string_view verb) {
    return std::to_string(count) + (count == 1 ? " download was not " : " downloads were not ") + std::string(verb) +
           ".";
}
}  // namespace JobCommandMessages

namespace JobCommandLimits {
// The longest list whose rows are offered single-step moves; the queue
// takes an expected order of at most this many ids.
inline constexpr std::size_t maxMovableRows = 32;
}  // namespace JobCommandLimits

}  // namespace tavro
