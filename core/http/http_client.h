#pragma once
// The one interface through which the core talks HTTP. Implementations
// return every status as a response and throw only when no usable response
// exists: a transport failure (TransportError), cancellation
// (CancellationError), a body over the cap of a capped fetch
// (BodyOverCapError), or a failure of the local file that receives a
// streamed body.

#include <cstdint>
#include <stop_token>

#include "core/http/body_over_cap_error.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"

namespace tavro {

class HTTPClient {
public:
    virtual ~HTTPClient() = default;

    // Performs the request and returns the whole response. Implementations
    // wake from waits when the token is stopped.
    virtual HTTPResponse data(const HTTPRequest& request, std::stop_token token) = 0;

    // The request with a cap on the body. This default reads the whole body
    // through data() and then checks its size, so it neither stops a body
    // early nor honours `timeoutSeconds`; a client over a real connection
    // should enforce both while the body arrives.
    // Throws BodyOverCapError when the body exceeds `maximumBytes`, and
    // CancellationError when the token was stopped while data() ran.
    virtual HTTPResponse probeData(const HTTPRequest& request, std::int64_t maximumBytes, double timeoutSeconds,
                                   std::stop_token token);
};

}  // namespace tavro
