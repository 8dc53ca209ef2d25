/*
 * Compares a new capture with queue rows in two stages: outputMatches() decides whether both would
 * produce the same output in the same place, and a media test then decides whether they fetch the
 * same thing. The two searches walk the rows in list order and return the first match, testing the
 * stored row's state before they build its full summary. The queue state is only read.
 */
#include "core/queue/duplicate_matching.h"

#include <algorithm>

#include "core/model/library_key.h"
#include "core/model/media_archive.h"
#include "core/queue/queue_workspace.h"

namespace tavro {
namespace {

// An admitted folder takes precedence over the row's destination and category, so a later change
// to either does not alter where the row is taken to write.
std::filesystem::path rowFolder(const QueueState& state, const JobSummary& row) {
    if (row.admittedFolder) {
        // Compared in the same standard, link-resolved form as every
        // effective folder.
        DownloadDestination admitted;
        admitted.folder = *row.admittedFolder;
        return effectiveFolder(state.workspaceDefinitions, state.outputDirectory, admitted, std::nullopt);
    }
    return effectiveFolder(state.workspaceDefinitions, state.outputDirectory, row.destination, row.categoryId);
}

template <typename Found>
bool sameExisting(const Found& a, const Found& b) {
    // Two lookups that both find nothing count as equal, so a capture without a queue can match a
    // row whose queue no longer exists. One found and one not found differ.
    if (!a || !b) return a.has_value() == b.has_value();
    return a->id == b->id;
}

bool needsRetryForCapture(const JobSummary& row) {
    if (isHeld(row.state)) return false;
    return row.state == JobSummary::State::error || row.verified == false || row.needsSubtitleRetry();
}

}  // namespace

bool outputMatches(const QueueState& state, const CaptureJob& capture, const JobSummary& row) {
    const auto& definitions = state.workspaceDefinitions;
    const auto captureFolder =
        effectiveFolder(definitions, state.outputDirectory, capture.destination, capture.categoryId);
    if (captureFolder.string() != rowFolder(state, row).string()) return false;

    // No destination and a destination without a file name both give an empty name here, so the
    // two match each other.
    const std::optional<std::string> captureName = capture.destination ? capture.destination->filename : std::nullopt;
    const std::optional<std::string> rowName = row.destination ? row.destination->filename : std::nullopt;
    if (captureName != rowName) return false;

    // A missing destination counts as keepBoth and so equals one that names keepBoth explicitly.
    const auto collision = [](const std::optional<DownloadDestination>& destination) {
        return destination ? destination->collision : DownloadDestination::Collision::keepBoth;
    };
    if (collision(capture.destination) != collision(row.destination)) return false;

    if (!sameExisting(definitions.queue(capture.queueId), definitions.queue(row.queueId))) return false;
    if (!sameExisting(definitions.category(capture.categoryId), definitions.category(row.categoryId))) return false;

    // With no saved capture there are no output choices to compare, so such a row matches only a
    // capture whose output is absent or default.
    if (!row.capture) return !capture.output || capture.output->isDefault();
    // A row that is not held and has a speedPreset is compared as stored. Other rows get the
    // current preferences first, as the new capture always does.
    const CaptureJob saved = isHeld(row.state) || !row.capture->speedPreset
                                 ? state.preferences.applying(*row.capture)
                                 : *row.capture;
    return hasSameOutput(state.preferences.applying(capture), saved);
}

bool mayNeedRetry(const JobRow& stored) {
    const JobSummary::State state = stored.state();
    if (state == JobSummary::State::error) return true;
    if (isHeld(state)) return false;
    if (stored.packed().verified() == false) return true;
    const auto message = stored.packed().message();
    // The stored message must keep this exact beginning: a finished row worded otherwise is
    // skipped before its summary is ever asked about subtitles.
    return state == JobSummary::State::done && message && message->starts_with("Subtitles unavailable");
}

std::optional<JobSummary> activeDownload(const QueueState& state, const CaptureJob& capture) {
    for (const auto& stored : state.rows.list()) {
        if (!isUnfinished(stored->state())) continue;
        const JobSummary row = stored->summary();
        // The output is compared before the media, so the same video going to another folder or
        // under another file name is not a duplicate.
        if (!outputMatches(state, capture, row)) continue;
        if (Completeness::matchesActiveDownload(row, capture.source.url, capture.pageUrl)) return row;
    }
    return std::nullopt;
}

std::optional<JobSummary> retryableDownload(const QueueState& state, const CaptureJob& capture) {
    for (const auto& stored : state.rows.list()) {
        if (!mayNeedRetry(*stored)) continue;
        const JobSummary row = stored->summary();
        // mayNeedRetry() is only a first filter on the packed row; the full summary has the final
        // say. The filter must therefore let through every row this test would accept.
        if (!needsRetryForCapture(row)) continue;
        if (!outputMatches(state, capture, row)) continue;
        if (Completeness::matchesActiveDownload(row, capture.source.url, capture.pageUrl)) return row;
    }
    return std::nullopt;
}

bool isSavedDuplicate(const QueueState& state, const CaptureJob& capture, const JobSummary& row) {
    if (!isHeld(row.state) || !outputMatches(state, capture, row)) return false;
    return Completeness::matchesActiveDownload(row, capture.source.url, capture.pageUrl);
}

bool servesSameMedia(const QueueState& state, const CaptureJob& capture, const JobSummary& row) {
    if (!outputMatches(state, capture, row)) return false;
    if (capture.kind == MediaKind::file) {
        if (!row.capture || row.capture->source.url != capture.source.url) return false;
        // Even an identical link does not match when the saved source needs its credentials
        // refreshed.
        return !row.capture->source.needsCredentialRefresh();
    }
    std::vector<std::string> candidates;
    if (!capture.source.url.empty()) candidates.push_back(Completeness::libraryKey(capture.source.url));
    // The page's key counts only when it names a single video, since captures from a page listing
    // many would otherwise match one another. If the source link is empty too, there are no
    // candidates and the answer is false.
    if (const std::string page = Completeness::libraryKey(capture.pageUrl); Completeness::isUniqueVideoKey(page))
        candidates.push_back(page);
    const auto keys = Completeness::keys(row);
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
        return std::find(candidates.begin(), candidates.end(), key) != candidates.end();
    });
}

}  // namespace tavro
