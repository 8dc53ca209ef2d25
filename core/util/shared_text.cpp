#include "core/util/shared_text.h"

#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace tavro {

SharedText::SharedText(std::string_view text) : SharedText(text, std::string_view()) {}

SharedText::SharedText(std::string_view first, std::string_view second) {
    const std::size_t size = first.size() + second.size();
    if (size == 0) return;
    if (first.size() >= std::numeric_limits<std::uint32_t>::max() ||
        size >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("shared text too long");
    }
    void* memory = ::operator new(sizeof(Block) + size);
    block_ = new (memory) Block{{1}, static_cast<std::uint32_t>(size)};
    char* text = static_cast<char*>(memory) + sizeof(Block);
    if (!first.empty()) std::memcpy(text, first.data(), first.size());
    if (!second.empty()) std::memcpy(text + first.size(), second.data(), second.size());
}

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_) {
    if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    // Taken first: releasing this text may release `other` when they are one.
    Block* const incoming = other.block_;
    if (incoming) incoming->references.fetch_add(1, std::memory_order_relaxed);
    release();
    block_ = incoming;
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

SharedText::~SharedText() { release(); }

void SharedText::release() noexcept {
    if (!block_) return;
    if (block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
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

}  // namespace tavro
