#include "core/fetch/file_downloader.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <string_view>
#include <system_error>
#include <vector>
#include <utility>

#include "core/fetch/body_file_client.h"
#include "core/fetch/fetch_files.h"
#include "core/fetch/finished_download_note.h"
#include "core/fetch/growing_file_digest.h"
#include "core/fetch/parallel_download.h"
#include "core/fetch/parts_journal.h"
#include "core/http/body_over_cap_error.h"
#include "core/http/http_retry.h"
#include "core/http/http_status_text.h"
#include "core/http/range_validation.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"
#include "core/platform/file_attributes.h"
#include "core/util/cancellation.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// An optional sign and decimal digits, nothing else.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

std::string statusMessage(std::int64_t status) { return httpStatusSentence(status); }

bool isStrongTagText(const std::optional<std::string>& tag) { return tag && isStrongEntityTag(*tag); }

struct ResumeState {
    std::string tag;
    std::int64_t total = 0;
};

std::optional<std::string> strongTagIn(const HTTPHeaders& headers) {
    auto tag = tavro::headerValue(headers, "ETag");
    if (!isStrongTagText(tag)) return std::nullopt;
    return tag;
}

// What the head of a chunk's 206 says, before a byte of its body is read.
struct ChunkHead {
    enum class Verdict {
        none,         // not judged: no body was kept
        keep,         // the body goes into the destination at the chunk's offset
        restart,      // ranges cannot go on consistently: one plain request
        invalid,      // the answer does not describe the bytes asked for
        fileChanged,  // the destination is not as this download left it
        tooLarge,     // the file is larger than the download's byte cap
        failed,       // a file failure while preparing for the body
    };
    Verdict verdict = Verdict::none;
    HTTPRangeResponseError::Case invalid = HTTPRangeResponseError::Case::invalidRequest;
    std::exception_ptr failure;
    std::int64_t length = 0;  // the bytes its Content-Range announces
    std::int64_t total = 0;
    std::optional<std::string> tag;
};

// The range and validator checks a chunk's head can answer alone; the body
// must then be exactly the announced length.
ChunkHead judgeChunkHead(const HTTPHeaders& headers, std::int64_t offset, const std::optional<ResumeState>& resume) {
    using Case = HTTPRangeResponseError::Case;
    ChunkHead head;
    const auto invalid = [&head](Case c) {
        head.verdict = ChunkHead::Verdict::invalid;
        head.invalid = c;
        return head;
    };
    const auto value = tavro::headerValue(headers, "Content-Range");
    if (!value) return invalid(Case::missingContentRange);
    HTTPContentRange range;
    try {
        range = HTTPRangeResponseValidator::parseContentRange(*value);
    } catch (const HTTPRangeResponseError& error) {
        return invalid(error.kind());
    }
    if (range.start != offset || (range.total && range.end >= *range.total)) return invalid(Case::mismatchedRange);
    if (!range.total) {
        head.verdict = ChunkHead::Verdict::restart;
        return head;
    }
    // end < total, so the length cannot overflow.
    head.length = range.end - range.start + 1;
    head.total = *range.total;
    head.tag = strongTagIn(headers);
    const bool continues = !resume || (head.tag && *head.tag == resume->tag && head.total == resume->total);
    head.verdict = continues ? ChunkHead::Verdict::keep : ChunkHead::Verdict::restart;
    return head;
}

// The file an earlier run finished, when the note beside it still speaks
// for it, reported whole once; any other note goes, so that none outlives
// the file it describes.
std::optional<DownloadedFile> finishedEarlier(std::string_view sourceDigest, const std::filesystem::path& dest,
                                              std::optional<std::int64_t> cap, const ProgressCallback& onProgress) {
    const std::filesystem::path noteFile = FinishedDownloadNote::pathFor(dest);
    if (const auto note = FinishedDownloadNote::read(noteFile)) {
        std::error_code error;
        const auto attributes = readFileAttributes(dest, error);
        if (attributes && note->describes(sourceDigest, *attributes) && (!cap || note->file.bytes <= *cap)) {
            if (onProgress) onProgress(ProgressUpdate{note->file.bytes, note->file.bytes, 1, 1});
            std::optional<FileDigest> digest;
            if (note->sha256) digest = FileDigest{*note->sha256, *attributes};
            return DownloadedFile{dest, std::move(digest)};
        }
    }
    if (regularFileSize(noteFile)) removeQuietly(noteFile);
    return std::nullopt;
}

