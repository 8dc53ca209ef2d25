#include "core/model/shared_hls_key.h"

#include <utility>

namespace tavro {

SharedHlsKey::SharedHlsKey(HlsKey key) {
    if (!key.isNone()) key_ = std::make_shared<const HlsKey>(std::move(key));
}

const HlsKey& SharedHlsKey::get() const {
    static const HlsKey none = HlsKey::none();
    return key_ ? *key_ : none;
}

bool SharedHlsKey::operator==(const SharedHlsKey& other) const {
    return key_ == other.key_ || get() == other.get();
}

}  // namespace tavro
