/*
 * Gives each confidence level its title, its guidance sentence and its raw text, and turns raw
 * text back into a level. The raw text is separate from the title, so display wording can change
 * without affecting what fromRawValue() accepts.
 */
#include "core/model/file_confidence.h"

namespace tavro {

std::string_view confidenceTitle(FileConfidence confidence) {
    switch (confidence) {
        case FileConfidence::checking: return "Checking";
        case FileConfidence::verified: return "Verified";
        case FileConfidence::saved: return "Saved file";
        case FileConfidence::unverified: return "Unverified";
        case FileConfidence::invalid: return "Needs attention";
    }
    // Reached only by a value outside the enum, such as one made by a cast; it is shown like
    // `invalid`, so an unknown level never looks verified.
    return "Needs attention";
}

std::string_view confidenceGuidance(FileConfidence confidence) {
    switch (confidence) {
        case FileConfidence::checking: return "Checking the saved output. The result is not final yet.";
        case FileConfidence::verified: return "The media tool reported a finite positive duration.";
        case FileConfidence::saved:
            return "The saved file passed its nonempty-file check. Media duration was not checked.";
        case FileConfidence::unverified:
            return "The saved output has no confirmed media check. Recheck files when the media tool is available.";
        case FileConfidence::invalid: return "Review this item's error. Refresh the source before downloading again.";
    }
    return "Review this item's error. Refresh the source before downloading again.";
}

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

// Matches the raw text exactly, case included: "saved" gives the level, while "Saved" or the title
// "Saved file" gives absent.
template <>
std::optional<FileConfidence> fromRawValue<FileConfidence>(std::string_view raw) {
    // The list is kept by hand; a level left out of it could be written but not read back.
    for (auto confidence : {FileConfidence::checking, FileConfidence::verified, FileConfidence::saved,
                            FileConfidence::unverified, FileConfidence::invalid})
        if (rawValue(confidence) == raw) return confidence;
    return std::nullopt;
}

}  // namespace tavro
