#pragma once
// Fetches the pieces of one or more tracks into memory, a few at a time, and
// hands each track's pieces over in play order, on the calling thread, for
// it to append to the track's spool. A piece that finishes before the ones
// ahead of it in its track waits in memory; a piece starts only while fewer
// than `window` pieces of its track are fetched or waiting ahead of the
// track's next hand-over, so what waits stays bounded however slow one piece
// is, and the piece the track waits for has always started already.
//
// A piece is one GET of its whole resource with the source's headers, up to
// `attempts` times (HTTPRetry); only pieces without a byte range are
// fetched here. The body is held in memory under the HTTP session's cap.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "core/model/planned_segment.h"
#include "core/model/source.h"
#include "core/runtime/sleeper.h"

namespace tavro {

namespace SpooledFetchLimits {
// Pieces of one track fetched or waiting ahead of its next hand-over.
inline constexpr std::size_t window = 12;
}  // namespace SpooledFetchLimits

class SpooledFetch {
public:
    // One piece to fetch: its track and its place among that track's pieces
    // to fetch (0, 1, ... in play order).
    struct Item {
        std::size_t track = 0;
        std::size_t position = 0;
        const PlannedSegment* piece = nullptr;
    };

    // Called on the calling thread with each track's pieces in play order;
    // `body` may be moved from. What it throws ends the fetch and is thrown.
    using HandOver = std::function<void(const Item& item, std::string& body)>;

    SpooledFetch(HTTPClient& client, Sleeper& sleeper, int attempts, std::size_t concurrency,
                 std::size_t window = SpooledFetchLimits::window);

    // Fetches `items` (started in list order; within a track, positions must
    // run 0, 1, ... in list order). Throws the first failure: EngineError
    // badManifest "unsupported URL scheme" for an address that is not http or
    // https, EngineError expired for a 401 or 403 answer, EngineError http
    // for any other answer but 200 and 206 and for transport failures after
    // the attempts, what the hand-over threw, and CancellationError once
    // `token` is stopped.
    void run(const std::vector<Item>& items, std::size_t tracks, const Source& source, const HandOver& handOver,
             std::stop_token token) const;

    // The body of one piece, as run() fetches it.
    static std::string fetchPiece(HTTPClient& client, Sleeper& sleeper, int attempts, const PlannedSegment& piece,
                                  const Source& source, std::stop_token token);

private:
    HTTPClient& client_;
    Sleeper& sleeper_;
    int attempts_;
    std::size_t concurrency_;
    std::size_t window_;
};

}  // namespace tavro
