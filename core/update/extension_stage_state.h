#pragma once
// The record of the last staged copy of the browser extension, kept in
// "extension-stage-state.json" beside the staged folder:
//   {"files":{"background.js":"<sha256>",...},"version":"1.1.0"}
// Both keys are required when reading; other keys are ignored.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

struct ExtensionStageState {
    // Relative path ("/"-separated) to the SHA-256 of its bytes, 64
    // lower-case hexadecimal digits.
    std::map<std::string, std::string> files;
    // The version the copy was made for.
    std::string version;

    bool operator==(const ExtensionStageState&) const = default;

    // Absent when the text is not such an object (malformed JSON, a missing
    // key, a value of the wrong type). Never throws.
    static std::optional<ExtensionStageState> decode(std::string_view text);
    // Compact JSON with sorted keys.
    std::string encode() const;
};

}  // namespace tavro
