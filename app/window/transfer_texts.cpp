/*
 * Derives what the transfer views show from values passed in: a filtered and sorted list of jobs,
 * and the text lines for one job. The list functions all end in the pointer overload of
 * shownTransfers, which filters, searches and then sorts. The line functions join optional parts
 * with a separator and leave out parts the job or workspace lacks. Nothing is kept between calls.
 */
#include "app/window/transfer_texts.h"

#include <QString>
#include <QTimeZone>

#include <algorithm>

#include "app/style/qt_text.h"
#include "core/model/source.h"
#include "core/queue/scheduled_start_time.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro {
namespace {

// The job's own output wins over the one in its capture; with neither, outputText falls through to
// the video wording.
std::optional<MediaOutput> effectiveOutput(const JobSummary& job) {
    if (job.output) return job.output;
    if (job.capture) return job.capture->output;
    return std::nullopt;
}

// The order of the tests decides the text: a plain file is named first, then an audio output, and
// only then is a video height looked at. A capture whose selection has height 720 gives "Video ·
// up to 720p", and without a height just "Video".
std::string outputText(const JobSummary& job) {
    if (job.category == JobCategory::file) return "Original file";
    if (const auto output = effectiveOutput(job); output && output->audio) {
        switch (*output->audio) {
        case MediaOutput::Audio::original:
            return "Original audio";
        case MediaOutput::Audio::mp3:
            return "MP3 audio";
        case MediaOutput::Audio::m4a:
            return "M4A audio";
        }
    }
    if (job.capture && job.capture->selection && job.capture->selection->height)
        return "Video \u00B7 up to " + std::to_string(*job.capture->selection->height) + "p";
    return "Video";
}

// A missing page link, one that does not parse and one without a host all give the same fallback
// text. The display form of the host is preferred when the parser supplies one.
std::string sourceHost(const JobSummary& job) {
    const std::optional<std::string> page = job.webpageURL();
    if (!page) return std::string(TransferTexts::sourceUnavailable);
    const std::optional<Url> url = Url::parse(*page);
    if (!url || !url->host || url->host->empty()) return std::string(TransferTexts::sourceUnavailable);
    return url->displayHost.value_or(*url->host);
}

bool contains(const QString& haystack, const QString& needle) { return haystack.contains(needle, Qt::CaseInsensitive); }

}  // namespace

std::vector<const JobSummary*> shownTransfers(const std::vector<const JobSummary*>& jobs,
                                              const DownloadQueueFilter& filter, std::string_view query,
                                              LibraryOrder order) {
    // Trimmed once before the loop, so a query of blanks counts as no query and keeps each job
    // that passes the filter.
    const QString trimmed = qs(query).trimmed();
    std::vector<const JobSummary*> kept;
    kept.reserve(jobs.size());
    for (const JobSummary* job : jobs) {
        if (!filter.keeps(*job)) continue;
        // The title is tried first, so the link is redacted only when the title does not match.
        // Searching the redacted form means text removed from the link cannot produce a match.
        if (trimmed.isEmpty() || contains(qs(job->title), trimmed) ||
            contains(qs(Source::redactedURL(job->webpageURL().value_or(""))), trimmed))
            kept.push_back(job);
    }
    if (order != LibraryOrder::defaultOrder) {
        // The library's title order: numbers by value, equal titles in the
        // model's order.
        const bool ascending = order == LibraryOrder::titleAscending;
        // Descending order flips the comparison instead of reversing the sorted list. Equal titles
        // compare as false both ways, so the stable sort leaves them in the order they came in.
        std::stable_sort(kept.begin(), kept.end(), [ascending](const JobSummary* a, const JobSummary* b) {
            const int compared = text::compareNumeric(a->title, b->title);
            return ascending ? compared < 0 : compared > 0;
        });
    }
    return kept;
}

