#pragma once
// The header map of a request for a media source. The cookie and an
// Authorization header go only to the source's own site or a related host;
// of the source's further headers only Origin and Authorization are passed
// on at all. A header whose name is not a token or whose value holds CR, LF or
// NUL is dropped, so captured browser data cannot inject headers.

#include "core/http/http_headers.h"
#include "core/model/source.h"
#include "core/util/url.h"

namespace tavro {

class HeaderBuilder {
public:
    // For a request whose URL is the source's own: credentials always go.
    static HTTPHeaders headers(const Source& source);
    // For a request to `requestURL`: credentials go only when RelatedHosts
    // allows them.
    static HTTPHeaders headers(const Source& source, const Url& requestURL);

private:
    static HTTPHeaders makeHeaders(const Source& source, const Url* requestURL);
};

}  // namespace tavro
