#pragma once
// A piece's encryption as one shared, immutable HlsKey: the thousands of
// segments under one EXT-X-KEY hold a single record between them instead of
// a copy each (with its own key URL). It reads like the key it holds and
// compares by value.

#include <atomic>
#include <cstdint>

#include "core/model/hls_key.h"

namespace tavro {

class SharedHlsKey {
public:
    // No encryption; holds no record.
    SharedHlsKey() = default;
    // Implicit, so that a piece is given its key like a value. A `none` key
    // holds no record either.
    SharedHlsKey(HlsKey key);
    SharedHlsKey(const SharedHlsKey& other) noexcept;
    SharedHlsKey(SharedHlsKey&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
    SharedHlsKey& operator=(const SharedHlsKey& other) noexcept;
    SharedHlsKey& operator=(SharedHlsKey&& other) noexcept;
    ~SharedHlsKey();

    const HlsKey& get() const;
    const HlsKey& operator*() const { return get(); }
    const HlsKey* operator->() const { return &get(); }

    bool isNone() const { return get().isNone(); }
    const HlsKey::Aes128* asAes128() const { return get().asAes128(); }
    const HlsKey::Drm* asDrm() const { return get().asDrm(); }

    // Equal keys are equal however they were shared.
    bool operator==(const SharedHlsKey& other) const;

private:
    // The key and its count of holders in one allocation, so that a piece
    // carries one pointer.
    struct Record {
        std::atomic<std::uint32_t> holders{1};
        const HlsKey key;
    };
    void release() noexcept;

    Record* record_ = nullptr;  // null for none
};

}  // namespace tavro
