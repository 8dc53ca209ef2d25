/*
 * Reduces a file's attributes to the five values that tell whether it is still the same file, and
 * stores them as JSON. read() fetches the attributes and fromAttributes() decides whether they
 * suffice; whatever is lacking ends in an absent identity, not an exception. Decoding JSON, by
 * contrast, throws on bad input.
 */
#include "core/model/file_identity.h"

#include <cmath>
#include <limits>

#include "core/util/json_fields.h"

namespace tavro {

double referenceDateSeconds(const FileTime& time) {
    // For example, 978307201 s and 500000000 ns give 1.5. A double near present dates resolves
    // about a ten-millionth of a second, so times closer than that can compare equal.
    return static_cast<double>(time.seconds - referenceDateUnixSeconds) +
           static_cast<double>(time.nanoseconds) / 1e9;
}

std::optional<FileIdentity> FileIdentity::fromAttributes(const FileAttributes& attributes) {
    if (attributes.type != FileAttributes::Type::regular) return std::nullopt;
    if (!attributes.device || !attributes.inode || !attributes.size) return std::nullopt;
    // Compared while still unsigned: a size of 2^63 would turn negative in the cast below.
    if (*attributes.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    if (!attributes.modified) return std::nullopt;
    const double modified = referenceDateSeconds(*attributes.modified);
    const double created = attributes.created ? referenceDateSeconds(*attributes.created) : modified;
    if (!std::isfinite(modified) || !std::isfinite(created)) return std::nullopt;
    return FileIdentity{*attributes.device, *attributes.inode, static_cast<std::int64_t>(*attributes.size),
                        modified, created};
}

std::optional<FileIdentity> FileIdentity::read(const std::filesystem::path& path) {
    std::error_code error;
    auto attributes = readFileAttributes(path, error);
    // The error code is dropped, so callers cannot tell an unreadable path from an item that is
    // not a regular file.
    if (!attributes) return std::nullopt;
    return fromAttributes(*attributes);
}

namespace {

// Device and inode numbers may use the full unsigned 64-bit range, which a signed read would cut
// in half.
std::uint64_t requiredUnsigned(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) throw JsonDecodeError(JsonDecodeError::Case::keyNotFound, key, "missing");
    if (it->is_null()) throw JsonDecodeError(JsonDecodeError::Case::valueNotFound, key, "missing");
    // Must come before the signed test, which unsigned numbers pass too: 2^63 read as signed would
    // be negative and be refused. The signed branch serves values built in code from signed
    // integers.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    // So -1 is reported as corrupted data, while 1.5 or "1" is a type mismatch.
    throw JsonDecodeError(it->is_number_integer() ? JsonDecodeError::Case::dataCorrupted
                                                  : JsonDecodeError::Case::typeMismatch,
                          key, "expected a non-negative integer");
}

}  // namespace

void to_json(Json& j, const FileIdentity& identity) {
    j = Json::object();
    jsonfields::put(j, "device", identity.device);
    jsonfields::put(j, "inode", identity.inode);
    jsonfields::put(j, "bytes", identity.bytes);
    jsonfields::put(j, "modified", identity.modified);
    jsonfields::put(j, "created", identity.created);
}

void from_json(const Json& j, FileIdentity& identity) {
    requireObject(j, "FileIdentity");
    FileIdentity decoded;
    decoded.device = requiredUnsigned(j, "device");
    decoded.inode = requiredUnsigned(j, "inode");
    decoded.bytes = jsonfields::required<std::int64_t>(j, "bytes");
    decoded.modified = jsonfields::required<double>(j, "modified");
    decoded.created = jsonfields::required<double>(j, "created");
    // Assigned only once every field has decoded, so a throw leaves the caller's identity
    // untouched.
    identity = decoded;
}

}  // namespace tavro