// Finished, but ended before its note was written: the record it was
// fetched under (the checkpoint of one connection, or the journal of
// parallel parts) is still there, and the destination (or the parts file,
// every part of which is in, about to become it) has the whole size it
// names. Reported whole once; the caller notes it.
std::optional<DownloadedFile> finishedBeforeItsNote(std::string_view sourceDigest, const std::filesystem::path& dest,
                                                    std::optional<std::int64_t> cap,
                                                    const ProgressCallback& onProgress) {
    std::optional<std::int64_t> size = regularFileSize(dest);
    bool whole = false;
    if (const auto checkpoint = ResumeCheckpoint::read(ResumeCheckpoint::pathFor(dest))) {
        whole = size && checkpoint->sourceDigest == sourceDigest && checkpoint->total == *size;
    } else if (const auto journal = PartsJournal::read(PartsJournal::pathFor(dest));
               journal && journal->header.resource.sourceDigest == sourceDigest) {
        const std::int64_t total = journal->header.resource.total;
        std::int64_t recorded = 0;
        for (const std::int64_t bytes : journal->partBytes) recorded += bytes;
        const auto parts = regularFileSize(FileDownloader::partsPath(dest));
        if (recorded == total && parts == total) {
            try {
                replaceFile(FileDownloader::partsPath(dest), dest);
                size = total;
                whole = true;
            } catch (const std::exception&) {
                // The parallel run assembles it, after asking the server.
            }
        } else {
            whole = recorded == total && !parts && size == total;
        }
    }
    if (!whole || (cap && *size > *cap)) return std::nullopt;
    if (onProgress) onProgress(ProgressUpdate{*size, *size, 1, 1});
    return DownloadedFile{dest, std::nullopt};
}

// The note of a finished file: of the attributes its digest was read with,
// else of those it has now.
void noteFinished(std::string sourceDigest, const DownloadedFile& finished) noexcept {
    try {
        std::optional<FileAttributes> attributes;
        std::optional<std::string> sha256;
        if (finished.digest) {
            attributes = finished.digest->attributes;
            sha256 = finished.digest->sha256;
        } else {
            std::error_code error;
            attributes = readFileAttributes(finished.path, error);
        }
        if (!attributes) return;
        const auto note = FinishedDownloadNote::of(std::move(sourceDigest), *attributes, std::move(sha256));
        if (note) note->write(FinishedDownloadNote::pathFor(finished.path));
    } catch (const std::exception&) {
        // The file is whole all the same; without its note a later run
        // fetches it again.
    }
}

}  // namespace

FileDownloader::FileDownloader(const FetchContext& context) : context_(context) {
    context_.maxAttempts = std::max(context_.maxAttempts, 1);
}

std::filesystem::path FileDownloader::download(const Source& source, const std::filesystem::path& dest,
                                               const FileDownloadOptions& options, const ProgressCallback& onProgress,
                                               std::stop_token token) const {
    return run(source, dest, options, onProgress, false, std::move(token)).path;
}

DownloadedFile FileDownloader::downloadWithDigest(const Source& source, const std::filesystem::path& dest,
                                                  const FileDownloadOptions& options,
                                                  const ProgressCallback& onProgress, std::stop_token token) const {
    return run(source, dest, options, onProgress, true, std::move(token));
}

