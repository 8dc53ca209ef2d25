#pragma once
// The entries of the archive of earlier downloads as they are kept in memory.
// A large library has tens of thousands of them and the job queue keeps them
// for its whole run, so each costs a small fixed slot and its own bytes,
// packed back to back in one block: an identity's 64 hexadecimal digits are
// kept as the 32 bytes they stand for, and so is each file's SHA-256; a
// file's folder, which most entries share with many others, is kept once. A
// member name or identity of any other form (a file edited by hand) is kept
// as its text, so every entry comes back out exactly as it went in.
//
// A table never changes once built; a change builds a new one, so readers
// may go on reading the old one.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/media_archive.h"
#include "core/util/crypto.h"
#include "core/util/string_keys.h"

namespace tavro {

class ArchiveEntryTable {
public:
    ArchiveEntryTable() = default;

    // The entry kept under the member name `key`.
    std::optional<MediaArchive::Entry> find(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::size_t size() const { return digests_.size() + named_.size(); }

    // Every entry with its member name, in the byte order of the names: the
    // order in which the archive file lists them.
    void forEach(const std::function<void(std::string_view key, const MediaArchive::Entry& entry)>& visit) const;

    // The bytes the table holds, for memory accounting.
    std::size_t byteCount() const;

    // Builds a table from another one's entries and the entries put.
    class Builder {
    public:
        Builder() = default;
        // Starts from the entries of `base`, which must outlive the builder.
        explicit Builder(const ArchiveEntryTable& base);

        // Puts `entry` under `key`, in place of an entry kept there before
        // or put before.
        void put(std::string_view key, const MediaArchive::Entry& entry);

        ArchiveEntryTable build() &&;

    private:
        const ArchiveEntryTable* base_ = nullptr;
        // The entries put, in order: each one's member name and packed
        // bytes lie back to back in one block, so a whole file read into a
        // builder costs a few large allocations, not two an entry.
        struct Put {
            std::uint32_t offset = 0;
            std::uint32_t keySize = 0;
            std::uint32_t packedSize = 0;
        };
        std::string pool_;
        std::vector<Put> puts_;
        // The base's folders, then those of the entries put.
        std::vector<std::string> folders_;
        StringKeyMap<std::uint32_t> folderIndex_;
    };

private:
    using Digest = Sha256Digest;
    // Where an entry's packed bytes lie in bytes_.
    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    struct DigestSlot {
        Digest digest;
        Span span;
    };

    std::optional<Span> spanOf(std::string_view key) const;
    MediaArchive::Entry entryAt(Span span, std::string_view key) const;

    // Entries whose member name is 64 lower-case hexadecimal digits, by those
    // digits; the others by name. Both orders are the names' byte order.
    std::vector<DigestSlot> digests_;
    std::vector<std::pair<std::string, Span>> named_;
    std::string bytes_;
    // The folders the entries' files lie in, by their place in this list.
    std::vector<std::string> folders_;
};

}  // namespace tavro
