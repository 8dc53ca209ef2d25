/*
 * Builds file and folder names for chapter splits and cleans names typed by a user. Text is
 * cleaned first and shortened afterwards, and a name that ends up empty is replaced by a fallback.
 * Only uniqueDirectoryURL() looks at the disk, and it reserves nothing, so its answer can be out
 * of date by the time the folder is made.
 */
#include "core/media/chapter_naming.h"

#include <system_error>

#include "core/media/clip_naming.h"
#include "core/media/output_publication.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace tavro::MediaEditor {

namespace fs = std::filesystem;

fs::path uniqueDirectoryURL(const fs::path& parent, const std::string& name) {
    fs::path candidate = parent / name;
    std::error_code ignored;
    for (long long n = 2; fs::exists(fs::symlink_status(candidate, ignored)); ++n) {
        candidate = parent / (name + " (" + std::to_string(n) + ")");
    }
    return candidate;
}

// 229 bytes of stem and 11 of suffix make 240, which leaves 15 of a file name's 255 bytes for the
// " (n)" of uniqueDirectoryURL().
std::string defaultChaptersDirectoryName(const std::string& stem) {
    return cappedStem(stem, ChapterNaming::folderStemBudgetBytes) + ChapterNaming::folderSuffix;
}

std::string sanitizeChapterTitle(const std::string& title, std::size_t index) {
    static const Regex whitespace("\\s+");
    std::u32string replaced;
    for (char32_t c : text::scalars(title)) {
        if (c < 0x20 || c == 0x7F) {
            replaced.push_back(U' ');
        } else if (c == U'/' || c == U':' || c == U'\\') {
            replaced.push_back(U'-');
        } else {
            replaced.push_back(c);
        }
    }
    std::string safe = text::fromScalars(replaced);
    // Searches from the start each time because a replacement can form a new pair: "..." becomes
    // ".." and then ".".
    for (std::size_t at; (at = safe.find("..")) != std::string::npos;) safe.replace(at, 2, ".");
    safe = text::trimmed(whitespace.replaceAll(safe, " "));
    while (!safe.empty() && safe.front() == '.') safe = text::trimmed(safe.substr(1));
    if (text::graphemeCount(safe) > ChapterNaming::longestTitleCharacters) {
        safe = text::trimmed(text::graphemePrefix(safe, ChapterNaming::longestTitleCharacters));
    }
    // The character limit alone is not enough: 80 characters of three bytes are 240 bytes, so this
    // cuts them to 66, or 198 bytes.
    if (safe.size() > ChapterNaming::longestTitleBytes) {
        safe = text::trimmed(OutputPublication::graphemePrefixWithinBytes(safe, ChapterNaming::longestTitleBytes));
    }
    if (safe.empty()) return "Chapter " + std::to_string(index + 1);
    return safe;
}

std::string sanitizedIntentFilename(const std::string& typed, const std::string& fallback) {
    std::string last;
    std::string piece;
    // The added "/" ends the last piece, so it needs no handling after the loop. Empty pieces are
    // skipped: "a/b/" gives "b".
    for (char c : typed + "/") {
        if (c == '/' || c == '\\') {
            if (!piece.empty()) last = piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    const std::string name = text::trimmed(last);
    if (name.empty() || name == "." || name == "..") return fallback;
    for (char32_t c : text::scalars(name)) {
        if (c < 0x20 || c == 0x7F) return fallback;
    }
    return name;
}

std::string chapterNumber(std::size_t position, std::size_t count) {
    // Equal widths make names sort in chapter order: position 7 of 120 is "007", of 9 it is "07".
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    std::string number = std::to_string(position);
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return number;
}

}  // namespace tavro::MediaEditor
