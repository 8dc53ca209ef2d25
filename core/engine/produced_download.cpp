/*
 * Builds the result for a lone media file; `mediaDigest` stays unset, as no digest is passed in.
 */
#include "core/engine/produced_download.h"

namespace tavro {

ProducedDownload ProducedDownload::fromMedia(const std::filesystem::path& media) {
    ProducedDownload result;
    result.media = media;
    if (auto output = ProducedOutput::of(media)) result.files.push_back(std::move(*output));
    return result;
}

}  // namespace tavro