DownloadedFile FileDownloader::run(const Source& source, const std::filesystem::path& dest,
                                   const FileDownloadOptions& options, const ProgressCallback& onProgress,
                                   bool withDigest, std::stop_token token) const {
    throwIfCancelled(token);
    FileDownloadOptions chosen = options;
    chosen.connections = std::clamp(options.connections, 1, FileDownloadLimits::maximumConnections);
    // A byte cap is watched on one connection only.
    if (chosen.maximumBytes) chosen.connections = 1;
    const auto url = Url::parse(source.url);
    if (!url || !url->host || (url->scheme != "http" && url->scheme != "https")) {
        throw EngineError::badManifest(FileDownloadMessages::invalidSourceURL);
    }
    removeLegacyPartFiles(dest);
    const std::string sourceDigest = Checkpoint::digest(source);
    if (auto finished = finishedEarlier(sourceDigest, dest, chosen.maximumBytes, onProgress)) {
        return std::move(*finished);
    }
    const auto finish = [&](DownloadedFile finished) {
        if (chosen.notesFinishedFile) noteFinished(sourceDigest, finished);
        // Only now: until the note is written, these say the file is whole.
        try {
            clearCheckpoint(dest);
        } catch (const std::filesystem::filesystem_error&) {
            // A later run that finds it takes the whole file as it is.
        }
        removeParts(dest);
        return finished;
    };
    if (auto finished = finishedBeforeItsNote(sourceDigest, dest, chosen.maximumBytes, onProgress)) {
        return finish(std::move(*finished));
    }

    if (chosen.connections > 1 && !context_.limiter.effectiveLimit()) {
        std::optional<RangeSupport> support;
        try {
            std::unique_ptr<HTTPClient> routed;
            HTTPClient* probeClient = &context_.client;
            if (chosen.routedFile && isSystemClient(context_.client)) {
                routed = makeBodyFileClient(context_.client, BodyFileOptions{.file = {}, .rangesOnly = false,
                                                                     .browserRouted = true});
                probeClient = routed.get();
            }
            HTTPRequest head{.url = *url, .headers = HeaderBuilder::headers(source), .method = "HEAD"};
            support = ParallelRangedDownload::rangeSupport(
                probeClient->probeData(head, 0, FileDownloadLimits::probeTimeoutSeconds, token));
        } catch (const std::exception&) {
            // A server that cannot answer HEAD may still serve the file.
            support.reset();
        }
        if (support) {
            ParallelRangedDownload parallel(context_);
            const ParallelOutcome outcome = parallel.run(*url, source, dest, chosen.connections, *support,
                                                         chosen.routedFile, chosen.rejectUnexpectedHTML, onProgress,
                                                         token);
            if (outcome == ParallelOutcome::assembled) return finish(DownloadedFile{dest, std::nullopt});
        }
    }
    std::optional<GrowingFileDigest> follower;
    if (withDigest) follower.emplace();
    downloadSingle(*url, source, dest, chosen, onProgress, follower ? &*follower : nullptr, token);
    // Parts an earlier parallel run left are of no use once the file is
    // whole (finish() removes them).
    return finish(DownloadedFile{dest, follower ? follower->finish(dest) : std::nullopt});
}

