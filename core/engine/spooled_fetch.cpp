// GCC 12 at -O2 reports a use after free inside <stop_token> where a wait
// takes its copy of a stop token: a false report in the library's own code,
// placed at the header's lines, so it is silenced before any include.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
#include "core/engine/spooled_fetch.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/fetch/segment_store.h"
#include "core/http/http_retry.h"
#include "core/http/http_status_text.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"
#include "core/runtime/task_group.h"
#include "core/util/cancellation.h"
#include "core/util/url.h"

namespace tavro {

SpooledFetch::SpooledFetch(HTTPClient& client, Sleeper& sleeper, int attempts, std::size_t concurrency,
                           std::size_t window)
    : client_(client),
      sleeper_(sleeper),
      attempts_(std::max(attempts, 1)),
      concurrency_(std::max<std::size_t>(concurrency, 1)),
      window_(std::max<std::size_t>(window, 1)) {}

std::string SpooledFetch::fetchPiece(HTTPClient& client, Sleeper& sleeper, int attempts, const PlannedSegment& piece,
                                     const Source& source, std::stop_token token) {
    throwIfCancelled(token);
    const std::optional<Url> url = Url::parse(piece.url.view());
    const std::string scheme = url ? url->lowercasedScheme() : std::string();
    if (scheme != "http" && scheme != "https") throw EngineError::badManifest(SegmentStoreMessages::unsupportedScheme);
    const HTTPRequest request{.url = *url, .headers = HeaderBuilder::headers(source, *url)};
    HTTPResponse response = HTTPRetry::data(request, client, sleeper, attempts, std::nullopt, {}, token);
    const std::int64_t status = response.status;
    if (status == 401 || status == 403) throw EngineError::expired(httpStatusSentence(status));
    if (status != 200 && status != 206) throw EngineError::http(httpStatusSentence(status));
    return std::move(response.data);
}

void SpooledFetch::run(const std::vector<Item>& items, std::size_t tracks, const Source& source,
                       const HandOver& handOver, std::stop_token token) const {
    throwIfCancelled(token);
    if (items.empty()) return;
    std::mutex mutex;
    std::condition_variable_any handed;
    std::vector<std::size_t> next(tracks, 0);  // under mutex: each track's next hand-over
    // The calling thread's own: pieces in before the ones ahead of them.
    std::vector<std::map<std::size_t, std::string>> waiting(tracks);
    // Each track's items by position.
    std::vector<std::vector<const Item*>> byPosition(tracks);
    for (const Item& item : items) {
        auto& list = byPosition.at(item.track);
        if (list.size() <= item.position) list.resize(item.position + 1, nullptr);
        list[item.position] = &item;
    }

    TaskGroup<std::string> group(concurrency_, token);
    for (const Item& item : items) {
        group.add([&, item](std::stop_token pieceToken) {
            try {
                {
                    std::unique_lock lock(mutex);
                    const bool open = handed.wait(lock, pieceToken,
                                                  [&] { return item.position < next[item.track] + window_; });
                    if (!open) throw CancellationError();
                }
                return fetchPiece(client_, sleeper_, attempts_, *item.piece, source, pieceToken);
            } catch (const std::exception& error) {
                // The group tells a piece that obeyed its stop from a real
                // failure by this one type.
                if (isCancellation(error)) throw CancellationError();
                throw;
            }
        });
    }
    group.run([&](std::size_t index, std::string& body) {
        const Item& item = items[index];
        auto& queue = waiting[item.track];
        queue.emplace(item.position, std::move(body));
        std::size_t position = 0;
        {
            std::lock_guard lock(mutex);
            position = next[item.track];
        }
        for (auto found = queue.find(position); found != queue.end(); found = queue.find(position)) {
            std::string bytes = std::move(found->second);
            queue.erase(found);
            handOver(*byPosition[item.track][position], bytes);
            ++position;
            {
                std::lock_guard lock(mutex);
                next[item.track] = position;
            }
            handed.notify_all();
        }
    });
}

}  // namespace tavro
