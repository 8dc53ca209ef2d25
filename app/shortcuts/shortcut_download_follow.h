#pragma once
// A download the command line started in a Tavro without a window: the
// process stays until the download ends, showing its progress on the
// terminal, so it never leaves behind a row that says it runs while nothing
// runs it. Ctrl+C pauses the download first (its pieces are kept and it
// resumes where it stopped), then the process ends.
//
// The follower looks at the row every ShortcutFollowTiming::poll; the port
// reads the model on its own thread.

#include <chrono>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model/job_summary.h"

namespace tavro {

namespace ShortcutFollowTiming {
inline constexpr std::chrono::milliseconds poll{250};
// How often a progress line is written when the output is not a terminal.
inline constexpr std::chrono::seconds logInterval{1};
// How long a Ctrl+C waits for the pause to show in the row.
inline constexpr std::chrono::seconds pauseWait{30};
}  // namespace ShortcutFollowTiming

namespace ShortcutFollowTexts {
inline constexpr std::string_view savedPrefix = "Saved to ";
inline constexpr std::string_view gone = "The download is no longer in Tavro's list.";
inline constexpr std::string_view failed = "The download failed.";
inline constexpr std::string_view pausing = "Pausing the download\u2026";
inline constexpr std::string_view paused =
    "Paused. Run the same command again, or open Tavro, to resume it where it stopped.";
inline constexpr std::string_view pausedElsewhere = "The download was paused. Open Tavro to resume it.";
inline constexpr std::string_view notPaused =
    "The download could not be paused in time; it resumes where it stopped when Tavro next starts.";
inline constexpr std::string_view saved = "The download was saved for later. Open Tavro to start it.";
}  // namespace ShortcutFollowTexts

// What the follower needs of the model.
class ShortcutJobPort {
public:
    struct JobState {
        JobSummary row;
        // Queued in a stopped queue: it waits for the user, not for a slot.
        bool inStoppedQueue = false;
    };

    virtual ~ShortcutJobPort() = default;
    // The row as the model lists it now; absent when no list holds it.
    virtual std::optional<JobState> jobState(const std::string& jobId) = 0;
    // Asks the model to pause the download and returns once it has.
    virtual void pauseJob(const std::string& jobId) = 0;
};

namespace ShortcutDownloadFollow {

// Follows `jobId` until its row is done, failed, paused or saved, or waits
// in a stopped queue. Progress goes to `progress` (rewritten in place when
// `terminal`), the outcome to `out` (the saved file) or `err`. Stopping
// `interrupt` pauses the download and ends the follow. Returns the exit
// status: success when the file was saved or the row waits in a stopped
// queue, failed otherwise (an interrupt included; the caller knows it).
int follow(ShortcutJobPort& port, const std::string& jobId, std::ostream& out, std::ostream& err,
           std::ostream& progress, bool terminal, std::stop_token interrupt);

}  // namespace ShortcutDownloadFollow

}  // namespace tavro
