#pragma once
// Substitutes and helpers shared by the tests of the engine's entry and its
// destination staging: a page extractor that writes given files, an
// in-memory client that lets a test look around while a download runs, and
// reading the internet mark back.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/extract/page_extractor.h"
#include "core/http/scripted_http_client.h"
#include "core/model/engine_error.h"

namespace tavro::testkit {

// Writes `files` into the folder it is given and returns `mediaName` there.
class FilesWritingExtractor final : public PageExtractor {
public:
    using PageExtractor::download;
    std::vector<Format> probe(const Url&, const Source&, std::stop_token) override { return {}; }
    std::filesystem::path download(const CaptureJob& job, const std::filesystem::path& folder,
                                   const ProgressCallback& onProgress, std::optional<std::int64_t> limit,
                                   std::stop_token token) override;
    std::filesystem::path download(const PageDownloadRequest&, const ProgressCallback&, std::stop_token) override;

    std::map<std::string, std::string> files{{"page.mp4", "page media"}};
    std::string mediaName = "page.mp4";
    // Runs once the files are written, before the media is returned.
    std::function<void()> afterDownload;
};

// The in-memory server, with a look at every request as it arrives.
class WatchedClient final : public HTTPClient {
public:
    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override;
    MemoryHTTPClient memory;
    std::function<void(const HTTPRequest&)> onRequest;
};

// The engine's mark as another program reads it, without following links.
std::optional<std::string> internetMark(const std::filesystem::path& file);

// The EngineError an operation throws; none when it throws nothing (other
// exceptions pass).
std::optional<EngineError> engineErrorOf(const std::function<void()>& operation);

}  // namespace tavro::testkit
