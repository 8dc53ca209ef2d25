#include "core/model/file_confidence.h"

namespace tavro {

std::string_view rawValue(FileConfidence confidence) {
    switch (confidence) {
        case FileConfidence::checking: return "checking";
        case FileConfidence::verified: return "verified";
        case FileConfidence::saved: return "saved";
        case FileConfidence::unverified: return "unverified";
        case FileConfidence::invalid: return "invalid";
    }
    return "invalid";
}

template <>
std::optional<FileConfidence> fromRawValue<FileConfidence>(std::string_view raw) {
    for (auto confidence : {FileConfidence::checking, FileConfidence::verified, FileConfidence::saved,
                            FileConfidence::unverified, FileConfidence::invalid})
        if (rawValue(confidence) == raw) return confidence;
    return std::nullopt;
}

}  // namespace tavro
