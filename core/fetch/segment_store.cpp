/*
 * Fetches a list of pieces concurrently into a scratch folder, with one task per piece in a task
 * group. Each task first tries to reuse a complete file, then takes one of two paths: a single
 * request when no rate limit is in force, or a loop of range requests appended to the piece's file
 * when there is one. Both paths receive each body in a side file and touch the piece's own file
 * only after the response has passed its checks. The size of the piece's file is the only resume
 * state, so appended bytes must always follow on from that size.
 */
#include "core/fetch/segment_store.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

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

[[noreturn]] void throwRangeError(HTTPRangeResponseError::Case kind) {
    throw EngineError::http(HTTPRangeResponseError(kind).userMessage());
}

// The streamed count wins when it is set, because the body then went to a file; the in-memory size
// counts only without it.
std::int64_t bodySize(const HTTPResponse& response) {
    return response.streamedBodyBytes.value_or(static_cast<std::int64_t>(response.data.size()));
}

// Puts an in-memory body (from a client that kept it) where a streamed one
// would be.
void ensureBodyFile(const HTTPResponse& response, const std::filesystem::path& bodyFile) {
    // With a streamed count the body is already in the file, and writing the in-memory data would
    // overwrite it.
    if (!response.streamedBodyBytes) writeFileAtomically(bodyFile, response.data);
}

// Removes the side file on every way out of the scope, a thrown error included. The fetch methods
// declare it before their client, so the client is destroyed first and the file is removed after
// it.
struct BodyFileCleanup {
    std::filesystem::path path;
    ~BodyFileCleanup() { removeQuietly(path); }
};

}  // namespace

SegmentStore::SegmentStore(const FetchContext& context, std::filesystem::path scratch, std::int64_t concurrency)
    : context_(context), scratch_(std::move(scratch)), concurrency_(std::max<std::int64_t>(concurrency, 1)) {
    // At least one attempt is needed for a request to be sent at all, so zero and negative
    // settings become 1.
    context_.maxAttempts = std::max(context_.maxAttempts, 1);
}

