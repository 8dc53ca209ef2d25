#pragma once
// How a segment or initialization section is encrypted.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/util/url.h"

namespace tavro {

struct HlsKey {
    // AES-128 over the whole resource. Without an explicit IV the decryption
    // derives one from the segment's media sequence number.
    struct Aes128 {
        Url uri;                                      // where the key is fetched
        std::optional<std::vector<std::uint8_t>> iv;  // exactly 16 bytes when present
        bool operator==(const Aes128&) const = default;
    };
    // Protection the system does not decrypt; the two texts name it in errors.
    struct Drm {
        std::string method;     // METHOD upper-cased
        std::string keyFormat;  // KEYFORMAT as written, "identity" when absent
        bool operator==(const Drm&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<None, Aes128, Drm> value;

    static HlsKey none() { return HlsKey{None{}}; }
    static HlsKey aes128(Url uri, std::optional<std::vector<std::uint8_t>> iv) {
        return HlsKey{Aes128{std::move(uri), std::move(iv)}};
    }
    static HlsKey drm(std::string method, std::string keyFormat) {
        return HlsKey{Drm{std::move(method), std::move(keyFormat)}};
    }

    bool isNone() const { return std::holds_alternative<None>(value); }
    const Aes128* asAes128() const { return std::get_if<Aes128>(&value); }
    const Drm* asDrm() const { return std::get_if<Drm>(&value); }

    bool operator==(const HlsKey&) const = default;
};

}  // namespace tavro
