#pragma once
// The outcome of one check of a saved file: whether it is there, its size,
// its probed duration and a verdict with a short reason. Only `invalid` means
// the output is bad; `inconclusive` means the check could not decide and the
// file is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/file_identity.h"
#include "core/util/raw_value.h"

namespace tavro {

struct FileCheck {
    enum class Verdict { verified, saved, invalid, inconclusive };

    bool exists = false;
    std::int64_t bytes = 0;                 // 0 when unknown
    std::optional<double> durationSeconds;  // never a non-finite value
    bool complete = false;
    std::string reason;
    Verdict verdict = Verdict::invalid;
    std::optional<FileIdentity> identity;  // of the file that was checked
    bool observedMissing = false;          // the check found no file at the path

    // A non-finite duration is stored as absent; without a verdict, a complete
    // file counts as `saved` and any other as `invalid`.
    static FileCheck make(bool exists, std::int64_t bytes, std::optional<double> durationSeconds, bool complete,
                          std::string reason, std::optional<Verdict> verdict = std::nullopt);

    bool operator==(const FileCheck&) const = default;
};

std::string_view rawValue(FileCheck::Verdict verdict);
template <>
std::optional<FileCheck::Verdict> fromRawValue<FileCheck::Verdict>(std::string_view raw);

}  // namespace tavro
