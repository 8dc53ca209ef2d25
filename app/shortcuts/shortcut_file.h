#pragma once
// The file a trim or chapter-split action works on, as the caller hands it
// over: a file on disk, used where it is, or only its bytes and a name (on
// the command line, "-" for standard input), which the action copies into a
// private temporary folder first.

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

struct ShortcutFile {
    std::optional<std::filesystem::path> location;  // present: the file on disk
    std::string name;                                // bytes only: their file name, may be empty
    std::istream* bytes = nullptr;                   // bytes only: read once, owned by the caller

    static ShortcutFile atLocation(std::filesystem::path path) { return {std::move(path), {}, nullptr}; }
    static ShortcutFile ofBytes(std::istream& content, std::string fileName) {
        return {std::nullopt, std::move(fileName), &content};
    }
};

namespace ShortcutFileCopying {
inline constexpr const char* fallbackName = "media.mp4";
inline constexpr const char* trimPrefix = "tavro-intent-trim-";
inline constexpr const char* chaptersPrefix = "tavro-intent-chapters-";
}  // namespace ShortcutFileCopying

// The bytes of a ShortcutFile copied to temporaryRoot/<prefix><UUID>/<name>,
// the name cleaned by MediaEditor::sanitizedIntentFilename (fallback
// "media.mp4"). The folder is made 0700 and must be new, so nobody else can
// have placed or linked anything in it; it is removed with everything in it
// when the copy goes out of scope.
class ShortcutFileCopy {
public:
    // Throws std::filesystem::filesystem_error when the folder cannot be made
    // or the bytes cannot be read or written; the folder is gone then.
    ShortcutFileCopy(const ShortcutFile& file, const std::filesystem::path& temporaryRoot, std::string_view prefix);
    ~ShortcutFileCopy();
    ShortcutFileCopy(const ShortcutFileCopy&) = delete;
    ShortcutFileCopy& operator=(const ShortcutFileCopy&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace tavro
