/*
 * Keeps one key record alive for its holders by a count inside the record: a copy adds one, a move
 * hands the pointer over, and the last release deletes it.
 */
#include "core/model/shared_hls_key.h"

#include <utility>

namespace tavro {

SharedHlsKey::SharedHlsKey(HlsKey key) {
    if (!key.isNone()) record_ = new Record{{1}, std::move(key)};
}

SharedHlsKey::SharedHlsKey(const SharedHlsKey& other) noexcept : record_(other.record_) {
    // Relaxed order is enough, since `other` already keeps the record alive.
    if (record_) record_->holders.fetch_add(1, std::memory_order_relaxed);
}

SharedHlsKey& SharedHlsKey::operator=(const SharedHlsKey& other) noexcept {
    // Taken first: releasing this key may release `other` when they are one.
    Record* const incoming = other.record_;
    if (incoming) incoming->holders.fetch_add(1, std::memory_order_relaxed);
    release();
    record_ = incoming;
    return *this;
}

SharedHlsKey& SharedHlsKey::operator=(SharedHlsKey&& other) noexcept {
    if (this != &other) {
        release();
        record_ = other.record_;
        other.record_ = nullptr;
    }
    return *this;
}

SharedHlsKey::~SharedHlsKey() { release(); }

void SharedHlsKey::release() noexcept {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
    // acquire-release order makes other threads' releases visible before the delete.
    if (record_ && record_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record_;
    record_ = nullptr;
}

const HlsKey& SharedHlsKey::get() const {
    static const HlsKey none = HlsKey::none();
    return record_ ? record_->key : none;
}

bool SharedHlsKey::operator==(const SharedHlsKey& other) const {
    return record_ == other.record_ || get() == other.get();
}

}  // namespace tavro
