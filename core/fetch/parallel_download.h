#pragma once
// The parallel strategy of a plain-file download: the file as up to 8
// consecutive byte ranges fetched at once, each written at its place in one
// parts file beside the destination, which becomes the destination once
// every range arrived whole. Any sign that the server does not serve the
// ranges consistently gives up the attempt so the caller can fall back to
// one connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/fetch/fetch_context.h"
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

    // The parts file is gone on every way out, and the destination is
    // replaced only when every part passed its checks. Throws
    // CancellationError when the token is stopped, EngineError, and
    // std::system_error for file failures.
    ParallelOutcome run(const Url& url, const Source& source, const std::filesystem::path& dest, int connections,
                        const RangeSupport& support, bool routedFile, bool rejectUnexpectedHTML,
                        const ProgressCallback& onProgress, std::stop_token token) const;

private:
    enum class PartResult { range, retrySingle };
    struct PartOutcome {
        PartResult result = PartResult::retrySingle;
        std::int64_t bytes = 0;
    };

    PartOutcome fetchPart(const Url& url, const Source& source, const std::filesystem::path& partsFile,
                          const HlsByteRange& range, const RangeSupport& support, bool routedFile,
                          bool rejectUnexpectedHTML, std::stop_token token) const;
    // A part's 206 head names exactly its range of the resource the HEAD
    // answer described: the same strong tag, and the total or "*".
    static bool partHeadFits(const HTTPHeaders& headers, const HlsByteRange& range, const RangeSupport& support);

    FetchContext context_;
};

}  // namespace tavro
