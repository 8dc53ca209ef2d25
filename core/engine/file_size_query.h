#pragma once
// How large the file behind a source is, learned cheaply: a HEAD request, and
// when that does not tell, a GET of the first byte only. At most two small
// requests, each sent once and given up after a few seconds; only http and
// https are ever asked (the client refuses everything else). The answer is a
// number of bytes or nothing; the query never fails.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "core/http/http_client.h"
#include "core/model/source.h"

namespace tavro {

namespace FileSizeQuery {
// Each request's limit, a deadline for the whole request: a silent or
// trickling server cannot stretch it.
inline constexpr std::chrono::seconds requestTimeout{5};
}  // namespace FileSizeQuery

// Nothing, without a request, for a URL that does not parse as an http or
// https URL with a host, and for a source
// that needs fresh browser credentials and carries none. `routedFile`: the
// file is a transfer the browser handed over, asked anonymously when
// `client` is the system client (other clients are used as they are).
// A stopped token ends the query after the HEAD request with nothing.
std::optional<std::int64_t> queryFileSize(HTTPClient& client, const Source& source, bool routedFile,
                                          std::stop_token token);

}  // namespace tavro
