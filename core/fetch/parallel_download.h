#pragma once
// The parallel strategy of a plain-file download: the file as up to 8
// consecutive byte ranges fetched at once, each written at its place in one
// parts file beside the destination, which becomes the destination once
// every range arrived whole. A journal beside the parts file records how far
// each range got, so a run after a stop, a failure or a crash continues
// every range where it stopped instead of starting over. Any sign that the
// server does not serve the ranges consistently gives up the attempt (and
// its parts) so the caller can fall back to one connection.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/fetch/fetch_context.h"
#include "core/fetch/parts_journal.h"
#include "core/http/http_client.h"
#include "core/model/hls_byte_range.h"
#include "core/model/progress_update.h"
#include "core/model/source.h"
#include "core/util/url.h"

namespace tavro {

enum class ParallelOutcome {
    assembled,    // the destination holds the whole file
    retrySingle,  // ranges are not served consistently; use one connection
};

// What a HEAD answer promises for ranged parts.
struct RangeSupport {
    std::int64_t total = 0;  // > 0
    std::string tag;         // strong entity tag

    bool operator==(const RangeSupport&) const = default;
};

class ParallelRangedDownload {
public:

    explicit ParallelRangedDownload(const FetchContext& context);

    // Absent unless the answer is a 200 that does not refuse ranges
    // (Accept-Ranges other than "none"), has a strong entity tag and names a
    // size above 0.
    static std::optional<RangeSupport> rangeSupport(const HTTPResponse& head);

    // `count` parts (at least 1) whose lengths add up to `total` and differ
    // by at most one byte, the longer first.
    static std::vector<HlsByteRange> splitRanges(std::int64_t total, std::int64_t count);

    // Continues the parts an earlier run of the same source left for the
    // same resource (same tag and size), in that run's split whatever
    // `connections` says now; otherwise starts afresh. Progress reports the
    // bytes of all parts together against the total, as one connection
    // does. The destination is replaced only when every part passed its
    // checks; the parts and their journal go then, and when the attempt
    // gives up for one connection, and stay on every other way out. Throws
    // CancellationError when the token is stopped, EngineError, and
    // std::system_error for file failures.
    ParallelOutcome run(const Url& url, const Source& source, const std::filesystem::path& dest, int connections,
                        const RangeSupport& support, bool routedFile, bool rejectUnexpectedHTML,
                        const ProgressCallback& onProgress, std::stop_token token) const;

private:
    enum class PartResult { range, retrySingle };

    // The progress of all parts, reported from whichever part's thread
    // grew it, one report at a time.
    class SharedProgress {
    public:
        SharedProgress(const ProgressCallback& sink, std::int64_t total, std::int64_t start);
        void add(std::int64_t bytes);
        void finish();

    private:
        const ProgressCallback& sink_;
        const std::int64_t total_;
        std::mutex mutex_;
        std::int64_t bytes_ = 0;
        std::int64_t reported_ = -1;
    };

    // One part: its range, and how much of it is in the parts file.
    struct Part {
        std::size_t index = 0;
        HlsByteRange range;
        std::int64_t done = 0;
    };

    PartResult fetchPart(const Url& url, const Source& source, const std::filesystem::path& partsFile, Part part,
                         const RangeSupport& support, bool routedFile, bool rejectUnexpectedHTML,
                         const PartsJournal& journal, SharedProgress& progress, std::stop_token token) const;
    // A part's 206 head names exactly the range asked for of the resource
    // the HEAD answer described: the same strong tag, and the total or "*".
    static bool partHeadFits(const HTTPHeaders& headers, const HlsByteRange& range, const RangeSupport& support);

    FetchContext context_;
};

}  // namespace tavro
