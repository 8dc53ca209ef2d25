#pragma once
// Downloads the planned pieces of a segmented download into one scratch
// folder and hands back each piece's file in plan order. A piece whose file
// is already complete is not fetched again; under a rate limit a piece is
// fetched in chunks appended to its file, so an interrupted piece with a
// range or an expected size continues where its file ends.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/fetch/fetch_context.h"
#include "core/http/http_client.h"
#include "core/model/planned_segment.h"
#include "core/model/progress_update.h"
#include "core/model/source.h"
#include "core/util/url.h"

namespace tavro {

namespace SegmentStoreLimits {
// The largest chunk of a throttled piece.
inline constexpr std::int64_t chunkBytes = 262'144;
}  // namespace SegmentStoreLimits

namespace SegmentStoreMessages {
inline constexpr const char* unsupportedScheme = "unsupported URL scheme";
inline constexpr const char* truncatedSegment = "truncated segment response";
inline constexpr const char* oversizedChunk = "invalid byte-range response: oversized chunk";
inline constexpr const char* inconsistentTotal = "invalid byte-range response: inconsistent Content-Range total";
inline constexpr const char* invalidPieceName = "invalid segment file name";
inline constexpr const char* duplicatePieceName = "duplicate segment file name";
}  // namespace SegmentStoreMessages

class SegmentStore {
public:

    // `concurrency` below 1 is used as 1.
    SegmentStore(const FetchContext& context, std::filesystem::path scratch, std::int64_t concurrency);

    // Fetches every piece, at most `concurrency` at a time, and returns their
    // files in list order. The callback is called from the calling thread
    // only. Each piece's `outputName` must be one plain file name, unique in
    // the list (EngineError badManifest otherwise, before anything is
    // fetched); a URL that is not http or https fails that piece with
    // badManifest "unsupported URL scheme". The first failure stops the other
    // pieces and is thrown: EngineError, std::system_error or
    // std::filesystem::filesystem_error for file failures; a stopped token
    // gives CancellationError (or EngineError cancelled when it was seen
    // before the pieces started).
    std::vector<std::filesystem::path> fetch(const std::vector<PlannedSegment>& pieces, const Source& source,
                                             const ProgressCallback& onProgress, std::stop_token token = {}) const;
    // The same for pieces that stay in their plan (SegmentPlan::allMedia).
    std::vector<std::filesystem::path> fetch(const PlannedSegmentRefs& pieces, const Source& source,
                                             const ProgressCallback& onProgress, std::stop_token token = {}) const;

    // Called on the calling thread as soon as a piece's file is complete,
    // fetched or reused, before the progress report that counts it: a caller
    // can record which pieces a run finished while later ones still run.
    using PieceCallback = std::function<void(std::size_t index, const std::filesystem::path& file)>;
    std::vector<std::filesystem::path> fetchReportingPieces(const PlannedSegmentRefs& pieces,
                                                            const Source& source, const ProgressCallback& onProgress,
                                                            const PieceCallback& onPiece,
                                                            std::stop_token token = {}) const;

    // One name inside a folder: not empty, not "." or "..", no "/" or NUL.
    static bool isPlainFileName(std::string_view name);

    // The total of a "bytes */TOTAL" answer; absent unless above 0.
    static std::optional<std::int64_t> parseUnsatisfiedRangeTotal(const HTTPHeaders& headers);

private:
    std::filesystem::path fetchOne(const PlannedSegment& piece, const Source& source, std::stop_token token) const;
    std::filesystem::path fetchDirect(const PlannedSegment& piece, const Url& url, const std::filesystem::path& file,
                                      const HTTPHeaders& headers, std::stop_token token) const;
    std::filesystem::path fetchThrottled(const PlannedSegment& piece, const Url& url,
                                         const std::filesystem::path& file, const HTTPHeaders& headers,
                                         std::stop_token token) const;
    HTTPResponse fetchRangeResponse(HTTPClient& client, const HTTPRequest& request, std::int64_t validationLength,
                                    const std::function<void(std::stop_token)>& beforeAttempt,
                                    std::stop_token token) const;

    FetchContext context_;
    std::filesystem::path scratch_;
    std::int64_t concurrency_;
};

}  // namespace tavro
