/*
 * Turns a checkpoint into a small JSON object and back, and ties it to its source through a
 * digest. Reading goes from a size-capped file to parsing and then to checks on the values; text
 * that fails to parse or breaks a check gives an absent value, not an exception. Writing sends the
 * same three fields through an atomic file replacement.
 */
#include "core/fetch/resume_checkpoint.h"

#include "core/fetch/fetch_files.h"
#include "core/model/source.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
bool isStrongEntityTag(std::string_view tag) {
    // A lone quote character would pass both the front and the back test below, so the minimum of
    // two bytes is what rejects it.
    if (tag.size() < 2 || tag.size() > 1024) return false;
    if (tag.front() != '"' || tag.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < tag.size(); ++i) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and fail the
        // comparisons.
        const auto byte = static_cast<unsigned char>(tag[i]);
        const bool allowed = byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
        if (!allowed) return false;
    }
    return true;
}

std::filesystem::path ResumeCheckpoint::pathFor(const std::filesystem::path& dest) {
    return sidePath(dest, ResumeCheckpointLimits::extension);
}

std::string ResumeCheckpoint::digest(const Source& source) {
    Json encoded;
    to_json(encoded, source);
    return sha256Hex(canonicalJson(encoded));
}

std::optional<ResumeCheckpoint> ResumeCheckpoint::read(const std::filesystem::path& file) {
    const auto text = readFileCapped(file, ResumeCheckpointLimits::maximumFileBytes);
    if (!text) return std::nullopt;
    return decode(*text);
}

std::optional<ResumeCheckpoint> ResumeCheckpoint::decode(std::string_view text) {
    try {
        const Json json = parseJson(text);
        requireObject(json, "resume checkpoint");
        ResumeCheckpoint checkpoint;
        from_json(json, checkpoint);
        // from_json sets no limits of its own on these values. A tag with a line break (0x0A)
        // inside, for instance, is refused here before it can be used in a request header.
        if (!isSha256Hex(checkpoint.sourceDigest) || !isStrongEntityTag(checkpoint.tag) ||
            checkpoint.total <= 0) {
            return std::nullopt;
        }
        return checkpoint;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string ResumeCheckpoint::encoded() const {
    Json json;
    to_json(json, *this);
    // A tag may hold bytes that are not UTF-8; a replaced byte only makes the
    // next run's tag differ, which restarts the download cleanly.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ResumeCheckpoint::write(const std::filesystem::path& file) const { writeFileAtomically(file, encoded()); }

void to_json(nlohmann::json& j, const ResumeCheckpoint& checkpoint) {
    j = Json::object();
    jsonfields::put(j, "sourceDigest", checkpoint.sourceDigest);
    jsonfields::put(j, "tag", checkpoint.tag);
    jsonfields::put(j, "total", checkpoint.total);
}

void from_json(const nlohmann::json& j, ResumeCheckpoint& checkpoint) {
    requireObject(j, "resume checkpoint");
    checkpoint.sourceDigest = jsonfields::required<std::string>(j, "sourceDigest");
    checkpoint.tag = jsonfields::required<std::string>(j, "tag");
    checkpoint.total = jsonfields::required<std::int64_t>(j, "total");
}

}  // namespace tavro
