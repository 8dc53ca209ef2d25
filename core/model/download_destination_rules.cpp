/*
 * Checks folder paths and file names before a download may use them, throwing a bad-manifest
 * EngineError for the first rule broken. validComponent judges a single name and validateFolder a
 * path, both from the text alone. validateReceivedFolder builds on the latter and also consults
 * the disk, while the last two functions apply the name rules to a destination and to a capture
 * job.
 */
#include "core/model/download_destination_rules.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/model/capture_job.h"
#include "core/model/download_destination.h"
#include "core/model/engine_error.h"
#include "core/model/name_text.h"

namespace tavro {
namespace {

constexpr std::string_view forbiddenCharacters = "<>:\"/\\|?*";

// Device names that some file systems refuse whatever the extension.
constexpr std::array<std::string_view, 6> reservedDeviceNames = {
    "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
};
// The fourth character of COMn / LPTn that makes a device name.
constexpr std::array<std::u32string_view, 13> devicePortDigits = {
    U"0", U"1", U"2", U"3", U"4", U"5", U"6", U"7", U"8", U"9", U"\u00B9", U"\u00B2", U"\u00B3",
};

// User-perceived characters, so a digit followed by a combining mark is not a
// bare digit.
std::vector<std::u32string> graphemes(std::string_view text) {
    std::vector<std::u32string> out;
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator each code point counts as its own character, so the check still
    // works but no longer joins combining marks to their base.
    if (U_FAILURE(status) || !it) {
        for (char32_t c : nametext::scalars(text)) out.emplace_back(1, c);
        return out;
    }
    it->setText(s);
    int32_t start = it->first();
    // Boundaries are offsets in UTF-16 units, while the result holds whole code points, so the
    // inner loop advances by two units for a character outside the basic plane.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::u32string cluster;
        for (int32_t i = start; i < end;) {
            const UChar32 c = s.char32At(i);
            cluster.push_back(static_cast<char32_t>(c));
            i += U16_LENGTH(c);
        }
        out.push_back(std::move(cluster));
    }
    return out;
}

// Only the part before the first dot counts, trimmed and uppercased: "nul.tar.gz" gives "NUL" and
// is reserved. "COM1" is reserved too, while "COM10" has five characters and "COMB" has no port
// digit, so both pass.
bool isReservedStem(const std::string& component) {
    const auto dot = component.find('.');
    const std::string stem = nametext::uppercased(
        nametext::trimPlainWhitespace(dot == std::string::npos ? std::string_view(component)
                                                                : std::string_view(component).substr(0, dot)));
    for (auto name : reservedDeviceNames) {
        if (stem == name) return true;
    }
    if (stem.starts_with("COM") || stem.starts_with("LPT")) {
        const auto characters = graphemes(stem);
        if (characters.size() == 4) {
            for (auto digit : devicePortDigits) {
                if (characters[3] == digit) return true;
            }
        }
    }
    return false;
}

}  // namespace

bool validComponent(std::string_view text, std::size_t maxBytes) {
    if (text.empty()) return false;
    // The limit counts UTF-8 bytes, not characters, so accented or non-Latin names reach it
    // sooner.
    if (text.size() > maxBytes) return false;
    if (text.ends_with('.') || text.ends_with(' ')) return false;
    if (nametext::trimWhitespaceAndNewlines(text) != text) return false;
    for (char32_t c : nametext::scalars(text)) {
        if (nametext::isControl(c)) return false;
        // The ASCII test must precede the narrowing cast. U+013A cut to one byte would be 0x3A, a
        // colon, and an ordinary letter would be refused.
        if (c < 0x80 && forbiddenCharacters.find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return !isReservedStem(std::string(text));
}

// Looks at the text only, so the folder need not exist. An empty path fails the leading slash
// test.
void validateFolder(std::string_view path) {
    auto refuse = [] { throw EngineError::badManifest(std::string(DestinationMessages::folder)); };
    if (path.size() > DestinationLimits::maxFolderPathBytes) refuse();
    if (nametext::containsControl(path)) refuse();
    if (!path.starts_with('/') || path.starts_with("//")) refuse();
    std::size_t begin = 0;
    // Each piece between slashes is compared whole, so "/a/../b" is refused while "/a/..b" passes.
    // Empty pieces from doubled or trailing slashes are let through.
    while (begin <= path.size()) {
        auto end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const auto piece = path.substr(begin, end - begin);
        if (piece == "." || piece == "..") refuse();
        begin = end + 1;
    }
}

bool hasHiddenComponent(std::string_view path) {
    std::size_t begin = 0;
    while (begin < path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        // The length test skips empty pieces, such as the one before the leading slash.
        // "/home/.cache/x" is hidden because its second component starts with a dot.
        if (end > begin && path[begin] == '.') return true;
        begin = end + 1;
    }
    return false;
}

namespace {

// `path` is `folder` or lies below it; both in normal form.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        // Comparing whole components keeps "/a/bc" from counting as inside "/a/b", which a text
        // prefix test would allow. A path equal to the folder counts as within.
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Links are followed for the part of the path that exists and the rest is appended as written. If
// that fails, only the textual normal form is used.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical.lexically_normal();
}

}  // namespace

void validateReceivedFolder(std::string_view path, const std::vector<std::filesystem::path>& startupFolders) {
    validateFolder(path);
    const auto refuse = [](std::string_view message) { throw EngineError::badManifest(std::string(message)); };
    const std::filesystem::path given = std::filesystem::path(path).lexically_normal();
    const std::filesystem::path real = resolved(given);
    if (hasHiddenComponent(path)) refuse(DestinationMessages::hiddenFolder);
    std::error_code error;
    // With the error_code overload a failed lookup does not throw; it reads as "not a directory"
    // and is refused as missing.
    if (!std::filesystem::is_directory(real, error)) refuse(DestinationMessages::missingFolder);
    for (const auto& startup : startupFolders) {
        const std::filesystem::path folder = startup.lexically_normal();
        const std::filesystem::path realFolder = resolved(folder);
        // Both spellings of the path are held against both spellings of the startup folder,
        // because either side may be reached through a link. If "/data/x" links into a startup
        // folder, only the resolved form reveals it.
        if (isWithin(given, folder) || isWithin(real, folder) || isWithin(given, realFolder) ||
            isWithin(real, realFolder))
            refuse(DestinationMessages::startupFolder);
    }
}

void validate(const DownloadDestination& destination) {
    if (destination.folder) validateFolder(*destination.folder);
    if (destination.filename) {
        const std::string& name = *destination.filename;
        // The leading dot needs its own test because validComponent accepts names such as
        // ".profile".
        if (name.starts_with('.') || !validComponent(name, DestinationLimits::maxComponentBytes)) {
            throw EngineError::badManifest(std::string(DestinationMessages::filename));
        }
    }
}

// A job without a suggested name passes at once, so the kind and credential rules below bind only
// jobs that carry one. An absent credentialRefreshRequired counts as false.
void validateSuggestedFilename(const CaptureJob& job) {
    if (!job.suggestedFilename) return;
    const std::string& name = *job.suggestedFilename;
    if (job.kind != MediaKind::file || name.starts_with('.') ||
        !validComponent(name, DestinationLimits::maxComponentBytes)) {
        throw EngineError::badManifest(std::string(DestinationMessages::browserFilename));
    }
    if (job.source.hasTransferCredentials() || job.source.credentialRefreshRequired.value_or(false)) {
        throw EngineError::badManifest(std::string(DestinationMessages::browserCredentials));
    }
}

}  // namespace tavro
