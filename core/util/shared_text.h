#pragma once
// Immutable text whose copies share one buffer. A record holding it is 8
// bytes wide however long the text is, and copying the record copies no
// characters: made for the text a large number of records repeat or hand on,
// such as the resolved URLs of a playlist and of the plan made from it.
// Copies may live on different threads.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tavro {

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
    struct Block {
        std::atomic<std::uint32_t> references;
        std::uint32_t size;
        // The characters follow the header in the same allocation.
        const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    };
    void release() noexcept;

    Block* block_ = nullptr;  // null for the empty text
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

}  // namespace tavro
