/*
 * Serialises a layout into the bytes of one box, body first, because the size in the header
 * depends on the finished body. Declared values override the computed ones, so a test can write a
 * box that contradicts itself.
 */
#include "tests/support/dash_sidx_box.h"

namespace tavro::testkit {
namespace {

// Big-endian, keeping just the low `bytes` bytes: 1000 in 4 bytes becomes 00 00 03 E8.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string dashSidxBox(const DashSidxBoxLayout& layout) {
    std::string body;
    put(body, layout.version, 1);
    put(body, 0, 3);
    put(body, layout.referenceId, 4);
    put(body, layout.timescale, 4);
    const int wide = layout.version == 0 ? 4 : 8;
    put(body, layout.earliestPresentationTime, wide);
    put(body, layout.firstOffset, wide);
    put(body, 0, 2);
    put(body, layout.declaredCount.value_or(static_cast<std::uint16_t>(layout.entries.size())), 2);
    for (const DashSidxBoxEntry& e : layout.entries) {
        put(body, e.firstWord, 4);
        put(body, e.duration, 4);
        put(body, e.sapWord, 4);
    }
    body += layout.trailingInsideBox;
    std::string box;
    const bool large = layout.sizeField == 1u;
    // The header takes 8 bytes, or 16 with a largesize. A version 0 box with one entry has a body
    // of 24 + 12 = 36 bytes, so its size is 44. `type` is counted as four characters.
    const std::uint64_t trueSize = body.size() + (large ? 16 : 8);
    put(box, layout.sizeField.value_or(static_cast<std::uint32_t>(trueSize)), 4);
    box += layout.type;
    if (large) put(box, trueSize, 8);
    return box + body;
}

std::string dashSidxBoxOfSizes(const std::vector<std::uint32_t>& sizes, std::uint64_t firstOffset) {
    DashSidxBoxLayout layout;
    layout.firstOffset = firstOffset;
    // Sizes must stay below 0x80000000, since the top bit of the first word is the reference type.
    for (std::uint32_t size : sizes) layout.entries.push_back({size, 1000, 0x90000000u});
    return dashSidxBox(layout);
}

}  // namespace tavro::testkit