std::filesystem::path FileDownloader::downloadSingle(const Url& url, const Source& source,
                                                     const std::filesystem::path& dest,
                                                     const FileDownloadOptions& options,
                                                     const ProgressCallback& onProgress, GrowingFileDigest* follower,
                                                     std::stop_token token) const {
    const bool routedFile = options.routedFile;
    const bool rejectUnexpectedHTML = options.rejectUnexpectedHTML;
    const std::optional<std::int64_t> cap = options.maximumBytes;
    const HTTPHeaders baseHeaders = HeaderBuilder::headers(source);
    const std::filesystem::path bodyFile =
        routedFile ? routedBodyPath(dest) : sidePath(dest, FetchFiles::bodyExtension);
    struct BodyFileCleanup {
        const std::filesystem::path& path;
        ~BodyFileCleanup() { removeQuietly(path); }
    } cleanup{bodyFile};

    const std::string digest = Checkpoint::digest(source);
    const std::filesystem::path checkpointFile = Checkpoint::pathFor(dest);
    const std::optional<Checkpoint> checkpoint = Checkpoint::read(checkpointFile);
    const std::int64_t existing = regularFileSize(dest).value_or(0);

    std::int64_t offset = 0;
    std::optional<ResumeState> resume;
    if (checkpoint && checkpoint->sourceDigest == digest && existing >= 1 && existing < checkpoint->total) {
        offset = existing;
        resume = ResumeState{checkpoint->tag, checkpoint->total};
    }
    throwIfCancelled(token);
    bool restarted = false;

    // What the current attempt asks for: a bounded chunk while a rate limit
    // is in force (so the limit paces whole requests), else everything from
    // `offset` on. Decided afresh for every request, so a limit set or
    // lifted during the download applies from the next one.
    std::int64_t chunk = 0;

    // A 206 is judged by its head, and only a head that fits lets its body
    // go straight into the destination at `offset`. `written` counts the
    // bytes of that body in place so far. They are the resource's own bytes
    // at their own places (the head named this range of this tag), so a
    // transfer that stops part-way (a dropped connection, a stop, a quit)
    // keeps them whenever a checkpoint lets a later run continue after
    // them; a body that fails its own checks keeps none. Every way out but
    // success cuts the destination back to what is kept, so its size (what
    // a later run resumes from) only ever covers good bytes.
    ChunkHead head;
    std::int64_t answerStatus = 0;
    std::int64_t written = 0;
    bool bodyInPlace = false;
    std::int64_t reported = -1;
    struct KeptBytes {
        const std::filesystem::path& dest;
        const std::int64_t& offset;
        const std::int64_t& written;
        const bool& bodyInPlace;
        const std::optional<ResumeState>& resume;
        bool done = false;
        ~KeptBytes() {
            if (done || !bodyInPlace) return;
            try {
                cutFile(dest, resume ? offset + written : offset);
            } catch (...) {
                // The bytes came under a head that fit; a later run's checks
                // still stand between them and a finished file.
            }
        }
    } kept{dest, offset, written, bodyInPlace, resume};

    const auto report = [&](const ProgressUpdate& update) {
        if (!onProgress) return;
        reported = update.bytes;
        onProgress(update);
    };

    auto judgeHead = [&](std::int64_t status, const HTTPHeaders& headers) -> bool {
        answerStatus = status;
        head = ChunkHead{};
        if (status != 206) {
            // A 200 streams whole into the side file and is judged afterwards;
            // only a size over the cap stops it at once.
            const auto announced = parseTotalBytes(200, headers, 0, std::nullopt);
            if (cap && announced && *announced > *cap) {
                head.verdict = ChunkHead::Verdict::tooLarge;
                return false;
            }
            if (follower) follower->restart(bodyFile, 0);
            return true;
        }
        // A 206 to the plain request after a restart fails by its status.
        if (restarted) return false;
        try {
            if (bodyInPlace) {
                // An earlier attempt stopped part-way and kept nothing.
                cutFile(dest, offset);
                bodyInPlace = false;
            }
            head = judgeChunkHead(headers, offset, resume);
            if (head.verdict != ChunkHead::Verdict::keep) return false;
            if (rejectUnexpectedHTML && isHTMLContentType(headers)) {
                head = ChunkHead{};
                return false;
            }
            if (cap && head.total > *cap) {
                head.verdict = ChunkHead::Verdict::tooLarge;
                return false;
            }
            if (offset == 0) {
                clearCheckpoint(dest);
                truncateFile(dest);
            } else if (regularFileSize(dest).value_or(-1) != offset) {
                head.verdict = ChunkHead::Verdict::fileChanged;
                return false;
            }
            // A file that may not come whole in this answer gets a checkpoint
            // before its first byte is written; bounded chunks can only be
            // joined under a strong tag.
            const bool partial = head.length < head.total;
            if (!resume && (partial || head.total > FileDownloadLimits::rangeChunkBytes)) {
                if (head.tag) {
                    Checkpoint{digest, *head.tag, head.total}.write(checkpointFile);
                    resume = ResumeState{*head.tag, head.total};
                } else if (partial) {
                    head.verdict = ChunkHead::Verdict::restart;
                    return false;
                }
            }
            bodyInPlace = true;
            if (follower) follower->restart(dest, offset);
            return true;
        } catch (...) {
            head = ChunkHead{};
            head.verdict = ChunkHead::Verdict::failed;
            head.failure = std::current_exception();
            return false;
        }
    };

    BodyFileOptions streamOptions{.file = bodyFile,
                                  .rangesOnly = false,
                                  .rejectUnexpectedHTML = rejectUnexpectedHTML,
                                  .browserRouted = routedFile && isSystemClient(context_.client),
                                  .rangeFile = dest,
                                  .checkHead = judgeHead};
    streamOptions.onBytes = [&](std::int64_t bytes, std::int64_t announced) {
        const std::int64_t grown = bytes - written;
        written = bytes;
        const bool ranged = answerStatus == 206;
        const std::int64_t position = ranged ? offset + bytes : bytes;
        if (follower) follower->written(position);
        if (cap && position > *cap) throw tooLarge();
        // An open request under a limit set after it began is paced here.
        if (ranged && chunk == 0) context_.limiter.acquire(grown, token);
        if (position - reported >= FileDownloadLimits::progressStepBytes) {
            if (ranged) {
                report(ProgressUpdate{position, head.total, 1, 1});
            } else {
                report(ProgressUpdate{position, announced, 0, 1});
            }
        }
    };
    const std::unique_ptr<HTTPClient> client = makeBodyFileClient(context_.client, std::move(streamOptions));

    const auto nextRequest = [&](std::stop_token t) {
        // What an earlier attempt's body brought stays, and this attempt
        // asks only for the rest, under the same If-Range.
        if (bodyInPlace && resume && written > 0) {
            offset += written;
            bodyInPlace = false;
        }
        written = 0;
        reported = -1;
        head = ChunkHead{};
        answerStatus = 0;
        if (restarted) {
            chunk = context_.limiter.recommendedRequestBytes(FileDownloadLimits::rangeChunkBytes);
            context_.limiter.acquire(chunk, t);
            return HTTPRequest{.url = url, .headers = baseHeaders};
        }
        chunk = context_.limiter.effectiveLimit()
                    ? context_.limiter.recommendedRequestBytes(FileDownloadLimits::rangeChunkBytes)
                    : 0;
        HTTPRequest request{.url = url, .headers = baseHeaders, .range = HlsByteRange{chunk, offset}};
        if (resume) request.headers["If-Range"] = resume->tag;
        context_.limiter.acquire(chunk, t);
        return request;
    };
    // Between attempts the user reads which one comes next, not a bar
    // that stands still.
    HTTPRetry::RetryNotice noteRetry;
    if (onProgress) {
        noteRetry = [&onProgress](int attempt, int attempts) {
            onProgress(ProgressUpdate::retrying(attempt, attempts));
        };
    }
    auto send = [&]() {
        try {
            return HTTPRetry::data(nextRequest, *client, context_.sleeper, context_.maxAttempts, token, noteRetry);
        } catch (const BodyOverCapError&) {
            // The client stopped a streamed 206 that ran past its range.
            written = 0;
            throw EngineError::http(FileDownloadMessages::oversizedRange);
        }
    };

    auto finishWholeBody = [&](const HTTPResponse& response) {
        checkHTML(response, rejectUnexpectedHTML);
        if (!response.streamedBodyBytes) writeFileAtomically(bodyFile, response.data);
        const std::int64_t received = response.streamedBodyBytes.value_or(static_cast<std::int64_t>(response.data.size()));
        if (cap && received > *cap) throw tooLarge();
        clearCheckpoint(dest);
        replaceFile(bodyFile, dest);
        kept.done = true;
        // The request reserved a chunk at most; the rest is charged now.
        context_.limiter.acquire(std::max<std::int64_t>(0, received - chunk), token);
        report(ProgressUpdate{received, received, 1, 1});
        clearCheckpoint(dest);
        return dest;
    };

    auto failForStatus = [&](std::int64_t status) -> std::filesystem::path {
        if (status == 401 || status == 403) throw EngineError::expired(statusMessage(status));
        if (routedFile && status >= 300 && status <= 399) {
            throw EngineError::http(FileDownloadMessages::routedLocationChanged);
        }
        throw EngineError::http(statusMessage(status));
    };

    for (;;) {
        const HTTPResponse response = send();
        const std::int64_t status = response.status;

        if (head.verdict == ChunkHead::Verdict::tooLarge) throw tooLarge();
        if (status == 200) return finishWholeBody(response);
        if (status == 416 && offset >= 1 && !restarted) {
            // The server cannot or will not continue consistently: one plain request.
            throwIfCancelled(token);
            restarted = true;
            continue;
        }
        if (status != 206 || restarted) return failForStatus(status);

        // An HTML answer kept no body, so it is refused before the range
        // checks would misread it as a short body.
        checkHTML(response, rejectUnexpectedHTML);
        switch (head.verdict) {
            case ChunkHead::Verdict::failed: std::rethrow_exception(head.failure);
            case ChunkHead::Verdict::restart:
                throwIfCancelled(token);
                restarted = true;
                continue;
            case ChunkHead::Verdict::invalid: throw EngineError::http(HTTPRangeResponseError(head.invalid).userMessage());
            case ChunkHead::Verdict::fileChanged: throw EngineError::http(FileDownloadMessages::partialFileChanged);
            case ChunkHead::Verdict::tooLarge: throw tooLarge();
            case ChunkHead::Verdict::none:
            case ChunkHead::Verdict::keep: break;
        }
        const std::int64_t received =
            response.streamedBodyBytes.value_or(static_cast<std::int64_t>(response.data.size()));
        // From here on the body is judged whole; one that fails keeps nothing.
        written = 0;
        if (chunk > 0 && received > chunk) throw EngineError::http(FileDownloadMessages::oversizedRange);
        try {
            HTTPRangeResponseValidator::validate(206, received, response.headers, offset, 0);
        } catch (const HTTPRangeResponseError& error) {
            throw EngineError::http(error.userMessage());
        }
        // Without a kept head (a client that judged nothing) no byte is in
        // place, and a body that passed the checks above cannot be empty.
        if (head.verdict != ChunkHead::Verdict::keep) {
            throw EngineError::http(HTTPRangeResponseError(HTTPRangeResponseError::Case::truncatedBody).userMessage());
        }
        bodyInPlace = false;
        offset += received;
        if (reported != offset) report(ProgressUpdate{offset, head.total, 1, 1});
        if (offset == head.total) {
            // Bytes another writer added while the body streamed in would
            // otherwise stay in the finished file.
            if (regularFileSize(dest) != offset) throw EngineError::http(FileDownloadMessages::partialFileChanged);
            kept.done = true;
            // The checkpoint goes once the caller has noted the file (run()):
            // until then it tells a run after a crash that the file is whole.
            return dest;
        }
        throwIfCancelled(token);
    }
}

