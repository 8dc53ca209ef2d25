#include "core/fetch/parallel_download.h"

#include <algorithm>
#include <exception>

#include "core/fetch/body_file_client.h"
#include "core/fetch/fetch_files.h"
#include "core/fetch/file_downloader.h"
#include "core/http/body_over_cap_error.h"
#include "core/http/http_retry.h"
#include "core/http/http_status_text.h"
#include "core/http/range_validation.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"
#include "core/runtime/task_group.h"
#include "core/util/cancellation.h"
#include "core/util/text.h"

namespace tavro {
namespace {

std::string statusMessage(std::int64_t status) { return httpStatusSentence(status); }

}  // namespace

ParallelRangedDownload::ParallelRangedDownload(const FetchContext& context) : context_(context) {
    context_.maxAttempts = std::max(context_.maxAttempts, 1);
}

std::optional<RangeSupport> ParallelRangedDownload::rangeSupport(const HTTPResponse& head) {
    if (head.status != 200) return std::nullopt;
    if (const auto accept = FileDownloader::headerValue(head.headers, "Accept-Ranges")) {
        if (ascii::lowercased(text::trimmed(*accept)) == "none") return std::nullopt;
    }
    auto tag = FileDownloader::strongETag(head);
    if (!tag) return std::nullopt;
    const auto total = FileDownloader::parseTotalBytes(200, head.headers, 0, head.contentLength);
    if (!total || *total <= 0) return std::nullopt;
    return RangeSupport{*total, std::move(*tag)};
}

std::vector<HlsByteRange> ParallelRangedDownload::splitRanges(std::int64_t total, std::int64_t count) {
    const std::int64_t n = std::max<std::int64_t>(count, 1);
    std::vector<HlsByteRange> ranges;
    ranges.reserve(static_cast<std::size_t>(n));
    std::int64_t offset = 0;
    for (std::int64_t k = n; k >= 1; --k) {
        const std::int64_t length = (total - offset + k - 1) / k;
        ranges.push_back(HlsByteRange{length, offset});
        offset += length;
    }
    return ranges;
}

ParallelRangedDownload::SharedProgress::SharedProgress(const ProgressCallback& sink, std::int64_t total,
                                                       std::int64_t start)
    : sink_(sink), total_(total), bytes_(start) {}

void ParallelRangedDownload::SharedProgress::add(std::int64_t bytes) {
    if (!sink_) return;
    const std::lock_guard guard(mutex_);
    bytes_ = std::clamp<std::int64_t>(bytes_ + bytes, 0, total_);
    if (bytes_ - reported_ < FileDownloadLimits::progressStepBytes) return;
    reported_ = bytes_;
    sink_(ProgressUpdate{bytes_, total_, 1, 1});
}

void ParallelRangedDownload::SharedProgress::finish() {
    if (!sink_) return;
    const std::lock_guard guard(mutex_);
    bytes_ = reported_ = total_;
    sink_(ProgressUpdate{total_, total_, 1, 1});
}

ParallelOutcome ParallelRangedDownload::run(const Url& url, const Source& source, const std::filesystem::path& dest,
                                            int connections, const RangeSupport& support, bool routedFile,
                                            bool rejectUnexpectedHTML, const ProgressCallback& onProgress,
                                            std::stop_token token) const {
    // Every part writes its bytes straight into their place in one file,
    // which becomes the destination by a rename once all of them passed
    // their checks: nothing is copied, and the destination (with whatever a
    // single connection may resume from) is untouched until then.
    const std::filesystem::path partsFile = FileDownloader::partsPath(dest);
    const std::filesystem::path journalFile = PartsJournal::pathFor(dest);
    const ResumeCheckpoint resource{ResumeCheckpoint::digest(source), support.tag, support.total};
    const auto discardParts = [&] { FileDownloader::removeParts(dest); };

    std::vector<Part> parts;
    std::optional<PartsJournal> journal;
    if (const auto earlier = PartsJournal::read(journalFile); earlier && earlier->header.resource == resource) {
        const auto ranges = splitRanges(support.total, earlier->header.parts);
        std::int64_t reach = 0;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const std::int64_t done = std::clamp<std::int64_t>(earlier->partBytes[i], 0, ranges[i].length);
            parts.push_back(Part{i, ranges[i], done});
            if (done > 0) reach = ranges[i].offset + done;
        }
        // A parts file shorter than the bytes on record was not left by
        // that run alone.
        if (regularFileSize(partsFile).value_or(-1) >= reach) journal = PartsJournal::reopen(journalFile);
    }
    if (!journal) {
        const std::int64_t count = std::max<std::int64_t>(
            std::min<std::int64_t>({connections, FileDownloadLimits::maximumConnections, support.total}), 1);
        parts.clear();
        const auto ranges = splitRanges(support.total, count);
        for (std::size_t i = 0; i < ranges.size(); ++i) parts.push_back(Part{i, ranges[i], 0});
        truncateFile(partsFile);
        journal = PartsJournal::create(journalFile, PartsJournalHeader{resource, count});
    }