// The pointers refer to the caller's vector and live only during this call; the result holds
// copies and may outlive it.
std::vector<JobSummary> shownTransfers(const std::vector<JobSummary>& jobs, const DownloadQueueFilter& filter,
                                       std::string_view query, LibraryOrder order) {
    std::vector<const JobSummary*> listed;
    listed.reserve(jobs.size());
    for (const JobSummary& job : jobs) listed.push_back(&job);
    std::vector<JobSummary> shown;
    for (const JobSummary* job : shownTransfers(listed, filter, query, order)) shown.push_back(*job);
    return shown;
}

std::vector<JobSummary> displayedTransfers(const std::vector<JobSummary>& jobs, std::string_view query,
                                           LibraryOrder order) {
    return shownTransfers(jobs, DownloadQueueFilter::all(), query, order);
}

std::string transferSourceAndOutput(const JobSummary& job, const DownloadWorkspace& workspace) {
    std::string text = sourceHost(job);
    text += TransferTexts::separator;
    text += outputText(job);
    if (job.queueId) {
        // A job can still name a queue the workspace no longer has; the line then simply omits it,
        // and the category below is treated alike.
        const auto queue = std::find_if(workspace.queues.begin(), workspace.queues.end(),
                                        [&](const NamedDownloadQueue& q) { return q.id == *job.queueId; });
        if (queue != workspace.queues.end()) {
            text += TransferTexts::separator;
            text += queue->name;
            if (queue->stopped) text += " (stopped)";
        }
    }
    if (job.categoryId) {
        const auto category = std::find_if(workspace.categories.begin(), workspace.categories.end(),
                                           [&](const DownloadCategory& c) { return c.id == *job.categoryId; });
        if (category != workspace.categories.end()) {
            text += TransferTexts::separator;
            text += category->name;
        }
    }
    return text;
}

// The workspace's block comes first, so a job with both reasons reports only that one. An unset
// refresh flag counts as false.
std::optional<std::string> heldStartBlock(const JobSummary& job, const std::optional<std::string>& workspaceBlock) {
    if (workspaceBlock) return workspaceBlock;
    if (job.waitingNeedsSourceRefresh.value_or(false)) return std::string(TransferTexts::needsRefreshing);
    return std::nullopt;
}

// A scheduled job with a start time is answered at once and gets no size. A job marked scheduled
// but without a time goes on to the general cases.
std::string transferStatus(const JobSummary& job, const std::optional<std::string>& startBlock,
                           std::string_view timeZone) {
    using State = JobSummary::State;
    if (job.state == State::scheduled && job.scheduledStartAt) {
        std::string text = "Scheduled \u00B7 " + ScheduledStartTime::label(*job.scheduledStartAt, timeZone);
        // One note at most is added: the block hides the job's own message.
        const std::optional<std::string> note = startBlock ? startBlock : JobSummary::compactMessage(job.message);
        if (note) text += std::string(TransferTexts::separator) + *note;
        return text;
    }
    std::string text;
    if (startBlock && job.state == State::queued)
        text = "Queued \u00B7 " + *startBlock;
    else if (startBlock && job.state == State::waiting)
        text = "Waiting to start \u00B7 " + *startBlock;
    else if (!startBlock && job.state == State::queued)
        text = std::string(TransferTexts::waitingForSlot);
    else
        text = job.progressLabel();
    // States that isHeld accepts end without a size. A queued job with no block reads "Queued ·
    // Waiting for a slot · " and then its size label.
    if (!isHeld(job.state)) text += std::string(TransferTexts::separator) + job.transferSizeLabel();
    return text;
}

// Looks only at the start time and not at the state, unlike transferStatus, and adds neither a
// block nor a size.
std::string inspectorStatus(const JobSummary& job, std::string_view timeZone) {
    if (job.scheduledStartAt) return "Scheduled \u00B7 " + ScheduledStartTime::label(*job.scheduledStartAt, timeZone);
    return job.progressLabel();
}

std::string currentTimeZoneId() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? std::string("UTC") : id.toStdString();
}

}  // namespace tavro
