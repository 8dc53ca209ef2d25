#pragma once
// Names for the files and folder of a chapter split, and the cleaning of a
// name a user typed for a shortcut's output.

#include <filesystem>
#include <string>

namespace tavro::MediaEditor {

namespace ChapterNaming {
inline constexpr long long folderStemBudgetBytes = 229;
inline constexpr std::size_t longestTitleCharacters = 80;
// Keeps "NN - title (n).ext" within a file name's 255 bytes even for titles
// of long multi-byte characters.
inline constexpr std::size_t longestTitleBytes = 200;
inline constexpr const char* folderSuffix = " - Chapters";
}  // namespace ChapterNaming

// `name`, or "name (n)" for the first n from 2 that names nothing in `parent`.
// Nothing is created.
std::filesystem::path uniqueDirectoryURL(const std::filesystem::path& parent, const std::string& name);

// The stem capped to 229 bytes, then " - Chapters".
std::string defaultChaptersDirectoryName(const std::string& stem);

// One safe file-name component: control characters become spaces, "/", ":"
// and "\" become "-", runs of points and of white space shrink to one,
// leading points go, at most 80 characters; "Chapter <index + 1>" when
// nothing is left.
std::string sanitizeChapterTitle(const std::string& title, std::size_t index);

// The last path component of a typed name, trimmed; `fallback` when that is
// empty, "." or "..", or holds a control character.
std::string sanitizedIntentFilename(const std::string& typed, const std::string& fallback);

// The chapter's number, zero-padded to the digits of `count`, at least two.
std::string chapterNumber(std::size_t position, std::size_t count);

}  // namespace tavro::MediaEditor
