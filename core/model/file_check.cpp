/*
 * Builds the record of a file check and converts its verdict to and from text. Reading compares
 * against the same table that writing uses, so the two directions agree.
 */
#include "core/model/file_check.h"

#include <cmath>

namespace tavro {

FileCheck FileCheck::make(bool exists, std::int64_t bytes, std::optional<double> durationSeconds, bool complete,
                          std::string reason, std::optional<Verdict> verdict) {
    FileCheck check;
    check.exists = exists;
    check.bytes = bytes;
    // NaN never equals itself, so storing one would make a check unequal to its own copy.
    if (durationSeconds && std::isfinite(*durationSeconds)) check.durationSeconds = durationSeconds;
    check.complete = complete;
    check.reason = std::move(reason);
    // An explicit verdict wins over `complete`: `inconclusive` with an incomplete file stays
    // `inconclusive` instead of becoming `invalid`.
    check.verdict = verdict.value_or(complete ? Verdict::saved : Verdict::invalid);
    return check;
}

std::string_view rawValue(FileCheck::Verdict verdict) {
    switch (verdict) {
        case FileCheck::Verdict::verified: return "verified";
        case FileCheck::Verdict::saved: return "saved";
        case FileCheck::Verdict::invalid: return "invalid";
        case FileCheck::Verdict::inconclusive: return "inconclusive";
    }
    return "invalid";
}

template <>
std::optional<FileCheck::Verdict> fromRawValue<FileCheck::Verdict>(std::string_view raw) {
    // A verdict missing from this list would be written but read back as absent.
    for (auto verdict : {FileCheck::Verdict::verified, FileCheck::Verdict::saved, FileCheck::Verdict::invalid,
                         FileCheck::Verdict::inconclusive})
        if (rawValue(verdict) == raw) return verdict;
    return std::nullopt;
}

}  // namespace tavro
