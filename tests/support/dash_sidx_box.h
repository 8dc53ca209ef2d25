#pragma once
// Writes segment index boxes byte by byte for the DASH tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro::testkit {

struct DashSidxBoxEntry {
    std::uint32_t firstWord = 0;  // reference_type bit and referenced_size
    std::uint32_t duration = 0;
    std::uint32_t sapWord = 0;
};

struct DashSidxBoxLayout {
    std::uint8_t version = 0;
    std::uint32_t referenceId = 1;
    std::uint32_t timescale = 1000;
    std::uint64_t earliestPresentationTime = 0;
    std::uint64_t firstOffset = 0;
    std::vector<DashSidxBoxEntry> entries;
    // The reference_count written; the number of entries when absent.
    std::optional<std::uint16_t> declaredCount;
    // The size field written; the true size when absent. 1 writes a largesize
    // of the true size.
    std::optional<std::uint32_t> sizeField;
    std::string type = "sidx";
    std::string trailingInsideBox;  // extra bytes counted in the box size
};

std::string dashSidxBox(const DashSidxBoxLayout& layout);

// A box of direct references with the given sizes.
std::string dashSidxBoxOfSizes(const std::vector<std::uint32_t>& sizes, std::uint64_t firstOffset = 0);

}  // namespace tavro::testkit
