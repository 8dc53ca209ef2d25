#pragma once
// The status action's downloads when no Tavro runs: the job file read once,
// as a start would show it, by a queue that only reads (JobQueueOptions::
// readOnly). Reading starts nothing and writes nothing: a download that a
// kill interrupted stays in the file as it was, for the next start that
// runs the queue. There is no model here to hand a link to; a submission
// is refused.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/shortcuts/shortcut_model_port.h"

namespace tavro {

class JobQueue;
class TimerScheduler;

class ShortcutLibraryReader final : public ShortcutModelPort {
public:
    // `jobsFile` is the support folder's "jobs.json"; nothing is read yet.
    ShortcutLibraryReader(std::filesystem::path jobsFile, std::filesystem::path outputDirectory);
    ~ShortcutLibraryReader() override;

    ShortcutLibraryReader(const ShortcutLibraryReader&) = delete;
    ShortcutLibraryReader& operator=(const ShortcutLibraryReader&) = delete;

    // Throws TavroShortcutError with ShortcutModelText::notConnected.
    Submission enqueuePastedURL(const std::string& link, bool downloadLater,
                                const std::optional<MediaOutput>& output) override;
    // The two lists as the window would show them after a start; the file
    // is read at the first call. A library that cannot be read lists
    // nothing, as the window does.
    JobLists jobLists() override;

private:
    std::mutex mutex_;
    std::shared_ptr<TimerScheduler> scheduler_;  // outlives the queue
    std::shared_ptr<JobQueue> queue_;
    bool loaded_ = false;
};

}  // namespace tavro