std::optional<std::string> FileDownloader::headerValue(const HTTPHeaders& headers, std::string_view name) {
    return tavro::headerValue(headers, name);
}

std::optional<std::int64_t> FileDownloader::parseContentRangeTotal(std::string_view value) {
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view rest = value.substr(slash + 1);
    if (rest.find('/') != std::string_view::npos) return std::nullopt;
    const std::string trimmed = text::trimmed(rest);
    if (trimmed == "*") return std::nullopt;
    return parseSignedDecimal(trimmed);
}

std::optional<std::int64_t> FileDownloader::parseTotalBytes(std::int64_t status, const HTTPHeaders& headers,
                                                            std::int64_t bodyCount,
                                                            std::optional<std::int64_t> contentLength) {
    if (status < 200 || status > 299) return std::nullopt;
    if (const auto range = headerValue(headers, "Content-Range")) {
        if (const auto total = parseContentRangeTotal(*range)) return total;
    }
    if (contentLength && *contentLength > 0) return contentLength;
    if (const auto length = headerValue(headers, "Content-Length")) {
        const auto value = parseSignedDecimal(*length);
        if (value && *value > 0) return value;
    }
    if (status == 200 && bodyCount > 0) return bodyCount;
    return std::nullopt;
}

std::optional<std::string> FileDownloader::strongETag(const HTTPResponse& response) {
    return strongTagIn(response.headers);
}

