#pragma once
// Digests of archived files, remembered with the file's identity (device,
// inode, size, modification and birth time): a file that still has the
// identity it had when it was hashed is not read again. Subscription checks
// test every feed item against the archive at every poll; without this an
// archived item would be hashed in full each time.
//
// Safe to share between threads. Holds at most `maxEntries` files; past that
// it starts afresh rather than grow.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/model/file_digest.h"
#include "core/platform/file_attributes.h"

namespace tavro {

class ArtifactDigestCache {
public:
    static constexpr std::size_t maxEntries = 4096;

    // The SHA-256 of the file at `path`, whose attributes the caller has
    // just read: the remembered one when the identity is unchanged, else
    // computed (MediaArchive::digest, which throws std::system_error) and
    // remembered.
    std::string digest(const std::filesystem::path& path, const FileAttributes& attributes);

    // Takes a digest someone computed while the file was written, under
    // `path`: it is used for as long as the file there keeps the attributes
    // the digest was read with.
    void remember(const std::filesystem::path& path, const FileDigest& digest);

    // How many files were read in full so far.
    std::size_t computedCount() const;

private:
    struct Entry {
        FileAttributes attributes;
        std::string sha256;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::size_t computed_ = 0;
};

}  // namespace tavro
