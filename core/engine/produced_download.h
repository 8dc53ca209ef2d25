#pragma once
// The result of one download: the finished media file, every file the
// download produced with its identity at the moment of production (what the
// queue records, checks and, for a stale attempt, removes again), and the
// thumbnail beside the media when one was made; and the media's digest when
// it was computed on the way, so that the file is not read again for it.

#include <filesystem>
#include <optional>
#include <vector>

#include "core/model/file_digest.h"
#include "core/model/produced_output.h"

namespace tavro {

struct ProducedDownload {
    std::filesystem::path media;
    std::vector<ProducedOutput> files;
    std::optional<std::filesystem::path> thumbnail;
    // The SHA-256 of `media` with the attributes it had when it was read:
    // it speaks for the file only while the file still has them.
    std::optional<FileDigest> mediaDigest;

    bool operator==(const ProducedDownload&) const = default;

    // The media file alone: listed with its identity when that can be read,
    // otherwise an empty list (the record is still made); no thumbnail.
    static ProducedDownload fromMedia(const std::filesystem::path& media);
};

}  // namespace tavro
