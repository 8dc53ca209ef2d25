#pragma once
// The sentences and limits of the job queue, in one place so every path
// that refuses the same thing says it the same way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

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
}  // namespace QueueLimits

namespace QueueMessages {
inline constexpr std::string_view libraryUnreadable =
    "Could not read the download library. Restore its backup or check access, then reopen Tavro. "
    "The existing library was kept.";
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
inline constexpr std::string_view hiddenFolder = "Choose a folder without hidden folders in its path.";
inline constexpr std::string_view missingFolder = "Choose a folder that exists.";
}  // namespace QueueMessages

}  // namespace tavro
