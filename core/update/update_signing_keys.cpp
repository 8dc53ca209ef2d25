/*
 * Turns the key texts compiled into the build into a lookup table, all or nothing: decode()
 * rejects the whole set for one bad entry, and trusted() ends the program on such a rejection. The
 * accessors return references to function-local statics, and the decoding happens once even when
 * several threads make the first call.
 */
#include "core/update/update_signing_keys.h"

#include <cstdio>
#include <exception>

#include "core/util/base64.h"
#include "core/util/ed25519.h"

namespace tavro {

std::optional<UpdateKeyTable> UpdateSigningKeys::decode(std::span<const GeneratedUpdateSigningKeys::KeyText> texts) {
    UpdateKeyTable table;
    for (const auto& text : texts) {
        auto key = base64::decode(text.base64Key);
        if (!key || key->size() != Ed25519::publicKeyBytes) return std::nullopt;
        // emplace keeps an existing entry and reports false, so a repeated identifier fails the
        // set instead of one key silently winning.
        if (!table.emplace(std::string(text.keyId), std::move(*key)).second) return std::nullopt;
    }
    return table;
}

const UpdateKeyTable& UpdateSigningKeys::trusted() {
    static const UpdateKeyTable table = [] {
        auto decoded = decode(GeneratedUpdateSigningKeys::texts());
        if (!decoded) {
            std::fputs("tavro: the update signing keys compiled into this build do not decode\n", stderr);
            std::terminate();
        }
        return std::move(*decoded);
    }();
    return table;
}

const UpdateKeyTable& UpdateSigningKeys::activeTrusted() { return trusted(); }

const UpdateKeyTable& UpdateSigningKeys::stagingTrusted() {
    static const UpdateKeyTable empty;
    return empty;
}

}  // namespace tavro
