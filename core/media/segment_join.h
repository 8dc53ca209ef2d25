#pragma once
// Finding the fetched file of each planned piece, and joining the pieces of a
// track that starts with an initialization section byte for byte.

#include <cstdint>
#include <filesystem>
#include <span>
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

// Appends the whole of `source` to `out`, an open file or the writing end of
// a pipe (`destination` names it in errors). Throws
// std::filesystem::filesystem_error (EPIPE when a pipe's reader is gone; the
// caller keeps SIGPIPE from ending the program).
void appendFile(int out, const std::filesystem::path& destination, const std::filesystem::path& source);
// Appends `bytes` to `out` in the same way.
void appendBytes(int out, const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);

// Appends `sources` in order into `destination` (created or emptied), each
// source deleted once appended so pieces and whole are never kept twice.
// Throws CancellationError between sources and
// std::filesystem::filesystem_error when a file cannot be read or written.

std::filesystem::path byteJoin(const std::vector<std::filesystem::path>& sources,
                               const std::filesystem::path& destination, std::stop_token token);

}  // namespace tavro::SegmentJoin
