/*
 * Builds a request's headers from a media source. Both public overloads end in makeHeaders(),
 * which decides once whether credentials may go and applies that to the cookie and Authorization
 * alike, while each header passes through setIfSafe().
 */
#include "core/http/request_headers.h"

#include "core/http/related_hosts.h"

namespace tavro {
namespace {
void setIfSafe(HTTPHeaders& headers, const std::string& name, const std::string& value) {
    if (!isValidHeaderName(name) || !isValidHeaderValue(value)) return;
    headers[name] = value;
}
}  // namespace

HTTPHeaders HeaderBuilder::headers(const Source& source) { return makeHeaders(source, nullptr); }

HTTPHeaders HeaderBuilder::headers(const Source& source, const Url& requestURL) {
    return makeHeaders(source, &requestURL);
}

HTTPHeaders HeaderBuilder::makeHeaders(const Source& source, const Url* requestURL) {
    // A null URL stands for the source's own address and is tested first, so the pointer is never
    // dereferenced when null.
    const bool credentials = requestURL == nullptr || RelatedHosts::allowsCredentials(source.url, *requestURL);
    HTTPHeaders headers;
    if (credentials && !source.cookie.empty()) setIfSafe(headers, "Cookie", source.cookie);
    if (!source.referrer.empty()) setIfSafe(headers, "Referer", source.referrer);
    if (!source.userAgent.empty()) setIfSafe(headers, "User-Agent", source.userAgent);
    for (const auto& [name, value] : source.extraHeaders) {
        // Lowercased only for the comparison; the header is sent under the source's spelling.
        const std::string lower = ascii::lowercased(name);
        if (lower != "origin" && lower != "authorization") continue;
        if (lower == "authorization" && !credentials) continue;
        setIfSafe(headers, name, value);
    }
    return headers;
}

}  // namespace tavro
