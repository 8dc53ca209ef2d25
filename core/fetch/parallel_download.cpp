#include "core/fetch/parallel_download.h"

#include <algorithm>
#include <exception>

#include "core/fetch/body_file_client.h"
#include "core/fetch/fetch_files.h"
#include "core/fetch/file_downloader.h"
#include "core/http/body_over_cap_error.h"
#include "core/http/http_retry.h"
#include "core/http/range_validation.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"
#include "core/runtime/task_group.h"
#include "core/util/cancellation.h"
#include "core/util/text.h"

namespace tavro {
namespace {

std::string statusMessage(std::int64_t status) { return "HTTP " + std::to_string(status); }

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

ParallelOutcome ParallelRangedDownload::run(const Url& url, const Source& source, const std::filesystem::path& dest,
                                            int connections, const RangeSupport& support, bool routedFile,
                                            bool rejectUnexpectedHTML, const ProgressCallback& onProgress,
                                            std::stop_token token) const {
    const std::int64_t count = std::max<std::int64_t>(
        std::min<std::int64_t>({connections, FileDownloadLimits::maximumConnections, support.total}), 1);
    const std::vector<HlsByteRange> ranges = splitRanges(support.total, count);
    // Every part writes its bytes straight into their place in one file,
    // which becomes the destination by a rename once all of them passed
    // their checks: nothing is copied, and the destination (with whatever a
    // single connection may resume from) is untouched until then.
    const std::filesystem::path partsFile = FileDownloader::partsPath(dest);
    struct PartsCleanup {
        const std::filesystem::path& path;
        ~PartsCleanup() { removeQuietly(path); }
    } cleanup{partsFile};
    truncateFile(partsFile);

    std::int64_t finishedParts = 0;
    std::int64_t finishedBytes = 0;
    bool retry = false;
    TaskGroup<PartOutcome> group(ranges.size(), token);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        group.add([&, i](std::stop_token partToken) {
            try {
                return fetchPart(url, source, partsFile, ranges[i], support, routedFile, rejectUnexpectedHTML,
                                 partToken);
            } catch (const std::exception& error) {
                // The group tells a part that obeyed its stop from a real
                // failure by this one type.
                if (isCancellation(error)) throw CancellationError();
                throw;
            }
        });
    }
    try {
        group.run([&](std::size_t, PartOutcome& outcome) {
            if (outcome.result == PartResult::retrySingle) {
                // The others' answers no longer matter: one connection takes over.
                retry = true;
                group.stop();
                return;
            }
            ++finishedParts;
            finishedBytes += outcome.bytes;
            if (onProgress) {
                onProgress(ProgressUpdate{finishedBytes, support.total, finishedParts,
                                          static_cast<std::int64_t>(ranges.size())});
            }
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
    if (retry || finishedParts != static_cast<std::int64_t>(ranges.size())) return ParallelOutcome::retrySingle;
    // Each part checked its own bytes; a file of another size was written by
    // someone else too, and one connection fetches it again.
    if (regularFileSize(partsFile) != support.total) return ParallelOutcome::retrySingle;

    FileDownloader::clearCheckpoint(dest);
    replaceFile(partsFile, dest);
    if (onProgress) onProgress(ProgressUpdate{support.total, support.total, finishedParts, finishedParts});
    return ParallelOutcome::assembled;
}

ParallelRangedDownload::PartOutcome ParallelRangedDownload::fetchPart(const Url& url, const Source& source,
                                                                      const std::filesystem::path& partsFile,
                                                                      const HlsByteRange& range,
                                                                      const RangeSupport& support, bool routedFile,
                                                                      bool rejectUnexpectedHTML,
                                                                      std::stop_token token) const {
    HTTPHeaders headers = HeaderBuilder::headers(source);
    headers["If-Range"] = support.tag;
    const bool routed = routedFile && isSystemClient(context_.client);
    // A part's bytes go into the shared file only under a head that names
    // this range of this very resource.
    bool headFits = false;
    auto judgeHead = [&](std::int64_t status, const HTTPHeaders& answer) {
        headFits = status == 206 && partHeadFits(answer, range, support);
        return headFits;
    };
    // Only a 206 is kept: a whole-file answer to a part request means the
    // server does not serve ranges, and one connection copes with that.
    const std::unique_ptr<HTTPClient> client =
        makeBodyFileClient(context_.client, BodyFileOptions{.file = partsFile,
                                                            .rangesOnly = true,
                                                            .rejectUnexpectedHTML = rejectUnexpectedHTML && !routed,
                                                            .browserRouted = routed,
                                                            .rangeFile = partsFile,
                                                            .checkHead = judgeHead});
    const PartOutcome retrySingle{PartResult::retrySingle, 0};

    HTTPResponse response;
    try {
        response = HTTPRetry::data(HTTPRequest{.url = url, .headers = std::move(headers), .range = range}, *client,
                                   context_.sleeper, context_.maxAttempts, std::nullopt,
                                   [this, &range, &headFits](std::stop_token t) {
                                       headFits = false;
                                       context_.limiter.acquire(range.length, t);
                                   },
                                   token);
    } catch (const BodyOverCapError&) {
        // A part that ran past its range: the server's ranges are not to be trusted.
        return retrySingle;
    }

    const std::int64_t status = response.status;
    if (status == 200 || status == 416) return retrySingle;
    if (status == 401 || status == 403) throw EngineError::expired(statusMessage(status));
    if (routedFile && status >= 300 && status <= 399) {
        throw EngineError::http(FileDownloadMessages::routedLocationChanged);
    }
    if (status != 206) throw EngineError::http(statusMessage(status));

    FileDownloader::checkHTML(response, rejectUnexpectedHTML);
    if (!headFits) return retrySingle;
    const std::int64_t received = response.streamedBodyBytes.value_or(static_cast<std::int64_t>(response.data.size()));
    try {
        HTTPRangeResponseValidator::validate(206, received, response.headers, range.offset, range.length);
    } catch (const HTTPRangeResponseError&) {
        return retrySingle;
    }
    return PartOutcome{PartResult::range, received};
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
