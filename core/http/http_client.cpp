/*
 * Builds the capped fetch on one data() call; a stop seen afterwards outranks the size test.
 */
#include "core/http/http_client.h"

#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {

HTTPResponse HTTPClient::probeData(const HTTPRequest& request, std::int64_t maximumBytes, double,
                                   std::stop_token token) {
    HTTPResponse response = data(request, token);
    throwIfCancelled(token);
    // A negative cap fails first, so the unsigned cast cannot turn -1 into a huge allowance.
    if (maximumBytes >= 0 && static_cast<std::uint64_t>(response.data.size()) <= static_cast<std::uint64_t>(maximumBytes)) {
        return response;
    }
    throw BodyOverCapError();
}

}  // namespace tavro
