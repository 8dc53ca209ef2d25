/*
 * Builds file names from titles, job ids and links. Titles are repaired character by character,
 * while job ids and extensions are taken whole or replaced. uniqueOutputURL joins the parts within
 * a byte budget and probes the folder until a name is free; it reserves nothing, so the result is
 * only a candidate until the caller moves a file there.
 */
#include "core/engine/output_naming.h"

#include <system_error>

#include "core/media/output_publication.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// The job id set plus the space. A slash is in neither set, so neither kind of text can add a
// folder level.
bool isSafeTitleScalar(char32_t c) {
    return c == U' ' || c == U'-' || c == U'_' || c == U'.' || text::isLetterMarkOrNumber(c);
}

bool isSafeJobIdScalar(char32_t c) {
    return c == U'.' || c == U'_' || c == U'-' || text::isLetterMarkOrNumber(c);
}

// Whether something, even a dangling link, has the name. A name whose
// state cannot be read is neither free nor taken: the caller must not land
// on an existing name, and trying further names would fail the same way.
bool isTaken(const std::filesystem::path& candidate) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(candidate, error);
    // Only a missing entry means free. A path that runs through a plain file gives a different
    // error and throws on the next line.
    if (error == std::errc::no_such_file_or_directory) return false;
    if (error) throw std::filesystem::filesystem_error("Could not check a name in the download folder", candidate, error);
    return std::filesystem::exists(status);
}

}  // namespace

std::string sanitizedTitle(std::string_view title) {
    const std::string trimmed = text::trimmed(title);
    std::u32string mapped;
    for (const char32_t c : text::scalars(trimmed)) mapped.push_back(isSafeTitleScalar(c) ? c : U'-');
    // Dots go after the mapping: "../x" becomes "..-x" and then "-x". A title of nothing but dots
    // is erased whole and ends as the fallback stem.
    const std::size_t firstKept = mapped.find_first_not_of(U'.');
    mapped.erase(0, firstKept == std::u32string::npos ? mapped.size() : firstKept);
    // The cut comes last because mapping changes the length: a four-byte emoji becomes a one-byte
    // hyphen.
    std::string stem = OutputPublication::graphemePrefixWithinBytes(text::fromScalars(mapped), OutputNames::maxStemBytes);
    if (stem.empty()) return std::string(OutputNames::fallbackStem);
    return stem;
}

std::string fileTitle(const CaptureJob& job, const Url& link) {
    if (!text::trimmed(job.pageTitle).empty()) return job.pageTitle;
    return CaptureJob::titleFromLink(link);
}

std::filesystem::path uniqueOutputURL(const std::filesystem::path& directory, std::string_view title,
                                       std::optional<std::int64_t> height, std::string_view extension,
                                       std::optional<std::string_view> jobId, std::stop_token token) {
    const std::string stem = sanitizedTitle(title);
    std::string suffix;
    if (jobId && !jobId->empty()) {
        // An id that is not a safe name contributes eight characters of a fresh UUID, so the
        // suffix then differs from call to call.
        suffix += "-" + text::graphemePrefix(sanitizedJobId(*jobId), OutputNames::jobIdPrefixCharacters);
    }
    if (height) suffix += "-" + std::to_string(*height) + "p";
    const std::string dotExtension = "." + std::string(extension);

    // Cuts the stem anew for each number, so the suffix, number and extension stay whole. With
    // "-abcdefgh-720p", " (2)" and ".mp4" the tail is 14 + 4 + 4 = 22 bytes, leaving 233, and a
    // 180-byte stem fits uncut. A tail of 100 bytes leaves 155 and shortens it.
    const auto nameWith = [&](const std::string& number) {
        const std::size_t tail = suffix.size() + number.size() + dotExtension.size();
        // The sizes are unsigned, so without this test a tail above 255 would wrap to a huge room.
        const std::size_t room = tail < OutputNames::maxNameBytes ? OutputNames::maxNameBytes - tail : 0;
        std::string fitted = OutputPublication::graphemePrefixWithinBytes(stem, room);
        if (fitted.empty()) fitted = stem;  // an extension too long for any name; the write will say so
        return fitted + suffix + number + dotExtension;
    };

    std::filesystem::path candidate = directory / nameWith("");
    for (std::uint64_t n = 2; isTaken(candidate); ++n) {
        throwIfCancelled(token);
        // The plain name and " (2)" to " (10000)" are tried, 10,000 in all; if the last is taken
        // too, n is 10001 and this throws.
        if (n > OutputNames::maxNumberedNames) throw EngineError::http(std::string(OutputNameMessages::noFreeName));
        candidate = directory / nameWith(" (" + std::to_string(n) + ")");
    }
    return candidate;
}

std::string sanitizedJobId(std::string_view jobId) {
    const std::string trimmed = text::trimmed(jobId);
    const auto isSafe = [&] {
        // Bytes and characters are limited separately: 64 letters of four bytes each meet the
        // character limit but take 256 bytes and are refused.
        if (trimmed.empty() || trimmed == "." || trimmed.size() > SafeJobIds::maxBytes) return false;
        if (trimmed.find("..") != std::string::npos) return false;
        // Validity is settled before the text is decoded into scalars and counted in characters.
        if (!text::isValidUtf8(trimmed)) return false;
        for (const char32_t c : text::scalars(trimmed)) {
            if (!isSafeJobIdScalar(c)) return false;
        }
        return text::graphemeCount(trimmed) <= SafeJobIds::maxCharacters;
    };
    return isSafe() ? trimmed : makeUuid();
}

std::string safeExtension(std::string_view fileName, std::string_view fallback) {
    const std::size_t dot = fileName.rfind('.');
    // "archive.tar.gz" gives "gz", ".profile" gives the fallback because its dot is first, and
    // "clip." gives it because nothing follows the dot.
    if (dot == std::string_view::npos || dot == 0) return std::string(fallback);
    const std::string_view extension = fileName.substr(dot + 1);
    if (extension.empty() || extension.size() > FileExtensions::maxCharacters) return std::string(fallback);
    for (const char c : extension) {
        // Plain ranges keep the test independent of the locale, and bytes outside ASCII fail it.
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric) return std::string(fallback);
    }
    return std::string(extension);
}

std::string safeExtension(const Url& url, std::string_view fallback) {
    return safeExtension(url.lastPathSegment(), fallback);
}

// Equal bytes give equal names of fixed length, which lets scratchFolder find a page job's earlier
// folder again.
std::string cacheDigest(std::string_view bytes) { return sha256Hex(bytes); }

}  // namespace tavro
