#include "core/protocol/ipc_authentication_support.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <openssl/crypto.h>

#include "core/protocol/ipc_authentication_error.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/schema_rules.h"

namespace tavro::IPCAuthenticationSupport {

void validateRequestId(std::string_view requestId) {
    if (!SchemaRules::isIdentifier(requestId, TavroIPCProtocol::maxRequestIdBytes)) {
        throw IPCAuthenticationError(IPCAuthenticationError::Case::invalidRequestId);
    }
}

void appendField(std::string_view field, std::vector<std::uint8_t>& buffer) {
    // Every field of the exchange is far below 4 GiB; a larger one would be
    // a programming error, not input.
    if (field.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("field too long");
    const auto length = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8) buffer.push_back(static_cast<std::uint8_t>(length >> shift));
    buffer.insert(buffer.end(), field.begin(), field.end());
}

void appendField(const std::vector<std::uint8_t>& field, std::vector<std::uint8_t>& buffer) {
    appendField(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()), buffer);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // Both sides are compared over the longer length, the shorter padded with
    // zeros, and a length difference counts as a difference of its own.
    const std::size_t n = std::max(a.size(), b.size());
    if (n == 0) return true;
    std::vector<unsigned char> left(n, 0);
    std::vector<unsigned char> right(n, 0);
    std::copy(a.begin(), a.end(), left.begin());
    std::copy(b.begin(), b.end(), right.begin());
    const bool sameContents = CRYPTO_memcmp(left.data(), right.data(), n) == 0;
    return sameContents & (a.size() == b.size());
}

bool constantTimeEqual(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return constantTimeEqual(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()),
                             std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace tavro::IPCAuthenticationSupport