    std::int64_t kept = 0;
    for (const auto& part : parts) kept += part.done;
    SharedProgress progress(onProgress, support.total, kept);
    progress.add(0);

    std::size_t started = 0;
    std::size_t finished = 0;
    bool retry = false;
    TaskGroup<PartResult> group(parts.size(), token);
    for (const Part& part : parts) {
        if (part.done == part.range.length) continue;
        ++started;
        group.add([&, part](std::stop_token partToken) {
            try {
                return fetchPart(url, source, partsFile, part, support, routedFile, rejectUnexpectedHTML, *journal,
                                 progress, partToken);
            } catch (const std::exception& error) {
                // The group tells a part that obeyed its stop from a real
                // failure by this one type.
                if (isCancellation(error)) throw CancellationError();
                throw;
            }
        });
    }
    try {
        group.run([&](std::size_t, PartResult& result) {
            if (result == PartResult::retrySingle) {
                // The others' answers no longer matter: one connection takes over.
                retry = true;
                group.stop();
                return;
            }
            ++finished;
        });
    } catch (const CancellationError&) {
        throw;
    } catch (const EngineError&) {
        // A part's failure while the download itself is being cancelled is
        // that cancellation.
        throwIfCancelled(token);
        throw;
    }  // every part has ended here

    throwIfCancelled(token);
    if (retry || finished != started) {
        discardParts();
        return ParallelOutcome::retrySingle;
    }
    // Each part checked its own bytes; a file of another size was written by
    // someone else too, and one connection fetches it again.
    if (regularFileSize(partsFile) != support.total) {
        discardParts();
        return ParallelOutcome::retrySingle;
    }

    FileDownloader::clearCheckpoint(dest);
    replaceFile(partsFile, dest);
    // The journal stays until the file downloader has noted the finished
    // file: until then it tells a run after a crash that the file is whole.
    journal.reset();
    progress.finish();
    return ParallelOutcome::assembled;
}

