// Reads arbitrary downloaded envelopes. Nothing may crash, and a rejected
// envelope must fail with one of the verifier's own cases. The first bytes
// also drive the base64url reader on its own: what it accepts must be the
// one canonical text of the bytes it gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/update/signed_update_envelope.h"
#include "core/util/base64.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// RFC 8032's first test key: a public key whose private half is not ours.
const tavro::UpdateKeyTable& keys() {
    static const tavro::UpdateKeyTable table{
        {"fuzz-key", std::string("\xd7\x5a\x98\x01\x82\xb1\x0a\xb7\xd5\x4b\xfe\xd3\xc9\x64\x07\x3a"
                                 "\x0e\xe1\x72\xf3\xda\xa6\x23\x25\xaf\x02\x1a\x68\xf7\x07\x51\x1a",
                                 32)},
        {"short-key", std::string(31, 'k')},
    };
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        tavro::SignedUpdateEnvelope::verify(text, "tavro-app-update-v1", keys());
        std::abort();  // no input can carry a signature of that key over this message
    } catch (const tavro::SignedUpdateVerificationError&) {
    }
    const std::size_t limit = size % 97;
    if (const auto bytes = tavro::SignedUpdateEnvelope::decodeBase64URL(text, limit)) {
        require(!bytes->empty() && bytes->size() <= limit);
        require(tavro::base64::encodeURL(*bytes) == text);
    }
    return 0;
}
