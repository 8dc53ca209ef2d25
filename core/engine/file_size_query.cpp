#include "core/engine/file_size_query.h"

#include <exception>

#include "core/fetch/file_downloader.h"
#include "core/http/range_validation.h"
#include "core/http/request_headers.h"
#include "core/http/system_http_client.h"
#include "core/util/url.h"

namespace tavro {
namespace {

// Only web URLs are asked; anything else is not a file we can size.
bool isWebURL(const Url& url) {
    const std::string scheme = url.lowercasedScheme();
    return (scheme == "http" || scheme == "https") && !url.lowercasedHost().empty();
}

double timeoutSeconds() { return std::chrono::duration<double>(FileSizeQuery::requestTimeout).count(); }

std::optional<HTTPResponse> send(HTTPClient& client, const HTTPRequest& request, std::int64_t maximumBytes,
                                 const std::stop_token& token) {
    try {
        return client.probeData(request, maximumBytes, timeoutSeconds(), token);
    } catch (const std::exception&) {
        // Transport failures, time-outs, cancellation and bodies over the
        // cap all mean the size cannot be learned cheaply.
        return std::nullopt;
    }
}

std::optional<std::int64_t> totalOfFirstByte(const HTTPResponse& response) {
    if (response.status != 206 || response.data.size() != 1) return std::nullopt;
    const auto value = FileDownloader::headerValue(response.headers, "content-range");
    if (!value) return std::nullopt;
    try {
        const HTTPContentRange range = HTTPRangeResponseValidator::parseContentRange(*value);
        if (range.start != 0 || range.end != 0) return std::nullopt;
        return range.total;
    } catch (const HTTPRangeResponseError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::int64_t> queryFileSize(HTTPClient& client, const Source& source, bool routedFile,
                                          std::stop_token token) {
    const std::optional<Url> url = Url::parse(source.url);
    if (!url || !isWebURL(*url)) return std::nullopt;
    if (source.credentialRefreshRequired.value_or(false) && !source.hasTransferCredentials()) return std::nullopt;

    std::optional<SystemHTTPClient> routed;
    HTTPClient* chosen = &client;
    if (routedFile) {
        if (const auto* system = dynamic_cast<const SystemHTTPClient*>(&client)) {
            routed.emplace(system->forBrowserRouting(std::nullopt, false));
            chosen = &*routed;
        }
    }

    HTTPRequest head;
    head.url = *url;
    head.headers = HeaderBuilder::headers(source, *url);
    head.method = "HEAD";
    if (const auto answer = send(*chosen, head, 0, token)) {
        if (answer->status == 200) {
            if (const auto total =
                    FileDownloader::parseTotalBytes(200, answer->headers, 0, answer->contentLength)) {
                return total;
            }
        }
    }
    if (token.stop_requested()) return std::nullopt;

    HTTPRequest firstByte = head;
    firstByte.method = "GET";
    firstByte.range = HlsByteRange{.length = 1, .offset = 0};
    const auto answer = send(*chosen, firstByte, 1, token);
    if (!answer) return std::nullopt;
    return totalOfFirstByte(*answer);
}

}  // namespace tavro
