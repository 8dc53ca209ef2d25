#pragma once
// What the status line says when downloads end on their own, with no
// command of the user's behind it: a download that failed leaves the
// Downloads list for the Library, and without a word the line would go on
// saying "Queued." for it. Pure, so the refresh can ask it off the GUI
// thread.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/job_summary.h"

namespace tavro {

namespace TransferNews {
// "“Late upload” failed: The server has no file at this address (HTTP 404)."
// A title that is empty or only white space is never quoted: "A download
// failed: ..." instead.
std::string failed(const std::string& title, const std::string& message);
// "“Late upload” is downloaded."; "A download finished." without a title.
std::string finished(const std::string& title);
// What a sentence calls a job: its title, else (empty or only white space)
// its file's name, else nothing (empty).
std::string nameOf(const JobSummary& job);
// "3 downloads failed. The Library lists them with the reason."
std::string severalFailed(std::size_t count);
// "3 downloads finished."
std::string severalFinished(std::size_t count);
}  // namespace TransferNews

// The sentence for the jobs that were unfinished in `before` (the last
// active list the window showed) and are done or failed in `now`; failures
// before completions. None when nothing settled; a cancellation is the
// user's own doing and says nothing here.
std::optional<std::string> settledTransferNews(const std::vector<JobSummary>& before,
                                               const std::vector<JobSummary>& now);
// The same for the jobs of `unfinished`, known to have been under way.
std::optional<std::string> settledTransferNews(const std::unordered_set<std::string>& unfinished,
                                               const std::vector<JobSummary>& now);

}  // namespace tavro
