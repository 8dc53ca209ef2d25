#pragma once
// Bytes of a secret (the pairing secret, a key) that are wiped when their
// holder lets them go, so a copy does not linger in freed memory. Never
// printed: there is no text form.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavro {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit SecretBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
    ~SecretBytes() { wipe(); }

    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    // Zeroes the bytes in place and empties the holder.
    void wipe() noexcept;

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tavro
