#pragma once
// Immutable text whose copies share one buffer. A record holding it is 8
// bytes wide however long the text is, and copying the record copies no
// characters: made for the text a large number of records repeat or hand on,
// such as the resolved URLs of a playlist and of the plan made from it.
// Copies may live on different threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tavro {

class SharedTextArena;

class SharedText {
public:
    SharedText() noexcept = default;
    // Implicit, so that a record's text field is assigned like a string.
    // Throws std::length_error for 4 GiB of text or more.
    SharedText(std::string_view text);
    SharedText(const char* text) : SharedText(std::string_view(text)) {}
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    // `first` followed by `second`, made in one step.
    SharedText(std::string_view first, std::string_view second);

    SharedText(const SharedText& other) noexcept;
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    ~SharedText();

    std::string_view view() const noexcept;
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return view().empty(); }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }

private:
    friend class SharedTextArena;

    // The header in front of the characters. A text of its own counts its
    // holders here; a text made by an arena has the top bit set and, below
    // it, how far its header lies from the start of its chunk, which counts
    // the holders of all its texts.
    struct Block {
        std::atomic<std::uint32_t> references;
        std::uint32_t size;
        const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    };
    static constexpr std::uint32_t inChunk = 0x80000000u;

    void retain() const noexcept;
    void release() noexcept;

    Block* block_ = nullptr;  // null for the empty text
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

// Makes texts one after another in shared chunks of memory, so that the
// 100,000 URLs of a playlist or of a plan take a few dozen allocations
// instead of one each. A chunk lives as long as any text made in it. Texts
// too long for a chunk are made on their own. An arena is used by one
// thread at a time; the texts it makes are like any other.
class SharedTextArena {
public:
    // Chunks grow from the first size to the last by doubling: a short list
    // takes little memory, a long one few chunks, the largest on large pages.
    static constexpr std::size_t firstChunkBytes = 32768;
    static constexpr std::size_t largestChunkBytes = std::size_t{4} << 20;
    static_assert(largestChunkBytes < SharedText::inChunk);

    SharedTextArena() = default;
    ~SharedTextArena();
    SharedTextArena(const SharedTextArena&) = delete;
    SharedTextArena& operator=(const SharedTextArena&) = delete;

    // `first` followed by `second`. Throws std::length_error as SharedText
    // does, and std::bad_alloc.
    SharedText make(std::string_view first, std::string_view second = {});

private:
    friend class SharedText;
    struct Chunk;
    Chunk* chunk_ = nullptr;  // the chunk being filled, held by the arena
    std::size_t size_ = 0;    // its size
    std::size_t used_ = 0;    // bytes of it taken
};

}  // namespace tavro
