/*
 * Wraps OpenSSL's SHA-256, for whole texts and for data in pieces, and turns random bytes into
 * UUID text. The incremental hasher takes updates until it is finished once; after that, both
 * updating and finishing throw. The one-shot functions keep no state between calls but share the
 * same digest method with the hasher. UUIDs draw their bytes from randomBytes, which either fills
 * the whole request or throws.
 */
#include "core/util/crypto.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tavro {
namespace {

constexpr std::size_t kUuidLength = 36;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Fetched once: naming the digest at each start would look it up in the
// library's provider tables every time, which costs more than hashing a
// short text.
const EVP_MD* sha256Method() {
    // Initialised on the first call, which the language makes safe between threads. The fetched
    // digest is kept for the life of the process and so never freed; if the fetch fails, the
    // built-in method stands in.
    static const EVP_MD* const method = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? static_cast<const EVP_MD*>(fetched) : EVP_sha256();
    }();
    return method;
}

}  // namespace

struct Sha256::Impl {
    EVP_MD_CTX* context = nullptr;
    bool finished = false;
    // The context belongs to Impl, so it is freed even when the Sha256 constructor throws: impl_
    // is complete by then, though ~Sha256 will not run.
    ~Impl() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->context = EVP_MD_CTX_new();
    if (!impl_->context || EVP_DigestInit_ex(impl_->context, sha256Method(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (impl_->finished) throw std::logic_error("Sha256 updated after finish");
    // An empty piece leaves the digest unchanged, so a null pointer with size 0 never reaches the
    // library.
    if (size == 0) return;
    if (EVP_DigestUpdate(impl_->context, data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
    if (impl_->finished) throw std::logic_error("Sha256 finished twice");
    // Set before the final call, so a finish that fails also leaves the object unusable.
    impl_->finished = true;
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->context, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 finish failed");
    return digest;
}

std::string Sha256::finishHex() {
    const Sha256Digest digest = finish();
    return hexLower(digest.data(), digest.size());
}

Sha256Digest sha256(std::string_view data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256Method(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

std::string sha256Hex(std::string_view data) {
    const Sha256Digest digest = sha256(data);
    return hexLower(digest.data(), digest.size());
}

bool isSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        // Upper-case digits are refused, so each digest has just one accepted spelling.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string hexLower(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0xAF gives "af".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t filled = 0;
    // The kernel's generator first: one system call, no lock shared between
    // threads, nothing to set up per thread, and a forked child never
    // repeats its parent's bytes. The library's generator only where the
    // kernel has none to offer.
    while (filled < count) {
        const ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Any other error, or a return of zero, leaves the rest to the loop below; bytes already
        // filled are kept.
        break;
    }
    while (filled < count) {
        // RAND_bytes takes its length as an int, so larger requests go in pieces.
        const std::size_t chunk = std::min<std::size_t>(count - filled, std::numeric_limits<int>::max());
        if (RAND_bytes(out.data() + filled, static_cast<int>(chunk)) != 1)
            throw std::runtime_error("the random number generator failed");
        filled += chunk;
    }
    return out;
}

namespace {

// Reads exactly 16 bytes from `random`; the caller must supply that many.
std::string uuidText(const std::uint8_t* random) {
    std::array<std::uint8_t, 16> bytes{};
    std::copy(random, random + bytes.size(), bytes.begin());
    // Only the high bits of these two bytes are fixed: 0xFF becomes 0x4F here and 0xBF on the next
    // line. The other 122 bits stay random.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(kUuidLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and
        // 23, where isUuidText expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

// The temporary vector lives until the full expression ends, so the pointer stays valid throughout
// the call.
std::string makeUuid() { return uuidText(randomBytes(16).data()); }

std::vector<std::string> makeUuids(std::size_t count) {
    // One system call for all of them: a library's start gives each of tens
    // of thousands of rows a fresh revision.
    const std::vector<std::uint8_t> random = randomBytes(16 * count);
    std::vector<std::string> uuids;
    uuids.reserve(count);
    // Each UUID takes its own 16-byte slice, so no random byte is used twice.
    for (std::size_t i = 0; i < count; ++i) uuids.push_back(uuidText(random.data() + 16 * i));
    return uuids;
}

bool isUuidText(std::string_view text) {
    if (text.size() != kUuidLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Only the shape is checked: the version and variant digits may be any hexadecimal digit.
        if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

}  // namespace tavro
