#pragma once
// The sentences and limits of the job queue, in one place so every path
// that refuses the same thing says it the same way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/download_destination_rules.h"

namespace tavro {

namespace QueueLimits {
// Finished rows the browser bridges' list keeps (the latest ones).
inline constexpr std::size_t hostListFinishedCap = 30;
// Rows one workspace edit may target.
inline constexpr std::size_t maxEditTargets = 100;
// Progress notifies at most this often, with one trailing call this long
// after the first held-back change.
inline constexpr std::chrono::milliseconds progressInterval{250};
inline constexpr std::chrono::milliseconds trailingNotification{250};
// A job file that could not be written is tried again after this long.
inline constexpr std::chrono::seconds saveRetryDelay{5};
// What a finished media file must weigh to pass its check, unless the
// application says otherwise.
inline constexpr std::int64_t defaultMinimumBytes = 16'384;
inline constexpr std::int64_t defaultMaxConcurrent = 2;
// A queue thread that finished its work waits this long for the next
// before it ends: a busy queue keeps its threads, an idle one lets go.
inline constexpr std::chrono::milliseconds workerLinger{10'000};
}  // namespace QueueLimits

namespace QueueMessages {
inline constexpr std::string_view libraryUnreadable =
    "Could not read the download library. Restore its backup or check access, then reopen Tavro. "
    "The existing library was kept.";
// A damaged journal was set aside as `copyName` and the library runs on
// what was read before the damage. The copy is said to hold changes after
// the damage only where it does: a tail of zeros holds none.
inline std::string journalSetAside(std::string_view copyName, bool changesAfterDamage) {
    return std::string("The download library's journal was damaged. Its changes up to the damage were loaded; the "
                       "whole journal") +
           (changesAfterDamage ? ", with the changes after it," : "") + " was kept as " + std::string(copyName) +
           " in the library's folder.";
}
inline constexpr std::string_view librarySaveFailed =
    "Could not save the download library. Check its folder and try again.";
inline constexpr std::string_view changeNotSaved =
    "The change is in effect but could not be saved to the download library. Check its folder; "
    "Tavro will try again.";
inline constexpr std::string_view notSavedToFile = "This download list is not saved to a file.";

inline constexpr std::string_view workspaceUnreadable =
    "The download workspace could not be read. Restore the saved workspace before editing.";
inline constexpr std::string_view workspaceUnreadableForAdmission =
    "The saved download workspace could not be read. Restore it before adding work.";
inline constexpr std::string_view unresolvedRow =
    "This download's saved queue or category could not be read. Restore the workspace before starting it.";
inline constexpr std::string_view queueChanged =
    "The named queue changed. Refresh Review and choose its destination again.";
inline constexpr std::string_view categoryChanged =
    "The category changed. Refresh Review and choose its destination again.";

inline constexpr std::string_view workspaceStale = "The workspace changed. Refresh it and review the selection again.";
inline constexpr std::string_view workspaceUnavailable =
    "Could not read or save the download workspace. Check the library folder.";
inline constexpr std::string_view workspaceSaveFailed = "Could not save the download workspace. The selection was kept.";
inline constexpr std::string_view workspaceTooLarge =
    "The download workspace exceeded its storage limit. The previous settings were kept.";
inline constexpr std::string_view tooManyQueues = "The workspace can hold up to 32 named queues.";
inline constexpr std::string_view tooManyCategories = "The workspace can hold up to 32 categories.";
inline constexpr std::string_view invalidEdit = "Invalid download workspace edit.";

// Admission.
inline constexpr std::string_view invalidDestination = "Invalid download destination.";
inline constexpr std::string_view invalidOutput = "Invalid output choices.";
inline constexpr std::string_view duplicateJobId = "A job with this identifier already exists.";
inline constexpr std::string_view alreadySaved = "Already saved; verified all requested files.";

// Saving for later over the protocol.
inline constexpr std::string_view idInUse = "A download already uses this job identifier.";
inline constexpr std::string_view savedAlready = "This download is already saved for later. Choose Start in Downloading.";
inline constexpr std::string_view activeAlready = "This download is already active. Its current state was kept.";
inline constexpr std::string_view tooManyUnfinished =
    "Too many unfinished downloads. Finish, cancel, or clear jobs before adding another.";
inline constexpr std::string_view libraryFull =
    "The download library reached its safety limit. Clear completed or failed jobs before adding another.";

// Saved rows.
inline constexpr std::string_view savedChanged = "The saved download changed. Review it again.";
inline constexpr std::string_view downloadNotFound = "Download not found.";
inline constexpr std::string_view rowScheduled = "This download is scheduled. Refresh its schedule and choose Start now.";
inline constexpr std::string_view noLongerWaiting =
    "This download is no longer waiting. Review its current state before starting it again.";
inline constexpr std::string_view queueStopped =
    "This queue is stopped. Start the queue before starting its saved downloads.";
inline constexpr std::string_view savedDetailsMissing =
    "Saved download details are missing. Cancel this item and paste the link again.";
inline constexpr std::string_view needsFreshSource =
    "This saved link needs a fresh source. Cancel this item and paste a fresh link in Review, or play it in your "
    "browser and save it again.";

// Scheduled starts.
inline constexpr std::string_view scheduleChangedForTime =
    "This saved download or its schedule changed. Refresh before choosing a time.";
inline constexpr std::string_view invalidScheduleId = "The schedule identifier is invalid.";
inline constexpr std::string_view invalidStartTime = "Choose a valid future start time.";
inline constexpr std::string_view scheduleChanged = "This schedule changed. Refresh before starting or editing it.";
inline constexpr std::string_view scheduleNotSaved = "Could not save the scheduled start.";
inline constexpr std::string_view scheduleRecovery =
    "Check the library folder, then choose Start now, change or clear the time.";
inline constexpr std::string_view scheduleBlocked = " Automatic start is blocked for this app session only. ";
inline constexpr std::string_view schedulePreviousKept =
    "The previous time is still saved. Reopen before that time to rearm it. ";
inline constexpr std::string_view scheduledTimeReached =
    "Scheduled time reached. Choose Start if this download did not begin.";
inline constexpr std::string_view scheduledTimeMissed =
    "Scheduled time was missed while the app was closed. Choose Start or set a new time.";

// Restore.
inline constexpr std::string_view cancelled = "cancelled";
// A download that failed for a reason other than the engine's own: the row
// says this, the diagnostics log keeps the redacted detail.
inline constexpr std::string_view downloadFailed =
    "The download failed. Try again; the diagnostics log has the details.";
inline constexpr std::string_view fileArchiveFailed =
    "Your file is saved; the local archive could not be updated. This item may download again.";
inline constexpr std::string_view mediaArchiveFailed =
    "Your media is saved; the local archive could not be updated. This item may download again.";
inline constexpr std::string_view subtitleArchiveFailed =
    "Subtitles saved; could not update the local archive. Your files are available.";
inline constexpr std::string_view cannotResume = "cannot resume \u2014 job details were not saved";
inline constexpr std::string_view refreshInBrowser =
    "Play this video again in your browser to refresh its login and signed URL, then save it again.";
inline constexpr std::string_view unsafeJobId =
    "This download's identifier cannot name a working folder. Download it again from its link.";
inline constexpr std::string_view archiveNotUpdated = "Could not update previously downloaded sources.";

// Library clean-up and history.
inline constexpr std::string_view libraryItemChanged =
    "This Library item changed or is still finishing. Open a new review.";
inline constexpr std::string_view historyNotSaved = "Could not save the history change. The item and its files were kept.";
inline constexpr std::string_view retryItemChanged =
    "This Library item changed or no longer needs retry. Open a new review.";
inline constexpr std::string_view retryDetailsMissing =
    "Saved download details are missing. Copy its link or capture a fresh one.";
inline constexpr std::string_view linkNeedsRefresh = "Link needs refreshing. Capture a fresh link in the browser.";
inline constexpr std::string_view newIdRequired = "A new download identifier is required for this retry.";
inline constexpr std::string_view retryNotConfirmed =
    "Could not confirm the saved retry. Check Downloading before trying again.";

// Redownload.
inline constexpr std::string_view jobNotFound = "job not found";
inline constexpr std::string_view noRetryURL = "no URL to retry";
inline constexpr std::string_view retryingSubtitles = "Retrying subtitles; your saved media remains available.";

inline constexpr std::string_view hiddenFolder = DestinationMessages::hiddenFolder;
inline constexpr std::string_view missingFolder = "Choose a folder that exists.";
}  // namespace QueueMessages

}  // namespace tavro
