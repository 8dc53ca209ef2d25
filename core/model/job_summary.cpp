/*
 * Builds a job row from a capture, makes the stripped copy of it, derives its labels, progress and
 * file verdict, and converts it to and from JSON. The row is plain data: each answer is worked out
 * afresh from the state and the optional fields, and nothing is cached. The label and the progress
 * bar choose between segment and byte counts by separate tests, so a change to one calls for a
 * look at the other. Encoding strips nothing, so redacted() has to run before a row is written for
 * anyone else.
 */
#include "core/model/job_summary.h"

#include <algorithm>
#include <cmath>

#include "core/util/redaction.h"
#include "core/model/display_formats.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"

namespace tavro {

namespace {

constexpr std::string_view separator = " \u00B7 ";

// Percentages and counts print as plain integers, halves rounded away from zero.
std::string roundedPercent(double value) {
    return std::to_string(static_cast<std::int64_t>(std::round(value)));
}

// The lower bound is applied first, then the upper one; low must not exceed high.
double clamped(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Decides for the labels whether to count segments or bytes. A total of 1 counts as segments only
// while the byte total is missing or not positive; a total of 2 or more does so in every case.
bool usesSegmentProgress(const JobSummary& row) {
    if (!row.segmentsTotal || *row.segmentsTotal <= 0) return false;
    // One "segment" with a byte total is a single file: its bytes say more.
    return !(*row.segmentsTotal == 1 && row.totalBytes && *row.totalBytes > 0);
}

// Has to hold before bytePercent() is called, which reads both fields unchecked. A total of at
// least 1 also rules out a division by zero.
bool knowsBytePercent(const JobSummary& row) { return row.totalBytes && *row.totalBytes >= 1 && row.bytes; }

// 1536 of 2048 bytes gives 75. A transfer that outgrows its announced total, say 300 of 200 bytes,
// works out at 150 and is held at 100.
double bytePercent(const JobSummary& row) {
    return clamped(static_cast<double>(*row.bytes) / static_cast<double>(*row.totalBytes) * 100.0, 0, 100);
}

// The caller must have checked that segmentsTotal is present and at least 1. A missing done count
// reads as 0. With 5 of 5 pieces a running row has no fraction, while a paused or finished one
// gives 1.
std::optional<double> segmentFraction(const JobSummary& row) {
    const std::int64_t total = *row.segmentsTotal;
    const std::int64_t done = row.segmentsDone.value_or(0);
    if (row.state == JobSummary::State::running && done >= total) return std::nullopt;  // joining
    return clamped(static_cast<double>(done) / static_cast<double>(total), 0, 1);
}

// Absent, empty and blank links all come back as no value, so webpageURL() can fall through to the
// next link with one test.
std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& link) {
    if (!link) return std::nullopt;
    std::string trimmed = text::trimmed(*link);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

bool isHeld(JobSummary::State state) {
    return state == JobSummary::State::waiting || state == JobSummary::State::scheduled;
}

// Paused and held rows count as unfinished; a failed row does not, even though it can be retried.
bool isUnfinished(JobSummary::State state) {
    return state != JobSummary::State::done && state != JobSummary::State::error;
}

JobSummary JobSummary::make(std::string jobId, std::string title, State state, std::optional<CaptureJob> capture,
                            JobCategory category) {
    JobSummary row;
    row.jobId = std::move(jobId);
    row.title = std::move(title);
    row.state = state;
    row.category = category;
    // These copies must be taken before the capture is moved into the row below, since its
    // contents cannot be relied on after the move.
    if (capture) {
        row.output = capture->output;
        row.destination = capture->destination;
        row.queueId = capture->queueId;
        row.categoryId = capture->categoryId;
    }
    row.capture = std::move(capture);
    return row;
}

JobSummary JobSummary::redacted() const {
    JobSummary copy = *this;
    if (capture) copy.capture = capture->redacted();
    // A row's links are mostly its capture's own, already redacted above.
    auto redactLink = [&](std::optional<std::string>& link) {
        if (!link) return;
        // Compared with the original capture, because the row's link is still unredacted at this
        // point. A match takes the capture's redacted text, which keeps the two links identical;
        // any other link is redacted by itself.
        std::string redactedLink = capture && *link == capture->pageUrl     ? copy.capture->pageUrl
                                   : capture && *link == capture->source.url ? copy.capture->source.url
                                                                             : Source::redactedURL(*link);
        // A link with nothing left becomes absent rather than an empty string.
        if (redactedLink.empty()) {
            link.reset();
        } else {
            link = std::move(redactedLink);
        }
    };
    redactLink(copy.sourceURL);
    redactLink(copy.pageURL);

    const bool held = isHeld(state);
    // The page link is examined in the original capture, since the copy's link has already been
    // through redaction and may no longer show what is being looked for. Only the copy is marked.
    if (capture && held && tavro::detail::containsSensitiveURLMaterial(capture->pageUrl))
        copy.capture->source.credentialRefreshRequired = true;
    if (held) {
        // An answer already recorded is kept, so redacting a row a second time does not judge it
        // again from a capture that has lost its credentials. Otherwise a row without a capture
        // gets true, and one with a capture gets true only if its source is marked for refresh and
        // holds no transfer credentials.
        if (!waitingNeedsSourceRefresh) {
            copy.waitingNeedsSourceRefresh =
                !capture || (capture->source.credentialRefreshRequired.value_or(false) &&
                             !capture->source.hasTransferCredentials());
        }
    } else {
        copy.waitingNeedsSourceRefresh.reset();
    }
    copy.failedOutputs.reset();
    // Messages carry tool and transfer errors, which can quote signed links,
    // headers and tokens; rows reach the job file, every client and the screen.
    if (message) copy.message = redaction::redact(*message);
    return copy;
}

// A held row never asks for a retry, whatever its last check said. For the others an absent check
// is not a failure; only a recorded false is.
bool JobSummary::needsRetry() const {
    if (isHeld(state)) return false;
    if (state == State::error) return true;
    return verified.has_value() && !*verified;
}

bool JobSummary::needsSubtitleRetry() const {
    // The opening words of the message are the only sign of a subtitle failure here, and the match
    // is exact and case-sensitive. Rewording that message where it is produced would silently turn
    // this off.
    return state == State::done && message && message->starts_with("Subtitles unavailable");
}

FileConfidence JobSummary::fileConfidence(bool isChecking) const {
    if (isChecking) return FileConfidence::checking;
    // The order of the tests matters: a check under way hides everything else, and a failure
    // outranks the state. An empty optional does not equal false, so a check that was never made
    // does not land here, but a finished row without a path does.
    if (state == State::error || verified == false || (state == State::done && !path))
        return FileConfidence::invalid;
    if (state != State::done) return FileConfidence::unverified;
    // A plain file has no duration to go by, so a passed check and a size above zero suffice, and
    // the best it can reach is saved, not verified.
    if (category == JobCategory::file)
        return verified == true && fileBytes && *fileBytes > 0 ? FileConfidence::saved : FileConfidence::unverified;
    // Infinity would pass the comparison with 0, hence the separate finiteness test.
    const bool playable = durationSeconds && std::isfinite(*durationSeconds) && *durationSeconds > 0;
    return verified == true && playable ? FileConfidence::verified : FileConfidence::unverified;
}

bool JobSummary::needsAttention() const {
    return needsRetry() || needsSubtitleRetry() || fileConfidence(false) == FileConfidence::invalid;
}

// Two or more segments take precedence, then bytes, then a single segment. One segment with 250 of
// 1000 bytes gives 0.25; 3 of 4 segments gives 0.75 whatever the byte counts say.
std::optional<double> JobSummary::progressFraction() const {
    if (isHeld(state)) return std::nullopt;
    if (segmentsTotal && *segmentsTotal > 1) return segmentFraction(*this);
    if (totalBytes && *totalBytes >= 1) {
        if (bytes) return clamped(static_cast<double>(*bytes) / static_cast<double>(*totalBytes), 0, 1);
        // The size is known but no bytes are counted yet. The total can only be 1 here, as larger
        // ones returned above, so a running row with no piece done gives 0.
        if (segmentsTotal && *segmentsTotal >= 1) return segmentFraction(*this);
        return std::nullopt;
    }
    if (segmentsTotal && *segmentsTotal >= 1) {
        // One piece of unknown size under way: how far along it is cannot be
        // told, and a bar would stand still at nothing (or full at its end).
        if (*segmentsTotal == 1 && state == State::running) return std::nullopt;
        return segmentFraction(*this);
    }
    return std::nullopt;
}

std::string JobSummary::progressLabel() const {
    switch (state) {
        case State::queued:
            return "queued";
        case State::running: {
            // A pending retry replaces the whole label, so neither progress nor speed is shown
            // beside it.
            if (retrying) {
                return "Retrying (" + std::to_string(retrying->attempt) + " of " +
                       std::to_string(retrying->attempts) + ")\u2026";
            }
            std::string label;
            if (usesSegmentProgress(*this)) {
                const std::int64_t total = *segmentsTotal;
                std::int64_t done = segmentsDone.value_or(0);
                // All pieces are in but the row is still running, so they are being joined;
                // progressFraction() gives no value for the same counts when there are several
                // segments.
                if (done >= total) {
                    label = "Downloading" + std::string(separator) + "merging";
                } else {
                    // A negative count is shown as 0. With 3 of 8 segments the share is 37.5,
                    // printed as 38% and 3/8; 999 of 1000 already rounds to 100%.
                    done = std::max<std::int64_t>(done, 0);
                    const double percent =
                        std::min(std::round(static_cast<double>(done) / static_cast<double>(total) * 100.0), 100.0);
                    label = "Downloading" + std::string(separator) + roundedPercent(percent) + "%" +
                            std::string(separator) + std::to_string(done) + "/" + std::to_string(total);
                }
            } else if (knowsBytePercent(*this)) {
                label = "Downloading" + std::string(separator) + roundedPercent(bytePercent(*this)) + "%";
            } else {
                label = message.value_or("Downloading");
            }
            // Added to whichever label was chosen, the merging one and the row's own message
            // included. A rate below one byte per second is left off.
            if (bytesPerSecond && *bytesPerSecond >= 1)
                label += std::string(separator) + Completeness::formatBytes(*bytesPerSecond) + "/s";
            return label;
        }
        case State::paused: {
            if (usesSegmentProgress(*this)) {
                const std::int64_t total = *segmentsTotal;
                // The clamp needs a total of at least 0, which usesSegmentProgress() has ensured.
                // Unlike a running row, a paused one with 5 of 5 segments reads 100% and 5/5,
                // because nothing is being joined.
                const std::int64_t done = std::clamp<std::int64_t>(segmentsDone.value_or(0), 0, total);
                return "paused" + std::string(separator) +
                       roundedPercent(static_cast<double>(done) / static_cast<double>(total) * 100.0) + "%" +
                       std::string(separator) + std::to_string(done) + "/" + std::to_string(total);
            }
            if (knowsBytePercent(*this)) return "paused" + std::string(separator) + roundedPercent(bytePercent(*this)) + "%";
            return "paused";
        }
        case State::waiting:
            return "Waiting to start" + std::string(separator) +
                   compactMessage(message).value_or("Choose Start to download.");
        case State::scheduled:
            return "Scheduled" + std::string(separator) +
                   compactMessage(message).value_or("The app must be running at the chosen time.");
        case State::done: {
            // A failed check replaces the label altogether, so neither size nor duration is shown.
            // A check never made still reads as saved, only without the closing word.
            if (verified == false) return compactMessage(message).value_or("file missing");
            std::string label = "saved";
            if (fileBytes) label += std::string(separator) + Completeness::formatBytes(*fileBytes);
            if (durationSeconds) label += std::string(separator) + Completeness::formatDuration(*durationSeconds);
            if (fileConfidence(false) == FileConfidence::verified) label += std::string(separator) + "verified";
            return label;
        }
        case State::error:
            return compactMessage(message).value_or("error");
    }
    return "error";
}

std::string JobSummary::transferSizeLabel() const {
    // Zero bytes is a known amount, whereas a total of zero counts as unknown: 0 bytes without a
    // total still reads as transferred with the size unknown.
    const bool bytesKnown = bytes && *bytes >= 0;
    const bool totalKnown = totalBytes && *totalBytes >= 1;
    if (bytesKnown && totalKnown)
        return Completeness::formatBytes(*bytes) + " / " + Completeness::formatBytes(*totalBytes);
    if (bytesKnown) return Completeness::formatBytes(*bytes) + " transferred" + std::string(separator) + "size unknown";
    if (totalKnown) return "Total " + Completeness::formatBytes(*totalBytes);
    return "Size unknown";
}

std::optional<std::string> JobSummary::webpageURL() const {
    if (auto page = nonEmptyTrimmed(pageURL)) return page;
    return nonEmptyTrimmed(sourceURL);
}

std::optional<std::string> JobSummary::streamURL() const {
    auto stream = nonEmptyTrimmed(sourceURL);
    // When the page link is blank, webpageURL() returns this same source link, so the two match
    // and the link is not offered twice.
    if (!stream || stream == webpageURL()) return std::nullopt;
    return stream;
}

// These words are the stored form of a state, used for writing and for reading back, so changing
// one makes rows saved earlier unreadable.
std::string_view rawValue(JobSummary::State state) {
    switch (state) {
        case JobSummary::State::queued: return "queued";
        case JobSummary::State::running: return "running";
        case JobSummary::State::paused: return "paused";
        case JobSummary::State::waiting: return "waiting";
        case JobSummary::State::scheduled: return "scheduled";
        case JobSummary::State::done: return "done";
        case JobSummary::State::error: return "error";
    }
    return "error";
}

template <>
std::optional<JobSummary::State> fromRawValue<JobSummary::State>(std::string_view raw) {
    using State = JobSummary::State;
    // Searches by way of rawValue(), so each spelling is kept in one place. A new state must be
    // added to this list too, or it could be written but not read back.
    for (auto state : {State::queued, State::running, State::paused, State::waiting, State::scheduled, State::done,
                       State::error})
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

void to_json(Json& j, const JobSummary& row) {
    using namespace jsonfields;
    // Tested before j is touched, so a throw leaves it unchanged. JSON has no notation for
    // infinity or NaN, and the library would print null instead.
    if (row.durationSeconds && !std::isfinite(*row.durationSeconds))
        throw JobSummaryEncodingError("durationSeconds: not a finite number");
    j = Json::object();
    put(j, "jobId", row.jobId);
    put(j, "title", row.title);
    put(j, "state", row.state);
    putOptional(j, "path", row.path);
    putOptional(j, "message", row.message);
    putOptional(j, "bytes", row.bytes);
    putOptional(j, "totalBytes", row.totalBytes);
    putOptional(j, "segmentsDone", row.segmentsDone);
    putOptional(j, "segmentsTotal", row.segmentsTotal);
    putOptional(j, "sourceURL", row.sourceURL);
    putOptional(j, "pageURL", row.pageURL);
    putOptional(j, "fileBytes", row.fileBytes);
    putOptional(j, "durationSeconds", row.durationSeconds);
    putOptional(j, "verified", row.verified);
    if (row.capture) j["capture"] = *row.capture;
    putOptional(j, "bytesPerSecond", row.bytesPerSecond);
    putOptional(j, "speedPreset", row.speedPreset);
    putOptional(j, "thumbnailPath", row.thumbnailPath);
    put(j, "category", row.category);
    if (row.output) j["output"] = *row.output;
    putOptional(j, "waitingNeedsSourceRefresh", row.waitingNeedsSourceRefresh);
    putOptional(j, "scheduledStartAt", row.scheduledStartAt);
    putOptional(j, "scheduleId", row.scheduleId);
    putOptional(j, "hadScheduledStart", row.hadScheduledStart);
    if (row.destination) j["destination"] = *row.destination;
    putOptional(j, "queueId", row.queueId);
    putOptional(j, "categoryId", row.categoryId);
    putOptional(j, "desktopRevision", row.desktopRevision);
    putOptional(j, "admittedFolder", row.admittedFolder);
    // An empty list is written as an empty array and so stays distinct from an absent one. The
    // retrying field has no key at all.
    if (row.failedOutputs) {
        Json outputs = Json::array();
        for (const auto& output : *row.failedOutputs) outputs.push_back(output);
        j["failedOutputs"] = std::move(outputs);
    }
}

void from_json(const Json& j, JobSummary& row) {
    using namespace jsonfields;
    requireObject(j, "JobSummary");
    // Everything is read and checked in a local row, so a throw at any point leaves the caller's
    // row intact.
    JobSummary out;
    out.jobId = required<std::string>(j, "jobId");
    out.title = required<std::string>(j, "title");
    out.state = required<JobSummary::State>(j, "state");
    out.path = optional<std::string>(j, "path");
    out.message = optional<std::string>(j, "message");
    out.bytes = optional<std::int64_t>(j, "bytes");
    out.totalBytes = optional<std::int64_t>(j, "totalBytes");
    out.segmentsDone = optional<std::int64_t>(j, "segmentsDone");
    out.segmentsTotal = optional<std::int64_t>(j, "segmentsTotal");
    out.sourceURL = optional<std::string>(j, "sourceURL");
    out.pageURL = optional<std::string>(j, "pageURL");
    out.fileBytes = optional<std::int64_t>(j, "fileBytes");
    out.durationSeconds = optional<double>(j, "durationSeconds");
    out.verified = optional<bool>(j, "verified");
    out.capture = optional<CaptureJob>(j, "capture");
    out.bytesPerSecond = optional<std::int64_t>(j, "bytesPerSecond");
    out.speedPreset = optional<SpeedPreset>(j, "speedPreset");
    out.thumbnailPath = optional<std::string>(j, "thumbnailPath");
    // A row saved without a category is read as video, the same default as in the struct.
    out.category = optional<JobCategory>(j, "category").value_or(JobCategory::video);
    out.output = optional<MediaOutput>(j, "output");
    out.waitingNeedsSourceRefresh = optional<bool>(j, "waitingNeedsSourceRefresh");
    out.scheduledStartAt = optional<std::int64_t>(j, "scheduledStartAt");
    out.scheduleId = optional<std::string>(j, "scheduleId");
    out.hadScheduledStart = optional<bool>(j, "hadScheduledStart");
    out.destination = optional<DownloadDestination>(j, "destination");
    out.queueId = optional<std::string>(j, "queueId");
    out.categoryId = optional<std::string>(j, "categoryId");
    out.desktopRevision = optional<std::string>(j, "desktopRevision");
    out.admittedFolder = optional<std::string>(j, "admittedFolder");
    // Clean-up bookkeeping must never cost the user a row: a damaged list is
    // dropped and the rest of the row stands.
    try {
        out.failedOutputs = optional<std::vector<ProducedOutput>>(j, "failedOutputs");
    } catch (const std::exception&) {
        out.failedOutputs.reset();
    }

    // The start time and the id stand or fall together. The start must lie between 1 and the
    // limit, so 0 is refused, and the id must have the 36 characters of a UUID written with
    // hyphens.
    if (out.state == JobSummary::State::scheduled) {
        const bool validStart = out.scheduledStartAt && *out.scheduledStartAt >= 1 &&
                                *out.scheduledStartAt <= JobSummaryLimits::latestScheduledStart;
        const bool validId = out.scheduleId && out.scheduleId->size() == 36 && isUuidText(*out.scheduleId);
        if (!validStart || !validId) jsonfields::failCorrupted("scheduleId", "Invalid scheduled download intent.");
    } else if (out.scheduledStartAt || out.scheduleId) {
        jsonfields::failCorrupted("scheduleId", "Only scheduled downloads may carry an armed occurrence.");
    }
    row = std::move(out);
}

}  // namespace tavro
