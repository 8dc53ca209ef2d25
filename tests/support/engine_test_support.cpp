/*
 * Assembles an engine from whatever parts a test supplies and fills most gaps with substitutes, so
 * a test names only what it cares about. Around that it records progress under a lock, moves whole
 * files as bytes, and encrypts data for tests that need AES-128 input.
 */
#include "tests/support/engine_test_support.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/extract/page_extractor_substitutes.h"
#include "core/media/recording_remuxer.h"

namespace tavro::testkit {

Engine makeTestEngine(const std::filesystem::path& scratchRoot, EngineParts parts) {
    EngineServices services;
    services.client = parts.client ? parts.client : std::make_shared<MemoryHTTPClient>();
    services.remuxer = parts.remuxer ? parts.remuxer : std::make_shared<RecordingRemuxer>();
    services.scratchRoot = scratchRoot;
    services.sleeper = parts.sleeper ? parts.sleeper : std::make_shared<NoSleeper>();
    services.pageExtractor = parts.pageExtractor ? parts.pageExtractor : std::make_shared<MissingPageExtractor>();
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    services.scheduler = parts.scheduler;
    // Assigned only when given, so the default that EngineServices sets for itself otherwise
    // stays.
    if (parts.destinationDetector) services.destinationDetector = std::move(*parts.destinationDetector);
    services.diagnostics = std::move(parts.diagnostics);
    services.thumbnailTimeout = parts.thumbnailTimeout;
    return Engine(std::move(services));
}

ProgressCallback ProgressLog::callback() {
    // The callback holds a plain pointer to this log, so the log must outlive every holder of the
    // callback. The lock allows updates to arrive from another thread.
    return [this](const ProgressUpdate& update) {
        std::lock_guard lock(mutex_);
        updates_.push_back(update);
    };
}

std::vector<ProgressUpdate> ProgressLog::updates() const {
    // The copy is made under the lock, so the caller gets a stable snapshot while updates
    // continue.
    std::lock_guard lock(mutex_);
    return updates_;
}

// Bytes and finished segments are checked separately, and equal neighbours pass: byte counts 10,
// 10, 30 are fine, 10, 30, 20 are not. A log with fewer than two updates counts as monotonic.
bool ProgressLog::isMonotonic() const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 1; i < updates_.size(); ++i) {
        if (updates_[i].bytes < updates_[i - 1].bytes) return false;
        if (updates_[i].segmentsDone < updates_[i - 1].segmentsDone) return false;
    }
    return true;
}

std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    // A bare file name has no parent, and there is then no folder to create.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// CBC mode with OpenSSL's default PKCS#7 padding. `key` and `iv` must hold 16 bytes each, because
// the cipher reads that many without being told their lengths.
std::string encryptAes128(const std::string& plain, const std::string& key, const std::string& iv) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, k, v) != 1) throw std::runtime_error("aes");
    // Padding adds 1 to 16 bytes, so one extra block is always enough room. For 20 bytes the
    // buffer has 36: the update writes 16, the final call 16 more, and the result is cut to 32.
    std::string out(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last);
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace tavro::testkit
