/*
 * Collects the AES-128 keys a plan needs and turns fetched pieces into plain bytes. Keys are
 * gathered first into a map, and the decryptor then looks up each piece's key by the same address
 * text. Pieces on disk are loaded into the kept buffer and passed to the in-memory overload, which
 * decrypts for both. The decryptor holds only a reference to the keys, so they must outlive it.
 */
#include "core/engine/segment_decryption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/engine/engine_requests.h"
#include "core/model/engine_error.h"
#include "core/platform/file_descriptor.h"

namespace tavro {

PlanKeys PlanKeys::fetch(const Engine& engine, const Source& source, const PlannedSegmentRefs& pieces,
                         std::stop_token token) {
    PlanKeys keys;
    for (const PlannedSegment& piece : pieces) {
        const HlsKey::Aes128* aes = piece.key.asAes128();
        if (!aes) continue;
        std::string address = aes->uri.toString();
        // Checked before the request, so 500 pieces naming one address cost one fetch.
        if (keys.keys_.contains(address)) continue;
        std::string bytes = EngineRequests::fetchKey(engine, source, aes->uri, token);
        keys.keys_.emplace(std::move(address), std::move(bytes));
    }
    return keys;
}

PlanKeys PlanKeys::withKeys(std::map<std::string, std::string, std::less<>> keysByAddress) {
    PlanKeys keys;
    keys.keys_ = std::move(keysByAddress);
    return keys;
}

const std::string* PlanKeys::keyOf(const PlannedSegment& piece) const {
    const HlsKey::Aes128* aes = piece.key.asAes128();
    if (!aes) return nullptr;
    const auto found = keys_.find(aes->uri.toString());
    // The pointer leads into the map and lasts only as long as this PlanKeys keeps the entry. Null
    // has two meanings, so callers test for an AES-128 key first.
    return found == keys_.end() ? nullptr : &found->second;
}

std::optional<std::span<const std::uint8_t>> SegmentDecryptor::plainBytes(const PlannedSegment& piece,
                                                                       const std::filesystem::path& file) {
    if (!piece.key.asAes128()) return std::nullopt;
    if (!keys_.keyOf(piece)) throw EngineError::badManifest("AES-128 key was not fetched");

    const auto fail = [&file](int error) {
        throw std::system_error(error, std::generic_category(), "reading a downloaded piece " + file.string());
    };
    const FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) fail(errno);
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    // The old bytes need no copying, as the whole piece is read anew. Pieces of 4, 2 and 5 MB
    // allocate for the first and third only.
    if (size > capacity_) {
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        capacity_ = size;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(in.get(), buffer_.get() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) fail(EIO);  // shorter than it was a moment ago
        done += static_cast<std::size_t>(n);
    }
    return plainBytes(piece, std::span<std::uint8_t>(buffer_.get(), size));
}

std::optional<std::span<const std::uint8_t>> SegmentDecryptor::plainBytes(const PlannedSegment& piece,
                                                                       std::span<std::uint8_t> bytes) {
    const HlsKey::Aes128* aes = piece.key.asAes128();
    if (!aes) return std::nullopt;
    const std::string* key = keys_.keyOf(piece);
    if (!key) throw EngineError::badManifest("AES-128 key was not fetched");
    const std::vector<std::uint8_t> iv = Aes128Identity::iv(aes->iv, piece.mediaSequence);
    const auto keyBytes = std::span(reinterpret_cast<const std::uint8_t*>(key->data()), key->size());
    // Input and output are the same span. The count returned is the plain length: 27 for a 32-byte
    // piece gives a view of its first 27 bytes.
    return bytes.first(cipher_.decrypt(bytes, keyBytes, iv, bytes));
}

}  // namespace tavro
