#pragma once
// The result of one download: the finished media file, every file the
// download produced with its identity at the moment of production (what the
// queue records, checks and, for a stale attempt, removes again), and the
// thumbnail beside the media when one was made.

#include <filesystem>
#include <optional>
#include <vector>

#include "core/model/produced_output.h"

namespace tavro {

struct ProducedDownload {
    std::filesystem::path media;
    std::vector<ProducedOutput> files;
    std::optional<std::filesystem::path> thumbnail;

    bool operator==(const ProducedDownload&) const = default;

    // The media file alone: listed with its identity when that can be read,
    // otherwise an empty list (the record is still made); no thumbnail.
    static ProducedDownload fromMedia(const std::filesystem::path& media);
};

}  // namespace tavro
