#pragma once
// CRC-32 (the polynomial of zlib, Ethernet and PNG) of a byte string: a
// cheap check that a record written to a file was read back whole, not a
// defence against anyone changing it on purpose.

#include <cstdint>
#include <string_view>

namespace tavro {

std::uint32_t crc32(std::string_view bytes);

}  // namespace tavro
