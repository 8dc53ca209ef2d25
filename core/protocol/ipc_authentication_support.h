#pragma once
// Small helpers of the authentication exchange's proofs: the request
// identifier rule, length-prefixed fields and constant-time comparison.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavro::IPCAuthenticationSupport {

// 1 to 128 bytes of ASCII letters, digits, ".", ":", "_" and "-" (the
// protocol's request-identifier rule); throws IPCAuthenticationError
// invalidRequestId otherwise.
void validateRequestId(std::string_view requestId);

// Appends the field's byte count as 4 big-endian bytes, then the field, so
// no two sequences of fields give the same buffer.
void appendField(std::string_view field, std::vector<std::uint8_t>& buffer);
void appendField(const std::vector<std::uint8_t>& field, std::vector<std::uint8_t>& buffer);

// Equal contents and lengths. The time taken depends only on the two
// lengths, never on where the first difference lies.
bool constantTimeEqual(std::string_view a, std::string_view b);
bool constantTimeEqual(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace tavro::IPCAuthenticationSupport
