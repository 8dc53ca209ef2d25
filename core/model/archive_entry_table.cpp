/*
 * Keeps archive entries packed in one string of bytes, found through two sorted lists: names that
 * are 64 lower-case digits, held as 32 bytes, and all other names. A lookup searches the list its
 * name belongs to and unpacks a fresh entry from the span found there. A Builder gathers new
 * entries in a pool of its own, and build merges them with an optional base into a new table,
 * leaving the base as it was. Packed paths name folders by their place in a shared list, so that
 * list may grow but must not be reordered.
 */
#include "core/model/archive_entry_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/util/crypto.h"
#include "core/util/varint.h"

namespace tavro {
namespace {

// The 32 bytes that 64 lower-case hexadecimal digits stand for; absent for
// text of any other form, which is then kept as it is.
std::optional<Sha256Digest> digestOf(std::string_view text) {
    // Upper-case digits are refused because hexLower writes lower case, and the text read back
    // would then differ from the text stored. The pair "0a" becomes 0 << 4 | 10 = 10.
    Sha256Digest digest{};
    if (text.size() != 2 * digest.size()) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(text[2 * i]);
        const int low = value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

// An entry's packed bytes: a flags byte (its own identity follows when it
// is not its member name, then the historical path when there is one), the
// number of files, and each file's path, size and digest (the 32 bytes, or
// the text when it is not 64 lower-case digits). A path is the place of its
// folder in the table's list of folders (0 for a path without one) and the
// rest of it.
enum Flags : std::uint8_t { ownIdentity = 1, hasHistoricalPath = 2 };
// Written before each file's digest so that the reader knows whether 32 raw bytes or a counted
// text follows.
enum DigestForm : std::uint8_t { digestBytes = 0, digestText = 1 };

// Appends to the bytes it is given.
class Packer {
public:
    explicit Packer(std::string& out) : out_(out) {}

    void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void varint(std::uint64_t value) { appendVarint(out_, value); }
    // The length goes first, so a text may be empty or hold any byte.
    void text(std::string_view value) {
        varint(value.size());
        out_.append(value);
    }
    // Eight bytes in the machine's own order, which suits bytes that stay in this process and
    // keeps negative values intact.
    void number(std::int64_t value) {
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        out_.append(raw, sizeof raw);
    }
    void raw(const std::uint8_t* bytes, std::size_t count) { out_.append(reinterpret_cast<const char*>(bytes), count); }
    template <typename FolderIndex>
    void path(std::string_view value, FolderIndex&& folderIndex) {
        // The slash stays with the folder, so reading is a plain join: "a/b/c.mp4" is kept as
        // folder "a/b/" and rest "c.mp4", and "/c.mp4" as folder "/" and the same rest.
        const std::size_t cut = value.rfind('/');
        if (cut == std::string_view::npos) {
            varint(0);
            text(value);
            return;
        }
        // Places are written one higher because 0 stands for no folder: the first folder of the
        // list is written as 1.
        varint(std::uint64_t{folderIndex(value.substr(0, cut + 1))} + 1);
        text(value.substr(cut + 1));
    }

private:
    std::string& out_;
};

// Reads what Packer wrote. The bytes never leave the process, so a short
// or bad one is a fault of this file.
class Unpacker {
public:
    // Holds a view of what is still unread, and each read removes its part from the front. The
    // calls must therefore follow the order of those in pack.
    explicit Unpacker(std::string_view bytes) : rest_(bytes) {}

    std::uint8_t byte() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint64_t varint() {
        const char* at = rest_.data();
        const auto value = readVarint(at, rest_.data() + rest_.size());
        if (!value) throw std::logic_error("archive entry has a cut or bad number");
        // readVarint has moved `at` past the number, and the distance it moved is what is taken
        // off.
        rest_.remove_prefix(static_cast<std::size_t>(at - rest_.data()));
        return *value;
    }
    std::string text() { return std::string(take(varint())); }
    std::string path(const std::vector<std::string>& folders) {
        const std::uint64_t folder = varint();
        const std::string_view rest = take(varint());
        if (folder == 0) return std::string(rest);
        // Numbers here start at 1, so one equal to the size names the last folder and is valid.
        if (folder > folders.size()) throw std::logic_error("archive entry names no folder");
        std::string value;
        value.reserve(folders[folder - 1].size() + rest.size());
        value.append(folders[folder - 1]);
        value.append(rest);
        return value;
    }
    std::int64_t number() {
        std::int64_t value = 0;
        // Copied rather than read through a pointer, since the number can sit at any address among
        // the packed bytes.
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }
    // The count is compared as 64 bits before it is narrowed. The part returned points into the
    // table's bytes, so callers copy what they keep.
    std::string_view take(std::uint64_t count) {
        if (count > rest_.size()) throw std::logic_error("archive entry ends early");
        const std::string_view part = rest_.substr(0, static_cast<std::size_t>(count));
        rest_.remove_prefix(static_cast<std::size_t>(count));
        return part;
    }

private:
    std::string_view rest_;
};

// Appends the entry's packed bytes to `bytes`.
template <typename FolderIndex>
void pack(std::string_view key, const MediaArchive::Entry& entry, FolderIndex&& folderIndex, std::string& bytes) {
    Packer out(bytes);
    // An identity equal to the member name is left out, so unpack needs the very name used here to
    // restore it.
    const bool own = entry.identity != key;
    out.byte(static_cast<std::uint8_t>((own ? ownIdentity : 0) | (entry.historicalPath ? hasHistoricalPath : 0)));
    if (own) out.text(entry.identity);
    if (entry.historicalPath) out.path(*entry.historicalPath, folderIndex);
    out.varint(entry.artifacts.size());
    for (const auto& artifact : entry.artifacts) {
        out.path(artifact.path, folderIndex);
        out.number(artifact.bytes);
        // The form is chosen for each file by its text, so any digest text comes back exactly as
        // it was given.
        if (const auto digest = digestOf(artifact.sha256)) {
            out.byte(digestBytes);
            out.raw(digest->data(), digest->size());
        } else {
            out.byte(digestText);
            out.text(artifact.sha256);
        }
    }
}

// Mirrors pack field by field; a change to one needs the same change in the other.
MediaArchive::Entry unpack(std::string_view bytes, std::string_view key, const std::vector<std::string>& folders) {
    Unpacker in(bytes);
    MediaArchive::Entry entry;
    const std::uint8_t flags = in.byte();
    entry.identity = (flags & ownIdentity) ? in.text() : std::string(key);
    if (flags & hasHistoricalPath) entry.historicalPath = in.path(folders);
    const std::uint64_t count = in.varint();
    for (std::uint64_t i = 0; i < count; ++i) {
        MediaArchive::Artifact artifact;
        artifact.path = in.path(folders);
        artifact.bytes = in.number();
        if (in.byte() == digestBytes) {
            // The 32 is the size of the digest that pack writes after digestBytes.
            const std::string_view raw = in.take(32);
            artifact.sha256 = hexLower(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
        } else {
            artifact.sha256 = in.text();
        }
        entry.artifacts.push_back(std::move(artifact));
    }
    return entry;
}

}  // namespace

// Build sorts names into the two lists by the same digestOf test, so a name of 64 digits missing
// from the first list need not be looked for in the second.
std::optional<ArchiveEntryTable::Span> ArchiveEntryTable::spanOf(std::string_view key) const {
    if (const auto digest = digestOf(key)) {
        const auto it = std::lower_bound(digests_.begin(), digests_.end(), *digest,
                                         [](const DigestSlot& slot, const Digest& d) { return slot.digest < d; });
        // lower_bound gives the first slot not less than the name, which may be the end or a
        // different name.
        if (it != digests_.end() && it->digest == *digest) return it->span;
        return std::nullopt;
    }
    const auto it = std::lower_bound(named_.begin(), named_.end(), key,
                                     [](const auto& slot, std::string_view k) { return slot.first < k; });
    if (it != named_.end() && it->first == key) return it->second;
    return std::nullopt;
}

// The key must be the one the span was found under, because an entry without its own identity
// takes the key as its identity.
MediaArchive::Entry ArchiveEntryTable::entryAt(Span span, std::string_view key) const {
    return unpack(std::string_view(bytes_).substr(span.offset, span.size), key, folders_);
}

// The entry is built anew on each call and owns its strings, so it does not depend on the table
// afterwards.
std::optional<MediaArchive::Entry> ArchiveEntryTable::find(std::string_view key) const {
    const auto span = spanOf(key);
    if (!span) return std::nullopt;
    return entryAt(*span, key);
}

// Answers from the sorted lists alone, without unpacking the entry.
bool ArchiveEntryTable::contains(std::string_view key) const { return spanOf(key).has_value(); }

// Walks both lists side by side so that names come in text order across them. The key and the
// entry are good only during the visit: the entry is a temporary, and the text of a digest name is
// overwritten for the next one.
void ArchiveEntryTable::forEach(
    const std::function<void(std::string_view key, const MediaArchive::Entry& entry)>& visit) const {
    auto digest = digests_.begin();
    auto named = named_.begin();
    // The digits of the next digest slot's name, worked out once for it.
    std::string digestKey;
    const auto nameNext = [&] {
        if (digest != digests_.end()) digestKey = hexLower(digest->digest.data(), digest->digest.size());
    };
    nameNext();
    while (digest != digests_.end() || named != named_.end()) {
        // Lower-case digits sort as text in the same order as the bytes they stand for, so the two
        // lists can be compared by text. A name cannot be in both, so a tie needs no handling.
        if (named == named_.end() || (digest != digests_.end() && digestKey < named->first)) {
            visit(digestKey, entryAt(digest->span, digestKey));
            ++digest;
            nameNext();
        } else {
            visit(named->first, entryAt(named->second, named->first));
            ++named;
        }
    }
}

// An estimate of the memory held, counting capacities rather than sizes because reserved room is
// in use too. The sizeof of named_.front() is not evaluated, so an empty list is fine.
std::size_t ArchiveEntryTable::byteCount() const {
    std::size_t bytes = digests_.capacity() * sizeof(DigestSlot) + named_.capacity() * sizeof(named_.front()) +
                        bytes_.capacity();
    for (const auto& [name, span] : named_) bytes += name.capacity();
    for (const auto& folder : folders_) bytes += sizeof folder + folder.capacity();
    return bytes;
}

// Only a pointer to the base is kept, so the base must live until build has run. Its folders are
// copied in the same order, and new ones are added behind them.
ArchiveEntryTable::Builder::Builder(const ArchiveEntryTable& base) : base_(&base), folders_(base.folders_) {
    for (std::size_t i = 0; i < folders_.size(); ++i) folderIndex_.emplace(folders_[i], static_cast<std::uint32_t>(i));
}

// Each put lays the name and then the packed entry in the pool and records where they are. A name
// of 64 bytes with 50 packed bytes at offset 200 is recorded as 200, 64, 50, and the next put
// starts at 314. An earlier put of the same name stays until build drops it.
void ArchiveEntryTable::Builder::put(std::string_view key, const MediaArchive::Entry& entry) {
    const std::size_t offset = pool_.size();
    pool_ += key;
    pack(
        key, entry,
        [this](std::string_view folder) {
            // A folder already listed gives its place; a new one gets the next place, which is the
            // size of the list before it is added.
            if (const auto found = folderIndex_.find(folder); found != folderIndex_.end()) return found->second;
            const auto place = static_cast<std::uint32_t>(folders_.size());
            folders_.emplace_back(folder);
            folderIndex_.emplace(folders_.back(), place);
            return place;
        },
        pool_);
    // Tested before the casts below, since offsets and sizes are kept in 32 bits. Cutting the pool
    // back removes the refused entry, so the puts before it remain usable.
    if (pool_.size() > std::numeric_limits<std::uint32_t>::max()) {
        pool_.resize(offset);
        throw std::length_error("the archive is too large to keep");
    }
    puts_.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(key.size()),
                     static_cast<std::uint32_t>(pool_.size() - offset - key.size())});
}

// Uses the builder up: the puts are sorted in place and the folder list is moved into the new
// table.
ArchiveEntryTable ArchiveEntryTable::Builder::build() && {
    // Without a base an empty table takes its place, so the merge below needs no separate case.
    static const ArchiveEntryTable empty;
    const ArchiveEntryTable& base = base_ ? *base_ : empty;

    // The entries put in the names' order, the last put of a name in place
    // of the ones before; split as the table keeps them, each list stays in
    // the names' order, which for digits is the order of their bytes.
    const auto keyOf = [this](const Put& put) { return std::string_view(pool_).substr(put.offset, put.keySize); };
    // Like the names, this is a view into the pool, which must not grow while build runs.
    const auto packedOf = [this](const Put& put) {
        return std::string_view(pool_).substr(put.offset + put.keySize, put.packedSize);
    };
    // The sort must be stable, since only the order of putting tells which of two entries with one
    // name is newer.
    std::stable_sort(puts_.begin(), puts_.end(),
                     [&keyOf](const Put& a, const Put& b) { return keyOf(a) < keyOf(b); });
    std::vector<std::pair<Digest, std::string_view>> digestPuts;
    std::vector<std::pair<std::string_view, std::string_view>> namedPuts;
    std::size_t total = 0;
    for (std::size_t i = 0; i < puts_.size(); ++i) {
        // Puts of a, b and a again are sorted to a, a, b; the first a is passed over because its
        // successor has the same name, which leaves the newer one.
        if (i + 1 < puts_.size() && keyOf(puts_[i + 1]) == keyOf(puts_[i])) continue;
        const std::string_view key = keyOf(puts_[i]);
        total += puts_[i].packedSize;
        if (const auto digest = digestOf(key)) {
            digestPuts.emplace_back(*digest, packedOf(puts_[i]));
        } else {
            namedPuts.emplace_back(key, packedOf(puts_[i]));
        }
    }

    ArchiveEntryTable table;
    // Base entries that a put replaces are counted too, so the total is an upper bound. Once it
    // passes the test, every offset and size written below fits in 32 bits.
    for (const auto& slot : base.digests_) total += slot.span.size;
    for (const auto& [name, span] : base.named_) total += span.size;
    if (total > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("the archive is too large to keep");
    table.bytes_.reserve(total);
    const auto append = [&table](std::string_view packed) {
        // The span is made before the bytes are added, while the table's size is still the offset
        // where they will start.
        const Span span{static_cast<std::uint32_t>(table.bytes_.size()), static_cast<std::uint32_t>(packed.size())};
        table.bytes_.append(packed);
        return span;
    };
    const auto baseBytes = [&base](Span span) { return std::string_view(base.bytes_).substr(span.offset, span.size); };

    // Both lists merged with the base's, a put entry in place of the base's.
    table.digests_.reserve(base.digests_.size() + digestPuts.size());
    auto put = digestPuts.begin();
    for (const auto& slot : base.digests_) {
        // With a and c in the base and puts of b and c, a is copied, b goes in ahead of c, and the
        // base's c is dropped for the new one.
        for (; put != digestPuts.end() && put->first < slot.digest; ++put)
            table.digests_.push_back({put->first, append(put->second)});
        // The put is not advanced here. It is written when the next slot is reached, or by the
        // loop after this one when no slot is left, so the order holds.
        if (put != digestPuts.end() && put->first == slot.digest) continue;
        table.digests_.push_back({slot.digest, append(baseBytes(slot.span))});
    }
    for (; put != digestPuts.end(); ++put) table.digests_.push_back({put->first, append(put->second)});

    table.named_.reserve(base.named_.size() + namedPuts.size());
    auto named = namedPuts.begin();
    // The same merge by text. The order must be the one spanOf searches by, or its binary search
    // would miss names.
    for (const auto& [name, span] : base.named_) {
        for (; named != namedPuts.end() && named->first < name; ++named)
            table.named_.emplace_back(std::string(named->first), append(named->second));
        if (named != namedPuts.end() && named->first == name) continue;
        // The packed bytes are copied as they are, without unpacking. Bytes of replaced entries
        // are not carried over.
        table.named_.emplace_back(name, append(baseBytes(span)));
    }
    for (; named != namedPuts.end(); ++named)
        table.named_.emplace_back(std::string(named->first), append(named->second));
    // The base's folders keep their places, so its entries' bytes still
    // name theirs.
    table.folders_ = std::move(folders_);
    // Names and bytes have all been copied into the table by now, so it needs neither the base nor
    // the builder's pool.
    return table;
}

}  // namespace tavro
