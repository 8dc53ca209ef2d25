#pragma once
// Page extractors that never start a program: one for an installation without
// the extractor tools, one for tests and previews that want a predictable
// answer and a small marker file instead of media.

#include <filesystem>
#include <optional>

#include "core/extract/page_extractor.h"

namespace tavro {

class MissingPageExtractor final : public PageExtractor {
public:
    using PageExtractor::download;
    std::vector<Format> probe(const Url& pageURL, const Source& source, std::stop_token token) override;
    ProbeResult probeMedia(const Url& pageURL, const Source& source, std::stop_token token) override;
    std::filesystem::path download(const PageDownloadRequest& request, const ProgressCallback& onProgress,
                                   std::stop_token token) override;
};

class RecordingPageExtractor final : public PageExtractor {
public:
    // With an output, downloads return it unchanged and write nothing.
    explicit RecordingPageExtractor(std::optional<std::filesystem::path> output = std::nullopt);

    using PageExtractor::download;
    std::vector<Format> probe(const Url& pageURL, const Source& source, std::stop_token token) override;
    std::filesystem::path download(const PageDownloadRequest& request, const ProgressCallback& onProgress,
                                   std::stop_token token) override;

private:
    std::optional<std::filesystem::path> output_;
};

}  // namespace tavro
