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
#include "core/fetch/parallel_download.h"
#include "core/http/body_over_cap_error.h"
#include "core/http/http_retry.h"
#include "core/http/range_validation.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"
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

std::string statusMessage(std::int64_t status) { return "HTTP " + std::to_string(status); }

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

}  // namespace

FileDownloader::FileDownloader(const FetchContext& context) : context_(context) {
    context_.maxAttempts = std::max(context_.maxAttempts, 1);
}

std::filesystem::path FileDownloader::download(const Source& source, const std::filesystem::path& dest,
                                               int connections, bool routedFile, bool rejectUnexpectedHTML,
                                               const ProgressCallback& onProgress, std::stop_token token) const {
    throwIfCancelled(token);
    connections = std::clamp(connections, 1, FileDownloadLimits::maximumConnections);
    const auto url = Url::parse(source.url);
    if (!url || !url->host || (url->scheme != "http" && url->scheme != "https")) {
        throw EngineError::badManifest(FileDownloadMessages::invalidSourceURL);
    }
    // No run continues another's parts: a parallel run starts its own from
    // nothing, so whatever a crashed run left would otherwise stay for ever.
    removePartFiles(dest);

    if (connections > 1 && !context_.limiter.effectiveLimit()) {
        std::optional<RangeSupport> support;
        try {
            std::unique_ptr<HTTPClient> routed;
            HTTPClient* probeClient = &context_.client;
            if (routedFile && isSystemClient(context_.client)) {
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
            const ParallelOutcome outcome = parallel.run(*url, source, dest, connections, *support, routedFile,
                                                         rejectUnexpectedHTML, onProgress, token);
            if (outcome == ParallelOutcome::assembled) return dest;
        }
    }
    return downloadSingle(*url, source, dest, routedFile, rejectUnexpectedHTML, onProgress, token);
}

std::filesystem::path FileDownloader::downloadSingle(const Url& url, const Source& source,
                                                     const std::filesystem::path& dest, bool routedFile,
                                                     bool rejectUnexpectedHTML, const ProgressCallback& onProgress,
                                                     std::stop_token token) const {
    const HTTPHeaders baseHeaders = HeaderBuilder::headers(source);
    const std::filesystem::path bodyFile =
        routedFile ? routedBodyPath(dest) : sidePath(dest, FetchFiles::bodyExtension);
    struct BodyFileCleanup {
        const std::filesystem::path& path;
        ~BodyFileCleanup() { removeQuietly(path); }
    } cleanup{bodyFile};

    const std::int64_t chunk = context_.limiter.recommendedRequestBytes(FileDownloadLimits::rangeChunkBytes);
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
    bool wholeBodyRequest = false;

    // A chunk's 206 is judged by its head, and only a head that fits lets its
    // body go straight into the destination at `offset`. Until the body has
    // passed its own checks too, `stored` says the destination may hold bytes
    // past `offset` that are not yet known good; every way out but success
    // cuts them away, so the destination's size (what a later run resumes
    // from) only ever covers checked bytes.
    ChunkHead head;
    bool stored = false;
    struct UncheckedBytesCut {
        const std::filesystem::path& dest;
        const std::int64_t& offset;
        const bool& stored;
        ~UncheckedBytesCut() {
            if (!stored) return;
            try {
                cutFile(dest, offset);
            } catch (...) {
                // The bytes came under a head that fit; a later run's checks
                // still stand between them and a finished file.
            }
        }
    } uncheckedCut{dest, offset, stored};

    auto judgeHead = [&](std::int64_t status, const HTTPHeaders& headers) -> bool {
        // A 200 streams whole into the side file and is judged afterwards.
        if (status != 206) return true;
        head = ChunkHead{};
        // A 206 to the plain request after a restart fails by its status.
        if (restarted) return false;
        try {
            if (stored) {
                // An earlier attempt of this chunk stopped part-way.
                cutFile(dest, offset);
                stored = false;
            }
            head = judgeChunkHead(headers, offset, resume);
            if (head.verdict != ChunkHead::Verdict::keep) return false;
            if (rejectUnexpectedHTML && isHTMLContentType(headers)) {
                head = ChunkHead{};
                return false;
            }
            if (offset == 0) {
                clearCheckpoint(dest);
                truncateFile(dest);
            } else if (regularFileSize(dest).value_or(-1) != offset) {
                head.verdict = ChunkHead::Verdict::fileChanged;
                return false;
            }
            if (!resume && head.length < head.total) {
                if (!head.tag) {
                    head.verdict = ChunkHead::Verdict::restart;
                    return false;
                }
                Checkpoint{digest, *head.tag, head.total}.write(checkpointFile);
                resume = ResumeState{*head.tag, head.total};
            }
            stored = true;
            return true;
        } catch (...) {
            head = ChunkHead{};
            head.verdict = ChunkHead::Verdict::failed;
            head.failure = std::current_exception();
            return false;
        }
    };

    // A whole body arrives only in answer to a plain request or as a 200,
    // whose length exceeds a chunk; 206 chunks report through the loop.
    BodyFileOptions options{.file = bodyFile,
                            .rangesOnly = false,
                            .rejectUnexpectedHTML = rejectUnexpectedHTML,
                            .browserRouted = routedFile && isSystemClient(context_.client),
                            .rangeFile = dest,
                            .checkHead = judgeHead};
    if (onProgress) {
        options.onBytes = [&onProgress, &wholeBodyRequest, chunk](std::int64_t written, std::int64_t announced) {
            if (wholeBodyRequest || written > chunk || announced > chunk) {
                onProgress(ProgressUpdate{written, announced, 0, 1});
            }
        };
    }
    const std::unique_ptr<HTTPClient> client = makeBodyFileClient(context_.client, std::move(options));

    const HTTPRetry::BeforeAttempt reserve = [this, chunk, &head](std::stop_token t) {
        head = ChunkHead{};
        context_.limiter.acquire(chunk, t);
    };
    auto send = [&](const HTTPRequest& request) {
        try {
            return HTTPRetry::data(request, *client, context_.sleeper, context_.maxAttempts, std::nullopt, reserve, token);
        } catch (const BodyOverCapError&) {
            // The client stopped a streamed 206 that ran past its range.
            throw EngineError::http(FileDownloadMessages::oversizedRange);
        }
    };

    auto finishWholeBody = [&](const HTTPResponse& response) {
        checkHTML(response, rejectUnexpectedHTML);
        if (!response.streamedBodyBytes) writeFileAtomically(bodyFile, response.data);
        const std::int64_t received = response.streamedBodyBytes.value_or(static_cast<std::int64_t>(response.data.size()));
        clearCheckpoint(dest);
        replaceFile(bodyFile, dest);
        context_.limiter.acquire(std::max<std::int64_t>(0, received - chunk), token);
        if (onProgress) onProgress(ProgressUpdate{received, received, 1, 1});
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

    // The server cannot or will not continue consistently: one plain request.
    auto restart = [&]() -> std::filesystem::path {
        throwIfCancelled(token);
        restarted = true;
        wholeBodyRequest = true;
        const HTTPResponse response = send(HTTPRequest{.url = url, .headers = baseHeaders});
        if (response.status == 200) return finishWholeBody(response);
        return failForStatus(response.status);
    };

    for (;;) {
        HTTPRequest request{.url = url, .headers = baseHeaders, .range = HlsByteRange{chunk, offset}};
        if (resume) request.headers["If-Range"] = resume->tag;
        const HTTPResponse response = send(request);
        const std::int64_t status = response.status;

        if (status == 200) return finishWholeBody(response);
        if (status == 416 && offset >= 1) return restart();
        if (status != 206) return failForStatus(status);

        // An HTML answer kept no body, so it is refused before the range
        // checks would misread it as a short body.
        checkHTML(response, rejectUnexpectedHTML);
        switch (head.verdict) {
            case ChunkHead::Verdict::failed: std::rethrow_exception(head.failure);
            case ChunkHead::Verdict::restart: return restart();
            case ChunkHead::Verdict::invalid: throw EngineError::http(HTTPRangeResponseError(head.invalid).userMessage());
            case ChunkHead::Verdict::fileChanged: throw EngineError::http(FileDownloadMessages::partialFileChanged);
            case ChunkHead::Verdict::none:
            case ChunkHead::Verdict::keep: break;
        }
        const std::int64_t received =
            response.streamedBodyBytes.value_or(static_cast<std::int64_t>(response.data.size()));
        if (received > chunk) throw EngineError::http(FileDownloadMessages::oversizedRange);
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
        stored = false;
        offset += received;
        if (onProgress) onProgress(ProgressUpdate{offset, head.total, 1, 1});
        if (offset == head.total) {
            clearCheckpoint(dest);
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

void FileDownloader::removePartFiles(const std::filesystem::path& dest) noexcept {
    if (regularFileSize(partsPath(dest))) removeQuietly(partsPath(dest));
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