void FileDownloader::checkHTML(const HTTPResponse& response, bool rejecting) {
    if (rejecting && isHTMLContentType(response.headers)) {
        throw EngineError::http(FileDownloadMessages::unexpectedWebpage);
    }
}

EngineError FileDownloader::tooLarge() { return EngineError::badManifest(ProbeFetch::tooLargeMessage); }

void FileDownloader::clearCheckpoint(const std::filesystem::path& dest) {
    std::filesystem::remove(Checkpoint::pathFor(dest));
}

std::filesystem::path FileDownloader::routedBodyPath(const std::filesystem::path& dest) {
    return sidePath(dest, FileDownloadLimits::routedBodyExtension);
}

std::filesystem::path FileDownloader::partPath(const std::filesystem::path& dest, std::int64_t index) {
    return sidePath(dest, std::string(FileDownloadLimits::partExtension) + std::to_string(index));
}

std::filesystem::path FileDownloader::partsPath(const std::filesystem::path& dest) {
    return sidePath(dest, FileDownloadLimits::partsExtension);
}

void FileDownloader::removeParts(const std::filesystem::path& dest) noexcept {
    if (regularFileSize(partsPath(dest))) removeQuietly(partsPath(dest));
    if (regularFileSize(PartsJournal::pathFor(dest))) removeQuietly(PartsJournal::pathFor(dest));
}

void FileDownloader::removeLegacyPartFiles(const std::filesystem::path& dest) noexcept {
    try {
        const std::string prefix = dest.filename().string() + "." + std::string(FileDownloadLimits::partExtension);
        const std::filesystem::path folder = dest.has_parent_path() ? dest.parent_path() : std::filesystem::path(".");
        std::error_code error;
        std::vector<std::filesystem::path> stale;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
            const std::string_view digits = std::string_view(name).substr(prefix.size());
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            // Only files: a folder of that name is not ours to empty.
            if (it->is_directory(error)) continue;
            stale.push_back(it->path());
        }
        for (const auto& part : stale) removeQuietly(part);
    } catch (...) {
        // Out of memory while listing: the parts stay until the next run.
    }
}

}  // namespace tavro
