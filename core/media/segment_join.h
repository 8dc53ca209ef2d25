#pragma once
// Finding the fetched file of each planned piece, and joining the pieces of a
// track that starts with an initialization section byte for byte.

#include <filesystem>
#include <stop_token>
#include <vector>

#include "core/model/planned_segment.h"

namespace tavro::SegmentJoin {

// Reads the files of a join in 4 MiB steps.
inline constexpr std::size_t readChunkBytes = 4194304;

// The file of each piece, in piece order. A file is found by its name, or by
// its name without ".dec" for a decrypted copy, which wins over the encrypted
// file in either order. A piece without a file throws EngineError::remux:
// a join that silently skipped it would publish a shorter file as complete.
std::vector<std::filesystem::path> filesFor(const PlannedSegmentRefs& pieces,
                                            const std::vector<std::filesystem::path>& files);
std::vector<std::filesystem::path> filesFor(const std::vector<PlannedSegment>& pieces,
                                            const std::vector<std::filesystem::path>& files);

// Appends `sources` in order into `destination` (created or emptied), each
// source deleted once appended so pieces and whole are never kept twice.
// Throws CancellationError between sources and
// std::filesystem::filesystem_error when a file cannot be read or written.
// Appends the whole of `source` to the open file `out` (which is
// `destination`, named in errors). Throws std::filesystem::filesystem_error.
void appendFile(int out, const std::filesystem::path& destination, const std::filesystem::path& source);

std::filesystem::path byteJoin(const std::vector<std::filesystem::path>& sources,
                               const std::filesystem::path& destination, std::stop_token token);

}  // namespace tavro::SegmentJoin
