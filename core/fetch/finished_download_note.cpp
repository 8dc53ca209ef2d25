/*
 * Turns a finished download's source digest and file attributes into a small JSON note, and later
 * judges whether a file still matches it. Going out, a note built by of() passes through encoded()
 * and to_json() to an atomic write. Coming back, read() hands the text to decode(), which parses
 * and checks it before describes() compares it with the file's present attributes.
 */
#include "core/fetch/finished_download_note.h"

#include "core/fetch/fetch_files.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {

std::filesystem::path FinishedDownloadNote::pathFor(const std::filesystem::path& dest) {
    return sidePath(dest, FinishedDownloadNoteLimits::extension);
}

std::optional<FinishedDownloadNote> FinishedDownloadNote::of(std::string sourceDigest,
                                                             const FileAttributes& attributes,
                                                             std::optional<std::string> sha256) {
    auto identity = FileIdentity::fromAttributes(attributes);
    if (!identity) return std::nullopt;
    return FinishedDownloadNote{std::move(sourceDigest), *identity, std::move(sha256)};
}

// The SHA-256 plays no part in the match, and attributes that yield no identity match no note.
bool FinishedDownloadNote::describes(std::string_view digest, const FileAttributes& attributes) const {
    if (digest != sourceDigest) return false;
    const auto identity = FileIdentity::fromAttributes(attributes);
    return identity && *identity == file;
}

std::optional<FinishedDownloadNote> FinishedDownloadNote::read(const std::filesystem::path& file) {
    const auto text = readFileCapped(file, FinishedDownloadNoteLimits::maximumFileBytes);
    if (!text) return std::nullopt;
    return decode(*text);
}

std::optional<FinishedDownloadNote> FinishedDownloadNote::decode(std::string_view text) {
    try {
        FinishedDownloadNote note;
        // Fields are filled one after another and a later one may throw, so they go into a local
        // that is returned only once complete.
        from_json(parseJson(text), note);
        // A size of 0 passes, since an empty file can be finished too; -1 does not. An absent
        // SHA-256 passes, a malformed one rejects the whole note.
        if (!isSha256Hex(note.sourceDigest) || note.file.bytes < 0 || (note.sha256 && !isSha256Hex(*note.sha256))) {
            return std::nullopt;
        }
        return note;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string FinishedDownloadNote::encoded() const {
    Json json;
    to_json(json, *this);
    return json.dump();
}

void FinishedDownloadNote::write(const std::filesystem::path& path) const { writeFileAtomically(path, encoded()); }

void to_json(nlohmann::json& j, const FinishedDownloadNote& note) {
    // Drops whatever the caller's value held before.
    j = Json::object();
    jsonfields::put(j, "sourceDigest", note.sourceDigest);
    jsonfields::put(j, "file", note.file);
    jsonfields::putOptional(j, "sha256", note.sha256);
}

void from_json(const nlohmann::json& j, FinishedDownloadNote& note) {
    requireObject(j, "finished download note");
    note.sourceDigest = jsonfields::required<std::string>(j, "sourceDigest");
    note.file = jsonfields::required<FileIdentity>(j, "file");
    note.sha256 = jsonfields::optional<std::string>(j, "sha256");
}

}  // namespace tavro
