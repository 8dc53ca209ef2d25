/*
 * Turns each plain fetch into the wrapped client's capped one: 8 MiB and 60 seconds.
 */
#include "core/http/probe_http_client.h"

namespace tavro {

HTTPResponse ProbeHTTPClient::data(const HTTPRequest& request, std::stop_token token) {
    return client_.probeData(request, ProbeFetch::maximumBytes, ProbeFetch::timeoutSeconds, std::move(token));
}

}  // namespace tavro
