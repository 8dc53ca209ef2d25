/*
 * Keeps immutable text behind one pointer to a header with the characters right after it, and
 * frees the memory when the last holder lets go. The count of holders lives in one of two places:
 * in the header of a text allocated alone, or at the start of the chunk for a text an arena made,
 * whose header holds a mark and an offset instead. Copying and releasing read that header word
 * first and follow it to the right counter. The arena holds its current chunk too, so a chunk can
 * outlive the arena but not the reverse.
 */
#include "core/util/shared_text.h"

#include "core/util/large_pages.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace tavro {

// A chunk's count of holders sits at its start; the texts follow, each
// aligned for its header.
struct SharedTextArena::Chunk {
    std::atomic<std::uint64_t> references{1};
    // Kept in the chunk so that release can pick the matching delete even after the arena is gone.
    std::size_t bytes = 0;

    // Clears the mark and steps back by what is left: a header holding 0x80001000 lies 4096 bytes
    // after the start of its chunk.
    static Chunk* of(std::uint32_t marked, const SharedText::Block* block) noexcept {
        const std::uint32_t offset = marked & ~SharedText::inChunk;
        return reinterpret_cast<Chunk*>(const_cast<char*>(reinterpret_cast<const char*>(block)) - offset);
    }
    static void release(Chunk* chunk) noexcept {
        if (chunk->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::size_t bytes = chunk->bytes;
            chunk->~Chunk();
            // Must stay the same test as in make, since memory from the aligned operator new has
            // to go back through the aligned delete.
            if (bytes >= LargePages::pageBytes) {
                ::operator delete(static_cast<void*>(chunk), std::align_val_t{LargePages::pageBytes});
            } else {
                ::operator delete(static_cast<void*>(chunk));
            }
        }
    }
};

namespace {

constexpr std::size_t blockAlignment = alignof(std::atomic<std::uint32_t>);

// The size is stored in 32 bits, so a total of 4,294,967,295 bytes or more is refused before the
// callers narrow it.
void checkSize(std::string_view first, std::size_t size) {
    if (first.size() >= std::numeric_limits<std::uint32_t>::max() ||
        size >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("shared text too long");
    }
}

// An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
void copyInto(char* text, std::string_view first, std::string_view second) {
    if (!first.empty()) std::memcpy(text, first.data(), first.size());
    if (!second.empty()) std::memcpy(text + first.size(), second.data(), second.size());
}

}  // namespace

SharedText::SharedText(std::string_view text) : SharedText(text, std::string_view()) {}

SharedText::SharedText(std::string_view first, std::string_view second) {
    const std::size_t size = first.size() + second.size();
    if (size == 0) return;
    checkSize(first, size);
    void* memory = ::operator new(sizeof(Block) + size);
    // The count starts at one for this object, with the top bit clear to show that the text has an
    // allocation of its own.
    block_ = new (memory) Block{{1}, static_cast<std::uint32_t>(size)};
    copyInto(static_cast<char*>(memory) + sizeof(Block), first, second);
}

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    // Taken first: releasing this text may release `other` when they are one.
    other.retain();
    // On self-assignment release() sets this very pointer to null, so it is saved first; the extra
    // hold and the release then cancel out.
    Block* const incoming = other.block_;
    release();
    block_ = incoming;
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    // Moving a text onto itself would otherwise release it and leave it empty.
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

SharedText::~SharedText() { release(); }

void SharedText::retain() const noexcept {
    if (!block_) return;
    // An arena's mark is written before the text is handed out and never changes.
    const std::uint32_t references = block_->references.load(std::memory_order_relaxed);
    if ((references & inChunk) != 0) {
        SharedTextArena::Chunk::of(references, block_)->references.fetch_add(1, std::memory_order_relaxed);
    } else {
        block_->references.fetch_add(1, std::memory_order_relaxed);
    }
}

// The loaded value only tells which counter to use. The decision to free rests on what fetch_sub
// returns, so a single holder sees 1.
void SharedText::release() noexcept {
    if (!block_) return;
    const std::uint32_t references = block_->references.load(std::memory_order_relaxed);
    if ((references & inChunk) != 0) {
        SharedTextArena::Chunk::release(SharedTextArena::Chunk::of(references, block_));
    } else if (block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
}

std::string_view SharedText::view() const noexcept {
    if (!block_) return {};
    return std::string_view(block_->text(), block_->size);
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

SharedTextArena::~SharedTextArena() {
    if (chunk_) Chunk::release(chunk_);
}

SharedText SharedTextArena::make(std::string_view first, std::string_view second) {
    const std::size_t size = first.size() + second.size();
    if (size == 0) return {};
    checkSize(first, size);
    constexpr std::size_t firstText = (sizeof(Chunk) + blockAlignment - 1) / blockAlignment * blockAlignment;
    // Rounded up so that the next header is aligned: with an alignment of 4, a header of 8 bytes
    // and 5 characters take 16.
    const std::size_t needed = (sizeof(SharedText::Block) + size + blockAlignment - 1) / blockAlignment * blockAlignment;
    // A text that would fill much of a chunk is made on its own.
    if (needed > (firstChunkBytes - firstText) / 4) return SharedText(first, second);
    if (!chunk_ || used_ + needed > size_) {
        // Sizes run 32768, 65536 and so on, reaching 4 MiB after seven doublings and staying
        // there.
        const std::size_t bytes = chunk_ ? std::min(size_ * 2, largestChunkBytes) : firstChunkBytes;
        // The largest chunks are laid on whole large pages.
        void* memory = bytes >= LargePages::pageBytes ? ::operator new(bytes, std::align_val_t{LargePages::pageBytes})
                                                     : ::operator new(bytes);
        adviseLargePages(memory, bytes);
        Chunk* fresh = new (memory) Chunk;
        fresh->bytes = bytes;
        // Gives up only the arena's hold; the old chunk stays while a text in it is held.
        if (chunk_) Chunk::release(chunk_);
        chunk_ = fresh;
        size_ = bytes;
        used_ = firstText;
    }
    char* at = reinterpret_cast<char*>(chunk_) + used_;
    const auto offset = static_cast<std::uint32_t>(used_);
    used_ += needed;
    SharedText text;
    text.block_ = new (at) SharedText::Block{{SharedText::inChunk | offset}, static_cast<std::uint32_t>(size)};
    copyInto(at + sizeof(SharedText::Block), first, second);
    chunk_->references.fetch_add(1, std::memory_order_relaxed);
    return text;
}

}  // namespace tavro
