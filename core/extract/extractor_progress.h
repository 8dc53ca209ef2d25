#pragma once
// Reads the extractor's progress lines ("[download]  45.3% of ~120.50MiB",
// fragment counters) into progress records. Values a line does not mention
// are carried over from the previous record.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/progress_update.h"

namespace tavro::ExtractorProgress {

// A new record for the line, or none when the line says nothing about
// progress. Never fails.
std::optional<ProgressUpdate> parseProgressLine(std::string_view line, const std::optional<ProgressUpdate>& previous);

// A size with its unit in bytes: KiB/MiB/GiB in powers of 1024, KB/MB/GB in
// powers of 1000, anything else as bytes. Truncated toward zero; absent when
// the result does not fit a signed 64-bit integer.
std::optional<std::int64_t> byteCount(double size, std::string_view unit);

}  // namespace tavro::ExtractorProgress
