#pragma once
// The production page extractor: runs yt-dlp as a child process to list a
// page's formats and subtitle tracks, to download its media with progress,
// and to fetch a finished job's subtitles again. Tools and proxy are looked up
// anew for every run; each run owns its child, pipes and private files and
// releases them on every way out, cancellation included.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/extract/page_extractor.h"
#include "core/extract/yt_dlp_helpers.h"
#include "core/http/resolved_proxy.h"
#include "core/model/collection_item.h"
#include "core/model/media_output.h"
#include "core/util/clock.h"

namespace tavro {

struct YtDlpExtractorOptions {
    // Where the private run folders go; leftovers there are swept when the
    // extractor is made.
    std::filesystem::path workBase;
    std::chrono::milliseconds probeTimeout{60'000};
    double subtitleTimeoutSeconds = 60;
    std::chrono::milliseconds terminationGrace{2000};
    // Absent: the boot clock.
    std::shared_ptr<const MonotonicClock> clock;
};

namespace YtDlpRunLimits {
inline constexpr std::int64_t subtitleOutputBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds versionTimeout{15'000};
}  // namespace YtDlpRunLimits

class YtDlpExtractor final : public PageExtractor {
public:
    using Resolve = std::function<std::optional<YtDlpHelpers>()>;
    using ProxyProvider = std::function<std::optional<ResolvedProxy>()>;
    // Answers the installed tool's version text, or none.
    using VersionLookup = std::function<std::optional<std::string>(const YtDlpHelpers&)>;

    YtDlpExtractor(Resolve resolve, ProxyProvider proxyProvider = {}, YtDlpExtractorOptions options = {});
    // A fixed tool set.
    YtDlpExtractor(YtDlpHelpers helpers, ProxyProvider proxyProvider = {}, YtDlpExtractorOptions options = {});

    std::optional<YtDlpHelpers> resolvedHelpers() const;
    std::optional<ResolvedProxy> resolvedProxy() const;
    // Replaces the default lookup ("<yt-dlp> --version", remembered per
    // program file).
    void setVersionLookup(VersionLookup lookup);

    std::vector<Format> probe(const Url& pageURL, const Source& source, std::stop_token token) override;
    ProbeResult probeMedia(const Url& pageURL, const Source& source, std::stop_token token) override;

    // Accepts output choices: audio export and subtitle sidecars.
    std::filesystem::path download(const CaptureJob& job, const std::filesystem::path& outputDirectory,
                                   const ProgressCallback& onProgress, std::optional<std::int64_t> limitBytesPerSecond,
                                   std::stop_token token) override;
    std::filesystem::path download(const PageDownloadRequest& request, const ProgressCallback& onProgress,
                                   std::stop_token token) override;
    std::filesystem::path download(const PageDownloadRequest& request, const std::optional<MediaOutput>& mediaOutput,
                                   const ProgressCallback& onProgress, std::stop_token token);

    // Fetches the job's chosen subtitle track again and places it beside
    // `media` as "<stem>.<language>.<srt|vtt>".
    void downloadSubtitles(const CaptureJob& job, const std::filesystem::path& media, std::stop_token token);

    // The first 100 entries of a playlist or channel from the tool's flat
    // dump, within 60 seconds (on the options' clock) and 4 MiB of output;
    // the tool is started directly with the URL after "--", and its whole
    // process group is ended on cancellation. Throws EngineError badManifest
    // for a URL that is not http(s) with a host and without credentials or
    // fragment (before anything starts), unsupported for missing helpers,
    // MediaProcess::run's errors, and what collectionItems throws.
    std::vector<CollectionItem> collectionPreview(const Url& collectionURL, std::stop_token token);
    // CollectionDump::items of the tool's standard output.
    static std::vector<CollectionItem> collectionItems(std::string_view output);

    // The command lines, exposed so their shape can be checked without a run.
    struct Command {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };
    Command probeCommand(const YtDlpHelpers& helpers, const Url& pageURL, const Source& source,
                         const std::filesystem::path& cookieFile) const;
    Command downloadCommand(const YtDlpHelpers& helpers, const PageDownloadRequest& request,
                            const std::optional<MediaOutput>& mediaOutput,
                            const std::filesystem::path& cookieFile) const;
    Command collectionPreviewCommand(const Url& collectionURL) const;
    Command subtitleCommand(const YtDlpHelpers& helpers, const Url& pageURL, const Source& source,
                            const MediaOutput& output, const std::filesystem::path& folder) const;

    // The prefix of the line that names the finished file.
    static constexpr std::string_view resultLinePrefix = "tavro-result-file:";

private:
    struct VersionCache;

    std::string pageArgumentOrThrow(const Url& pageURL) const;
    bool passesJsRuntime(const YtDlpHelpers& helpers) const;
    void appendToolArguments(const YtDlpHelpers& helpers, std::vector<std::string>& arguments) const;
    ProbeResult runProbe(const Url& pageURL, const Source& source, std::stop_token token);
    std::filesystem::path downloadImpl(const PageDownloadRequest& request, const std::optional<MediaOutput>& mediaOutput,
                                       const ProgressCallback& onProgress, bool allowTwitterFallback,
                                       std::stop_token token);
    const MonotonicClock& clock() const;

    Resolve resolve_;
    ProxyProvider proxyProvider_;
    YtDlpExtractorOptions options_;
    std::shared_ptr<VersionCache> versions_;
    VersionLookup versionLookup_;
};

}  // namespace tavro
