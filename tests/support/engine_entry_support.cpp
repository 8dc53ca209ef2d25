/*
 * Lets engine tests control what a download produces and act at chosen moments within it. The
 * extractor writes its files, reports progress, runs the test's hook and then returns the media
 * path, so the hook sees the files in place before the caller has the result.
 */
#include "tests/support/engine_entry_support.h"

#include <sys/xattr.h>

#include "core/engine/browser_file_origin.h"
#include "tests/support/file_contents.h"

namespace tavro::testkit {

std::filesystem::path FilesWritingExtractor::download(const CaptureJob&, const std::filesystem::path& folder,
                                                      const ProgressCallback& onProgress,
                                                      std::optional<std::int64_t>, std::stop_token) {
    for (const auto& [name, bytes] : files) writeFile(folder / name, bytes);
    if (onProgress) onProgress({1, 1, 0, 0});
    if (afterDownload) afterDownload();
    return folder / mediaName;
}

std::filesystem::path FilesWritingExtractor::download(const PageDownloadRequest&, const ProgressCallback&,
                                                      std::stop_token) {
    throw EngineError::unsupported("not here");
}

HTTPResponse WatchedClient::data(const HTTPRequest& request, std::stop_token token) {
    // The hook runs before the in-memory server answers, so it can observe or change state ahead
    // of the response.
    if (onRequest) onRequest(request);
    return memory.data(request, std::move(token));
}

std::optional<std::string> internetMark(const std::filesystem::path& file) {
    char buffer[1024];
    const ssize_t size = ::lgetxattr(file.c_str(), QuarantineMark::attributeName, buffer, sizeof buffer);
    // A missing attribute, a missing file and a value longer than the 1024-byte buffer all come
    // back as no mark.
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
}

std::optional<EngineError> engineErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const EngineError& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace tavro::testkit