ParallelRangedDownload::PartResult ParallelRangedDownload::fetchPart(const Url& url, const Source& source,
                                                                     const std::filesystem::path& partsFile,
                                                                     Part part, const RangeSupport& support,
                                                                     bool routedFile, bool rejectUnexpectedHTML,
                                                                     const PartsJournal& journal,
                                                                     SharedProgress& progress,
                                                                     std::stop_token token) const {
    HTTPHeaders headers = HeaderBuilder::headers(source);
    headers["If-Range"] = support.tag;
    const bool routed = routedFile && isSystemClient(context_.client);

    // `part.done` bytes of the part are in the parts file; `written` more
    // came with the answer under way. They are the resource's own bytes at
    // their own places (the head named this range of this tag), so an
    // answer that stops part-way keeps them: the next attempt, or the next
    // run, asks only for the rest. The journal hears of them every step,
    // and exactly when the part's work ends however it ends.
    std::int64_t written = 0;
    std::int64_t recorded = part.done;
    struct FinalRecord {
        const PartsJournal& journal;
        const Part& part;
        const std::int64_t& written;
        const std::int64_t& recorded;
        ~FinalRecord() {
            if (part.done + written > recorded) journal.record(part.index, part.done + written);
        }
    } finalRecord{journal, part, written, recorded};

    // A part's bytes go into the shared file only under a head that names
    // the range asked for of this very resource.
    HlsByteRange asked;
    bool headFits = false;
    auto judgeHead = [&](std::int64_t status, const HTTPHeaders& answer) {
        headFits = status == 206 && partHeadFits(answer, asked, support);
        return headFits;
    };
    auto onBytes = [&](std::int64_t bytes, std::int64_t) {
        progress.add(bytes - written);
        written = bytes;
        if (part.done + written - recorded >= PartsJournalLimits::recordStepBytes) {
            recorded = part.done + written;
            journal.record(part.index, recorded);
        }
    };
    // Only a 206 is kept: a whole-file answer to a part request means the
    // server does not serve ranges, and one connection copes with that.
    const std::unique_ptr<HTTPClient> client =
        makeBodyFileClient(context_.client, BodyFileOptions{.file = partsFile,
                                                            .rangesOnly = true,
                                                            .rejectUnexpectedHTML = rejectUnexpectedHTML && !routed,
                                                            .browserRouted = routed,
                                                            .onBytes = onBytes,
                                                            .rangeFile = partsFile,
                                                            .checkHead = judgeHead});
    const auto nextRequest = [&](std::stop_token t) {
        // At least the last byte is asked for again, so a body that broke
        // off only after its last byte still ends in an answer to judge.
        part.done = std::min(part.done + written, part.range.length - 1);
        written = 0;
        headFits = false;
        asked = HlsByteRange{part.range.length - part.done, part.range.offset + part.done};
        context_.limiter.acquire(asked.length, t);
        return HTTPRequest{.url = url, .headers = headers, .range = asked};
    };

    HTTPResponse response;
    try {
        response = HTTPRetry::data(nextRequest, *client, context_.sleeper, context_.maxAttempts, token);
    } catch (const BodyOverCapError&) {
        // A part that ran past its range: the server's ranges are not to be trusted.
        return PartResult::retrySingle;
    }

    const std::int64_t status = response.status;
    if (status == 200 || status == 416) return PartResult::retrySingle;
    if (status == 401 || status == 403) throw EngineError::expired(statusMessage(status));
    if (routedFile && status >= 300 && status <= 399) {
        throw EngineError::http(FileDownloadMessages::routedLocationChanged);
    }
    if (status != 206) throw EngineError::http(statusMessage(status));

    FileDownloader::checkHTML(response, rejectUnexpectedHTML);
    if (!headFits) return PartResult::retrySingle;
    const std::int64_t received = response.streamedBodyBytes.value_or(static_cast<std::int64_t>(response.data.size()));
    try {
        HTTPRangeResponseValidator::validate(206, received, response.headers, asked.offset, asked.length);
    } catch (const HTTPRangeResponseError&) {
        return PartResult::retrySingle;
    }
    part.done = part.range.length;
    written = 0;
    return PartResult::range;
}

bool ParallelRangedDownload::partHeadFits(const HTTPHeaders& headers, const HlsByteRange& range,
                                          const RangeSupport& support) {
    const auto tag = FileDownloader::strongETag(HTTPResponse{.headers = headers});
    if (!tag || *tag != support.tag) return false;
    const auto contentRange = FileDownloader::headerValue(headers, "Content-Range");
    if (!contentRange) return false;
    try {
        const HTTPContentRange parsed = HTTPRangeResponseValidator::parseContentRange(*contentRange);
        return parsed.start == range.offset && parsed.end - parsed.start + 1 == range.length &&
               (!parsed.total || *parsed.total == support.total);
    } catch (const HTTPRangeResponseError&) {
        return false;
    }
}

}  // namespace tavro
