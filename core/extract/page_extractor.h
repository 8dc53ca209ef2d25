#pragma once
// How the download engine reaches a page extractor: it lists what a web page
// offers and downloads the page's media into a folder while reporting
// progress. The production extractor runs yt-dlp; the substitutes never start
// a program.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/progress_update.h"
#include "core/model/capture_job.h"
#include "core/model/format.h"
#include "core/model/source.h"
#include "core/util/url.h"

namespace tavro {

// What one direct page download asks for.
struct PageDownloadRequest {
    Url pageURL;
    Source source;
    std::filesystem::path outputDirectory;
    std::string baseName;  // file name stem, without extension
    std::optional<std::int64_t> maxHeight;
    std::optional<std::int64_t> heightLimit;
    std::optional<std::string> formatId;
    std::optional<std::int64_t> limitBytesPerSecond;

    bool operator==(const PageDownloadRequest&) const = default;
};

namespace PageExtractorNames {
// The stem every job download writes under.
inline constexpr const char* jobBaseName = "page";
}  // namespace PageExtractorNames

class PageExtractor {
public:
    virtual ~PageExtractor() = default;

    virtual std::vector<Format> probe(const Url& pageURL, const Source& source, std::stop_token token) = 0;

    // By default the formats of probe() and no subtitle tracks.
    virtual ProbeResult probeMedia(const Url& pageURL, const Source& source, std::stop_token token);

    // By default refuses output choices, then unpacks the job's selection and
    // downloads under the stem "page". The downloads may call `onProgress`
    // from any thread.
    virtual std::filesystem::path download(const CaptureJob& job, const std::filesystem::path& outputDirectory,
                                           const ProgressCallback& onProgress,
                                           std::optional<std::int64_t> limitBytesPerSecond, std::stop_token token);

    virtual std::filesystem::path download(const PageDownloadRequest& request, const ProgressCallback& onProgress,
                                           std::stop_token token) = 0;
};

// The three format choices a selection gives a page download.
struct PageSelectionChoice {
    std::optional<std::int64_t> maxHeight;
    std::optional<std::int64_t> heightLimit;
    std::optional<std::string> formatId;

    bool operator==(const PageSelectionChoice&) const = default;
};

PageSelectionChoice pageSelectionChoice(const std::optional<Selection>& selection);

}  // namespace tavro
