/*
 * Finds which previously unfinished jobs have since settled and words a single message about them.
 * One overload reduces the earlier list to a set of ids and passes it to the other, which sorts
 * the matching jobs into failures and completions and picks a sentence from TransferNews. Failures
 * take precedence, so completions are reported only when nothing failed.
 */
#include "app/model/transfer_news.h"

#include <filesystem>
#include <unordered_set>

#include "core/queue/queue_messages.h"
#include "core/util/text.h"

namespace tavro {

namespace {

bool endsSentence(const std::string& text) {
    // The empty check must come first, since back() on an empty string is undefined.
    return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

std::string quoted(const std::string& title) { return "\u201C" + title + "\u201D"; }

bool blank(const std::string& text) { return text::trimmed(text).empty(); }

}  // namespace

namespace TransferNews {

// A full stop is added only where the message lacks an ending: "Disk full" gains one, "Try again!"
// does not.
std::string failed(const std::string& title, const std::string& message) {
    const std::string subject = blank(title) ? "A download" : quoted(title);
    if (message.empty()) return subject + " failed.";
    return subject + " failed: " + message + (endsSentence(message) ? "" : ".");
}

std::string finished(const std::string& title) {
    return blank(title) ? "A download finished." : quoted(title) + " is downloaded.";
}

std::string nameOf(const JobSummary& job) {
    if (!blank(job.title)) return job.title;
    if (job.path) return std::filesystem::path(*job.path).filename().string();
    // An empty name makes failed() and finished() use their general wording.
    return {};
}

std::string severalFailed(std::size_t count) {
    return std::to_string(count) + " downloads failed. The Library lists them with the reason.";
}

std::string severalFinished(std::size_t count) { return std::to_string(count) + " downloads finished."; }

}  // namespace TransferNews

std::optional<std::string> settledTransferNews(const std::vector<JobSummary>& before,
                                               const std::vector<JobSummary>& now) {
    std::unordered_set<std::string> unfinished;
    for (const JobSummary& job : before) {
        // Jobs already settled in the earlier list are left out, so they are not announced again.
        if (job.state == JobSummary::State::queued || job.state == JobSummary::State::running)
            unfinished.insert(job.jobId);
    }
    return settledTransferNews(unfinished, now);
}

std::optional<std::string> settledTransferNews(const std::unordered_set<std::string>& unfinished,
                                               const std::vector<JobSummary>& now) {
    if (unfinished.empty()) return std::nullopt;
    // These point into now, so they are valid only while that vector is unchanged.
    std::vector<const JobSummary*> failures;
    std::vector<const JobSummary*> completions;
    for (const JobSummary& job : now) {
        // Only jobs present in now are looked at; an unfinished job that has left the list
        // produces no news.
        if (!unfinished.contains(job.jobId)) continue;
        // A cancelled job counts as neither failure nor completion. An error without a message
        // differs from the cancelled text and so counts as a failure.
        if (job.state == JobSummary::State::error && job.message != std::optional<std::string>(QueueMessages::cancelled))
            failures.push_back(&job);
        if (job.state == JobSummary::State::done) completions.push_back(&job);
    }
    // With one failure and four completions, only the failure is reported.
    if (failures.size() == 1)
        return TransferNews::failed(TransferNews::nameOf(*failures.front()),
                                    failures.front()->message.value_or(std::string()));
    if (failures.size() > 1) return TransferNews::severalFailed(failures.size());
    if (completions.size() == 1) return TransferNews::finished(TransferNews::nameOf(*completions.front()));
    if (completions.size() > 1) return TransferNews::severalFinished(completions.size());
    return std::nullopt;
}

}  // namespace tavro
