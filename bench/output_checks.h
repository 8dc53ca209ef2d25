#pragma once
// How the races make what they serve and check what each side wrote: a
// file's SHA-256, and the packets of every stream of a media file as
// ffmpeg's framemd5 lists them.
// A run whose output fails its check ends the benchmark with an error: a
// figure from a wrong output is no figure.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "bench/process_race.h"

namespace tavro::bench {

// Writes `size` bytes that differ from position to position, so a byte in
// the wrong place changes the digest.
inline void writePatternFile(const fs::path& path, std::int64_t size, std::uint32_t seed) {
    std::ofstream file(path, std::ios::binary);
    std::vector<std::uint32_t> block(1 << 16);
    for (std::int64_t written = 0; written < size;) {
        for (auto& word : block) word = (seed = seed * 1664525u + 1013904223u);
        const auto bytes = std::min<std::int64_t>(static_cast<std::int64_t>(block.size() * 4), size - written);
        file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
        written += bytes;
    }
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// SHA-256 over bytes given in pieces, in lower-case hexadecimal.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
    void update(const void* bytes, std::size_t size) { EVP_DigestUpdate(context_.get(), bytes, size); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        std::string text;
        char two[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(two, sizeof two, "%02x", digest[i]);
            text += two;
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// The SHA-256 of a file, read in 1 MiB blocks.
inline std::string fileDigest(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("no output at " + path.string());
    Sha256 digest;
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("cannot read " + path.string());
        }
        if (n == 0) break;
        digest.update(block.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return digest.hex();
}

// Per stream, each packet's size and digest in order, from ffmpeg's
// framemd5 of a stream copy: what the streams hold, whatever timestamps a
// join gave them.
using StreamPackets = std::map<std::string, std::vector<std::string>>;

inline StreamPackets streamPackets(const fs::path& media, const fs::path& scratch) {
    const ProcessRun run = runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-i", media.string(), "-map", "0", "-c",
                                        "copy", "-f", "framemd5", "-"},
                                       scratch);
    StreamPackets streams;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, ',');) {
            field.erase(0, field.find_first_not_of(' '));
            fields.push_back(field);
        }
        if (fields.size() == 6) streams[fields[0]].push_back(fields[4] + "," + fields[5]);
    }
    if (streams.empty()) throw std::runtime_error("no packets in " + media.string());
    return streams;
}

}  // namespace tavro::bench
