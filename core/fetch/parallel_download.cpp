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
    std::vector<std::filesystem::path> parts;
    for (std::size_t i = 0; i < ranges.size(); ++i) parts.push_back(FileDownloader::partPath(dest, static_cast<std::int64_t>(i)));
    struct PartCleanup {
        const std::vector<std::filesystem::path>& parts;
        ~PartCleanup() {
            for (const auto& part : parts) removeQuietly(part);
        }
    } cleanup{parts};

    std::int64_t finishedParts = 0;
    std::int64_t finishedBytes = 0;
    bool retry = false;
    TaskGroup<PartOutcome> group(ranges.size(), token);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        group.add([&, i](std::stop_token partToken) {
            try {
                return fetchPart(url, source, parts[i], ranges[i], support, routedFile, rejectUnexpectedHTML,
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

    FileDownloader::clearCheckpoint(dest);
    assemble(parts, dest, token);
    if (onProgress) onProgress(ProgressUpdate{support.total, support.total, finishedParts, finishedParts});
    return ParallelOutcome::assembled;
}

ParallelRangedDownload::PartOutcome ParallelRangedDownload::fetchPart(const Url& url, const Source& source,
                                                                      const std::filesystem::path& partFile,
                                                                      const HlsByteRange& range,
                                                                      const RangeSupport& support, bool routedFile,
                                                                      bool rejectUnexpectedHTML,
                                                                      std::stop_token token) const {
    HTTPHeaders headers = HeaderBuilder::headers(source);
    headers["If-Range"] = support.tag;
    const bool routed = routedFile && isSystemClient(context_.client);
    // Only a 206 is kept: a whole-file answer to a part request means the
    // server does not serve ranges, and one connection copes with that.
    const std::unique_ptr<HTTPClient> client =
        makeBodyFileClient(context_.client, BodyFileOptions{.file = partFile,
                                                    .rangesOnly = true,
                                                    .rejectUnexpectedHTML = rejectUnexpectedHTML && !routed,
                                                    .browserRouted = routed});
    const PartOutcome retrySingle{PartResult::retrySingle, 0};
    auto drop = [&partFile] { removeQuietly(partFile); };

    HTTPResponse response;
    try {
        response = HTTPRetry::data(HTTPRequest{.url = url, .headers = std::move(headers), .range = range}, *client,
                                   context_.sleeper, context_.maxAttempts, std::nullopt,
                                   [this, &range](std::stop_token t) { context_.limiter.acquire(range.length, t); }, token);
    } catch (const BodyOverCapError&) {
        drop();
        // A part that ran past its range: the server's ranges are not to be trusted.
        return retrySingle;
    } catch (...) {
        drop();
        throw;
    }

    const std::int64_t status = response.status;
    if (status == 200 || status == 416) {
        drop();
        return retrySingle;
    }
    if (status == 401 || status == 403) {
        drop();
        throw EngineError::expired(statusMessage(status));
    }
    if (routedFile && status >= 300 && status <= 399) {
        drop();
        throw EngineError::http(FileDownloadMessages::routedLocationChanged);
    }
    if (status != 206) {
        drop();
        throw EngineError::http(statusMessage(status));
    }

    try {
        FileDownloader::checkHTML(response, rejectUnexpectedHTML);
    } catch (...) {
        drop();
        throw;
    }
    const std::int64_t received = response.streamedBodyBytes.value_or(static_cast<std::int64_t>(response.data.size()));
    try {
        HTTPRangeResponseValidator::validate(206, received, response.headers, range.offset, range.length);
    } catch (const HTTPRangeResponseError&) {
        drop();
        return retrySingle;
    }
    const auto tag = FileDownloader::strongETag(response);
    if (!tag || *tag != support.tag) {
        drop();
        return retrySingle;
    }
    const auto contentRange = FileDownloader::headerValue(response.headers, "Content-Range");
    std::optional<HTTPContentRange> parsed;
    try {
        if (contentRange) parsed = HTTPRangeResponseValidator::parseContentRange(*contentRange);
    } catch (const HTTPRangeResponseError&) {
    }
    if (!parsed || (parsed->total && *parsed->total != support.total)) {
        drop();
        return retrySingle;
    }
    if (!response.streamedBodyBytes) writeFileAtomically(partFile, response.data);
    return PartOutcome{PartResult::range, received};
}

void ParallelRangedDownload::assemble(const std::vector<std::filesystem::path>& parts,
                                      const std::filesystem::path& dest, std::stop_token token) {
    std::filesystem::remove(dest);
    // The first part already is the start of the file: it becomes the
    // destination, and only the others are copied onto its end.
    if (parts.empty()) {
        truncateFile(dest);
        return;
    }
    throwIfCancelled(token);
    replaceFile(parts.front(), dest);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& part = parts[i];
        const auto size = regularFileSize(part);
        if (!size) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), part.string());
        appendFileContents(part, *size, dest, std::nullopt, token);
    }
}

}  // namespace tavro
