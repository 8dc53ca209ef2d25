#pragma once
// A piece's encryption as one shared, immutable HlsKey: the thousands of
// segments under one EXT-X-KEY hold a single record between them instead of
// a copy each (with its own key URL). It reads like the key it holds and
// compares by value.

#include <memory>

#include "core/model/hls_key.h"

namespace tavro {

class SharedHlsKey {
public:
    // No encryption; holds no record.
    SharedHlsKey() = default;
    // Implicit, so that a piece is given its key like a value. A `none` key
    // holds no record either.
    SharedHlsKey(HlsKey key);

    const HlsKey& get() const;
    const HlsKey& operator*() const { return get(); }
    const HlsKey* operator->() const { return &get(); }

    bool isNone() const { return get().isNone(); }
    const HlsKey::Aes128* asAes128() const { return get().asAes128(); }
    const HlsKey::Drm* asDrm() const { return get().asDrm(); }

    // Equal keys are equal however they were shared.
    bool operator==(const SharedHlsKey& other) const;

private:
    std::shared_ptr<const HlsKey> key_;  // null for none
};

}  // namespace tavro
