#pragma once
// How outside text becomes a file or folder name. A page title becomes a
// stem that can never name a hidden file, "." or "..", nor reach into another
// folder, and whose length leaves room for the rest of a name; a job id is
// used in a name only as it stands when it is plainly a safe name, and is
// otherwise replaced by a fresh identifier. Every place that turns a job id
// into a name (scratch folders, staging, output names, the queue) goes
// through `sanitizedJobId`.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model/capture_job.h"
#include "core/util/url.h"

namespace tavro {

namespace OutputNames {
// The stem of a title, cut on a character boundary: with the job-id prefix,
// the height, a " (n)" number and an extension the name stays within
// `maxNameBytes`.
inline constexpr std::size_t maxStemBytes = 180;
// What one name may hold on the file systems we write to.
inline constexpr std::size_t maxNameBytes = 255;
// Characters of the safe job id that an output name carries.
inline constexpr std::size_t jobIdPrefixCharacters = 8;
// The stem of a title that leaves nothing usable.
inline constexpr std::string_view fallbackStem = "video";
// Numbered names tried before a folder counts as too full of one name.
inline constexpr std::uint64_t maxNumberedNames = 10'000;
}  // namespace OutputNames

namespace OutputNameMessages {
inline constexpr std::string_view noFreeName =
    "The download folder has too many files of this name. Move or rename some of them, then try again.";
}  // namespace OutputNameMessages

namespace SafeJobIds {
inline constexpr std::size_t maxCharacters = 64;
// A job id is built into longer names (".publish-" + id + "-" + a UUID); this
// keeps the longest of them within a name's 255 bytes.
inline constexpr std::size_t maxBytes = 200;
}  // namespace SafeJobIds

// The stem of a page title: trimmed of Unicode white space; every
// Unicode scalar that is not a letter, mark, digit, space, "-", "_" or "."
// becomes "-" (so "/", NUL and control characters never reach a name);
// leading dots removed; cut to `OutputNames::maxStemBytes` on a character
// boundary; "video" when nothing is left.
std::string sanitizedTitle(std::string_view title);

// The title a plain file is named after: the job's page title, or, when
// that is empty or only white space, the title its link gives
// (CaptureJob::titleFromLink: the last path component without its
// extension, else the host), as a pasted link's file is named.
std::string fileTitle(const CaptureJob& job, const Url& link);

// A path in `directory` that nothing occupies yet (not even a dangling
// link): stem, "-" and the first 8 characters of the safe job id when a job
// id is given, "-" height "p" when a height is given, "." extension; taken
// names are answered with " (2)", " (3)", ... before the dot. Nothing is
// created or reserved: the caller moves into it at once, without replacing.
// A name whose state cannot be read (a folder that is a file, an I/O error)
// is not guessed at: std::filesystem::filesystem_error. Past
// `maxNumberedNames` taken names: EngineError http `noFreeName`. A stopped
// token: CancellationError.
std::filesystem::path uniqueOutputURL(const std::filesystem::path& directory, std::string_view title,
                                       std::optional<std::int64_t> height, std::string_view extension,
                                       std::optional<std::string_view> jobId, std::stop_token token = {});

// The job id, trimmed of Unicode white space, when it is 1 to 64
// characters and at most 200 bytes of letters, marks, digits, ".", "_" and
// "-", is not "." and holds no ".." (so never a path); otherwise a fresh
// random UUID, different on every call.
std::string sanitizedJobId(std::string_view jobId);

namespace FileExtensions {
// The longest extension a name takes over from a URL or a tool's file.
inline constexpr std::size_t maxCharacters = 10;
}  // namespace FileExtensions

// The extension of one file name as it stands: the text after its last dot,
// when that is 1 to 10 ASCII letters or digits and the dot does not begin
// the name; otherwise `fallback`. Nothing else of the name is kept, so
// outside text never adds a separator, a dot or a control character to a
// name built with it.
std::string safeExtension(std::string_view fileName, std::string_view fallback);

// safeExtension of the URL's raw last path segment (never its query,
// fragment or host).
std::string safeExtension(const Url& url, std::string_view fallback);

// 64 lower-case hexadecimal digits of the SHA-256 of `bytes`.
std::string cacheDigest(std::string_view bytes);

}  // namespace tavro