bool SegmentStore::isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::int64_t> SegmentStore::parseUnsatisfiedRangeTotal(const HTTPHeaders& headers) {
    const auto value = headerValue(headers, "Content-Range");
    if (!value) return std::nullopt;
    const std::string lowered = ascii::lowercased(text::trimmed(*value));
    constexpr std::string_view prefix = "bytes */";
    if (lowered.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string_view digits = std::string_view(lowered).substr(prefix.size());
    // from_chars would accept a leading minus sign, so the text must be digits alone before it is
    // converted.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
    // A number too large for 64 bits comes back as an error here and counts as no total.
    if (error != std::errc{} || end != digits.data() + digits.size() || total <= 0) return std::nullopt;
    return total;
}

std::vector<std::filesystem::path> SegmentStore::fetch(const std::vector<PlannedSegment>& pieces,
                                                       const Source& source, const ProgressCallback& onProgress,
                                                       std::stop_token token) const {
    return fetch(PlannedSegmentRefs(pieces.begin(), pieces.end()), source, onProgress, token);
}

std::vector<std::filesystem::path> SegmentStore::fetch(const PlannedSegmentRefs& pieces, const Source& source,
                                                       const ProgressCallback& onProgress,
                                                       std::stop_token token) const {
    return fetchReportingPieces(pieces, source, onProgress, {}, std::move(token));
}

// Checks all names before anything is created or fetched, then runs one task per piece. Results
// arrive in order of completion and are stored by index, which gives the returned list its plan
// order.
std::vector<std::filesystem::path> SegmentStore::fetchReportingPieces(const PlannedSegmentRefs& pieces,
                                                                      const Source& source,
                                                                      const ProgressCallback& onProgress,
                                                                      const PieceCallback& onPiece,
                                                                      std::stop_token token) const {
    throwIfCancelled(token);
    // Two pieces writing one file would interleave their bytes, and a name
    // with a separator would reach outside the scratch folder.
    std::set<std::string_view> names;
    for (const PlannedSegment& piece : pieces) {
        if (!isPlainFileName(piece.outputName)) throw EngineError::badManifest(SegmentStoreMessages::invalidPieceName);
        if (!names.insert(piece.outputName).second) {
            throw EngineError::badManifest(SegmentStoreMessages::duplicatePieceName);
        }
    }
    std::filesystem::create_directories(scratch_);
    const auto n = static_cast<std::int64_t>(pieces.size());
    // The opening report comes before the empty-list return, so a caller sees one even when there
    // is nothing to fetch.
    if (onProgress) onProgress(ProgressUpdate{0, 0, 0, n});

    std::vector<std::filesystem::path> files(pieces.size());
    if (pieces.empty()) return files;

    TaskGroup<std::filesystem::path> group(static_cast<std::size_t>(concurrency_), token);
    for (const auto& piece : pieces) {
        // The task captures by reference: the piece list and the source belong to the caller and
        // outlive the group, which ends with this method.
        group.add([&](std::stop_token pieceToken) {
            try {
                return fetchOne(piece, source, pieceToken);
            } catch (const std::exception& error) {
                // The group tells a piece that obeyed its stop from a real
                // failure by this one type.
                if (isCancellation(error)) throw CancellationError();
                throw;
            }
        });
    }
    std::int64_t done = 0;
    std::int64_t bytes = 0;
    group.run([&](std::size_t index, std::filesystem::path& file) {
        files[index] = std::move(file);
        if (onPiece) onPiece(index, files[index]);
        ++done;
        // Bytes are taken from the finished file, so a reused piece counts in full although
        // nothing was downloaded for it. A size that cannot be read adds 0.
        bytes += regularFileSize(files[index]).value_or(0);
        if (onProgress) onProgress(ProgressUpdate{bytes, 0, done, n});
    });
    return files;
}

// Settles whether the piece's file can be reused, resumed or must start over, then picks the
// transfer path. Any part of the file that is left in place here is what fetchThrottled continues
// from.
std::filesystem::path SegmentStore::fetchOne(const PlannedSegment& piece, const Source& source,
                                             std::stop_token token) const {
    throwIfCancelled(token);
    const std::filesystem::path file = scratch_ / piece.outputName;
    std::optional<std::int64_t> expected = piece.expectedBytes;
    // The range length stands in for a missing expected size: with a range of 500 bytes, an
    // existing file of 500 bytes is returned without a request.
    if (!expected && piece.byteRange && piece.byteRange->length >= 1) expected = piece.byteRange->length;
    const auto size = regularFileSize(file);
    // An empty file is never taken as complete, even when the expected size is 0.
    if (expected && size && *size >= 1 && *size == *expected) return file;
    // Nothing could ever prove such a file complete.
    if (!piece.expectedBytes && !piece.byteRange) removeQuietly(file);

    const std::optional<Url> url = Url::parse(piece.url.view());
    const std::string scheme = url ? url->lowercasedScheme() : std::string();
    // A URL that does not parse leaves the scheme empty and stops here too, so dereferencing `url`
    // below is valid.
    if (scheme != "http" && scheme != "https") throw EngineError::badManifest(SegmentStoreMessages::unsupportedScheme);
    const HTTPHeaders headers = HeaderBuilder::headers(source, *url);
    if (!context_.limiter.effectiveLimit()) return fetchDirect(piece, *url, file, headers, token);
    return fetchThrottled(piece, *url, file, headers, token);
}

// Sends a request with retries and, when a 206 carries a different range than the one asked for,
// sends it once more with caching turned off. The result is not guaranteed to be valid: other
// range errors and the second answer are returned as they are, so callers must run their own
// checks.
HTTPResponse SegmentStore::fetchRangeResponse(HTTPClient& client, const HTTPRequest& request,
                                              std::int64_t validationLength,
                                              const std::function<void(std::stop_token)>& beforeAttempt,
                                              std::stop_token token) const {
    HTTPResponse response = HTTPRetry::data(request, client, context_.sleeper, context_.maxAttempts, std::nullopt, beforeAttempt, token);
    // Only a partial answer to a range request can hold the wrong range; other statuses are left
    // to the caller.
    if (response.status != 206 || !request.range) return response;
    try {
        HTTPRangeResponseValidator::validate(206, bodySize(response), response.headers, request.range->offset,
                                             validationLength);
        return response;
    } catch (const HTTPRangeResponseError& error) {
        if (error.kind() != HTTPRangeResponseError::Case::mismatchedRange) return response;
    }
    // A cache answered with other bytes of the resource: ask past it once.
    HTTPRequest fresh = request;
    // Names are compared without regard to case, so an existing "cache-control" is dropped too and
    // cannot contradict the value set below. Erasing returns the next position, so the loop
    // advances itself.
    for (auto it = fresh.headers.begin(); it != fresh.headers.end();) {
        it = ascii::equalsIgnoringCase(it->first, "Cache-Control") ? fresh.headers.erase(it) : std::next(it);
    }
    fresh.headers["Cache-Control"] = "no-cache";
    return HTTPRetry::data(fresh, client, context_.sleeper, 1, std::nullopt, beforeAttempt, token);
}

// Fetches the piece with one request. The body replaces the piece's file only at the end, so a
// failed request or a rejected response leaves that file as it was.
std::filesystem::path SegmentStore::fetchDirect(const PlannedSegment& piece, const Url& url,
                                                const std::filesystem::path& file, const HTTPHeaders& headers,
                                                std::stop_token token) const {
    const BodyFileCleanup bodyFile{sidePath(file, FetchFiles::bodyExtension)};
    const auto client = makeBodyFileClient(context_.client, BodyFileOptions{.file = bodyFile.path, .rangesOnly = false});
    const HTTPRequest request{.url = url, .headers = headers, .range = piece.byteRange};
    // A negative range length is passed on as 0, the value also used for a piece without a range.
    const std::int64_t validationLength = piece.byteRange ? std::max<std::int64_t>(piece.byteRange->length, 0) : 0;
    HTTPResponse response;
    try {
        response = fetchRangeResponse(*client, request, validationLength, {}, token);
    } catch (const BodyOverCapError&) {
        throw EngineError::http(SegmentStoreMessages::oversizedChunk);
    }
    const std::int64_t status = response.status;
    // These two statuses get an error kind of their own, so a caller can tell refused access from
    // other HTTP failures.
    if (status == 401 || status == 403) throw EngineError::expired(statusMessage(status));
    if (status != 200 && status != 206) throw EngineError::http(statusMessage(status));
    // Validation is repeated here because fetchRangeResponse hands back responses that failed it,
    // as well as the unchecked answer to its second request.
    if (piece.byteRange) {
        try {
            HTTPRangeResponseValidator::validate(status, bodySize(response), response.headers,
                                                 piece.byteRange->offset, validationLength);
        } catch (const HTTPRangeResponseError& error) {
            throw EngineError::http(error.userMessage());
        }
    }
    ensureBodyFile(response, bodyFile.path);
    replaceFile(bodyFile.path, file);
    return file;
}

// Grows the piece's file chunk by chunk, each request starting where the file ends. For a range of
// 600,000 bytes at offset 1,000, a file of 262,144 bytes and a chunk of the same size, the next
// request starts at 263,144. After it, 75,712 bytes remain for the last one.
std::filesystem::path SegmentStore::fetchThrottled(const PlannedSegment& piece, const Url& url,
                                                   const std::filesystem::path& file, const HTTPHeaders& headers,
                                                   std::stop_token token) const {
    using Case = HTTPRangeResponseError::Case;
    const std::int64_t chunk = context_.limiter.recommendedRequestBytes(SegmentStoreLimits::chunkBytes);
    const std::optional<HlsByteRange> range = piece.byteRange;
    // A range with a length below 1 gives only a starting offset; such a piece is read on until
    // the resource's total is reached.
    const bool bounded = range && range->length >= 1;
    // The file holds the resource from here: the range's offset, or its start.
    const std::int64_t base = range ? range->offset : 0;

    std::int64_t size = regularFileSize(file).value_or(0);
    // A file longer than its range cannot be this piece's bytes.
    if (bounded && size > range->length) size = 0;
    // Covers both a fresh start and the overlong file rejected above, whose old bytes must be gone
    // before the first append.
    if (size == 0) truncateFile(file);

    const BodyFileCleanup bodyFile{sidePath(file, FetchFiles::bodyExtension)};
    const auto client = makeBodyFileClient(context_.client, BodyFileOptions{.file = bodyFile.path, .rangesOnly = false});
    // Learned from Content-Range answers. Until one names a total, a piece without a usable length
    // asks for full chunks.
    std::optional<std::int64_t> knownTotal;

    for (;;) {
        std::int64_t remaining;
        if (bounded) {
            remaining = range->length - size;
            if (remaining <= 0) return file;
        } else {
            // With a known total of 300,000, no range and 262,144 bytes on disk, 37,856 remain.
            remaining = knownTotal ? *knownTotal - (base + size) : chunk;
            if (remaining <= 0) return file;
        }
        const std::int64_t requestLength = std::min(remaining, chunk);
        const std::int64_t requestOffset = base + size;
        // HlsByteRange takes the length first and the offset second.
        const HTTPRequest request{
            .url = url, .headers = headers, .range = HlsByteRange{requestLength, requestOffset}};
        HTTPResponse response;
        try {
            // Without a known length a chunk may rightly be short, so 0 is passed as the length to
            // validate and the checks below do the work. The limiter is charged for the full
            // request length in advance; the difference is settled once the real size is known.
            response = fetchRangeResponse(*client, request, bounded ? requestLength : 0,
                                          [this, requestLength](std::stop_token t) { context_.limiter.acquire(requestLength, t); },
                                          token);
        } catch (const BodyOverCapError&) {
            throw EngineError::http(SegmentStoreMessages::oversizedChunk);
        }
        const std::int64_t status = response.status;
        const std::int64_t received = bodySize(response);

        // The server ignored the range and sent the whole resource. For a piece without a range
        // that is the complete result, and it replaces any chunks already on disk.
        if (status == 200) {
            if (range) {
                if (requestOffset < 0) throwRangeError(Case::invalidRequest);
                // Only the whole resource being exactly this piece's bytes is acceptable.
                const bool whole = requestOffset == 0 && received == requestLength &&
                                   response.contentLength == requestLength && (!bounded || requestLength == range->length);
                if (!whole) throwRangeError(Case::rangeIgnored);
            }
            ensureBodyFile(response, bodyFile.path);
            replaceFile(bodyFile.path, file);
            if (!range) {
                // Only the request length was charged, but the whole resource arrived. For
                // 1,000,000 bytes against a request of 262,144, another 737,856 are acquired. The
                // two calls get opposite amounts, so a shorter body is refunded instead. A piece
                // with a range needs neither, since its sizes were just found equal.
                context_.limiter.acquire(received - requestLength, token);
                context_.limiter.refund(requestLength - received);
            }
            return file;
        }
        if (status == 401 || status == 403) throw EngineError::expired(statusMessage(status));
        if (status == 416) {
            const auto unsatisfied = parseUnsatisfiedRangeTotal(response.headers);
            const bool complete = !bounded && size >= 1 && unsatisfied && (!knownTotal || *knownTotal == *unsatisfied) &&
                                  (range || !piece.expectedBytes || *piece.expectedBytes == *unsatisfied) &&
                                  base + size == *unsatisfied;
            if (complete) return file;
            throw EngineError::http(statusMessage(416));
        }
        if (status != 206) throw EngineError::http(statusMessage(status));

        if (requestOffset < 0) throwRangeError(Case::invalidRequest);
        // An empty chunk would leave the size unchanged and repeat the same request without end.
        if (received == 0) throwRangeError(Case::truncatedBody);
        if (received > requestLength) throw EngineError::http(SegmentStoreMessages::oversizedChunk);
        // When the piece's length is known, each request asks only for bytes inside it, so a short
        // answer is an error and not the end of the resource.
        if (bounded && received != requestLength) throwRangeError(Case::truncatedBody);
        // A piece's last chunk, or a small piece whose size was unknown, is
        // shorter than a chunk; HLS segments often are.
        context_.limiter.refund(requestLength - received);
        const auto contentRange = headerValue(response.headers, "Content-Range");
        if (!contentRange) throwRangeError(Case::missingContentRange);
        HTTPContentRange parsed;
        try {
            parsed = HTTPRangeResponseValidator::parseContentRange(*contentRange);
        } catch (const HTTPRangeResponseError&) {
            // Whatever the parser objected to is reported as one kind, a malformed header.
            throwRangeError(Case::malformedContentRange);
        }
        // The end position is inclusive: a request at 262,144 that received 37,856 bytes must be
        // labelled 262144-299999, and a total, if given, must be at least 300,000. Appending
        // without this check could put bytes at the wrong place in the file.
        if (parsed.start != requestOffset || parsed.end - parsed.start + 1 != received ||
            (parsed.total && parsed.end >= *parsed.total)) {
            throwRangeError(Case::mismatchedRange);
        }
        if (parsed.total) {
            // A total that changes between chunks means the resource changed, and joining the
            // chunks would mix two versions.
            if (knownTotal && *knownTotal != *parsed.total) throw EngineError::http(SegmentStoreMessages::inconsistentTotal);
            knownTotal = parsed.total;
        }
        ensureBodyFile(response, bodyFile.path);
        // A file that cannot take the chunk fails the piece: writing the
        // chunk alone as the file would silently lose the bytes before it.
        if (!appendFileContents(bodyFile.path, received, file, size, token)) {
            throw EngineError::http(FileDownloadMessages::partialFileChanged);
        }
        size += received;

        // Ends a piece without a usable length; one with a length ends at the top of the loop.
        if (!bounded && knownTotal && base + size >= *knownTotal) {
            // The server's total was reached, yet the plan promised more bytes, so the file must
            // not be returned as complete.
            if (!range && piece.expectedBytes && *piece.expectedBytes >= 1 && *piece.expectedBytes > size) {
                throw EngineError::http(SegmentStoreMessages::truncatedSegment);
            }
            return file;
        }
        // A stop between chunks leaves the appended bytes on disk, where a later run can pick them
        // up.
        throwIfCancelled(token);
    }
}

}  // namespace tavro
