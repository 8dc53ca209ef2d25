#pragma once
// What the download and status actions need of the running application: the
// model's link submission and its two job lists. The application implements
// it on its model; an implementation waits until the model has restored its
// queue (polling every 0.05 s for up to 15 s) and otherwise throws
// TavroShortcutError with ShortcutModelText::startingUp.

#include <optional>
#include <string>
#include <vector>

#include "core/model/job_summary.h"
#include "core/model/media_output.h"

namespace tavro {

namespace ShortcutModelText {
inline constexpr const char* startingUp = "Tavro Media is still starting up. Try again in a moment.";
// Said when an action is run without any model to reach.
inline constexpr const char* notConnected =
    "This action needs the Tavro window's downloads, which the command line cannot reach yet.";
// Said when the model went away before it answered (Tavro quit meanwhile).
inline constexpr const char* gone = "Tavro quit before the action finished.";
}  // namespace ShortcutModelText

class ShortcutModelPort {
public:
    struct Submission {
        bool accepted = false;
        std::string status;  // the model's status line after the submission
        // The row that serves an accepted link, when the model names it.
        std::optional<std::string> jobId;
    };
    struct JobLists {
        std::vector<JobSummary> activeJobs;
        std::vector<JobSummary> libraryJobs;
    };

    virtual ~ShortcutModelPort() = default;

    // The model's enqueuePastedURL with no height limit, no forced download,
    // no destination, queue, category or checked size.
    virtual Submission enqueuePastedURL(const std::string& link, bool downloadLater,
                                        const std::optional<MediaOutput>& output) = 0;
    virtual JobLists jobLists() = 0;
};

}  // namespace tavro
