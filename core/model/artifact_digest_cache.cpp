#include "core/model/artifact_digest_cache.h"

#include "core/model/media_archive.h"

namespace tavro {
namespace {

// What says the content may have changed. The link count and the access
// time change without the content.
bool sameIdentity(const FileAttributes& a, const FileAttributes& b) {
    return a.type == b.type && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified && a.created == b.created;
}

}  // namespace

std::string ArtifactDigestCache::digest(const std::filesystem::path& path, const FileAttributes& attributes) {
    const std::string key = path.string();
    // Without an identity to compare, nothing is remembered.
    const bool identified = attributes.device && attributes.inode && attributes.size && attributes.modified;
    if (identified) {
        std::lock_guard guard(mutex_);
        if (const auto found = entries_.find(key);
            found != entries_.end() && sameIdentity(found->second.attributes, attributes)) {
            return found->second.sha256;
        }
    }
    // Hashed without the lock: a large file takes long.
    std::string sha256 = MediaArchive::digest(path);
    std::lock_guard guard(mutex_);
    ++computed_;
    if (identified) {
        if (entries_.size() >= maxEntries && !entries_.contains(key)) entries_.clear();
        entries_[key] = Entry{attributes, sha256};
    }
    return sha256;
}

void ArtifactDigestCache::remember(const std::filesystem::path& path, const FileDigest& digest) {
    const FileAttributes& attributes = digest.attributes;
    if (!(attributes.device && attributes.inode && attributes.size && attributes.modified)) return;
    const std::string key = path.string();
    std::lock_guard guard(mutex_);
    if (entries_.size() >= maxEntries && !entries_.contains(key)) entries_.clear();
    entries_[key] = Entry{attributes, digest.sha256};
}

std::size_t ArtifactDigestCache::computedCount() const {
    std::lock_guard guard(mutex_);
    return computed_;
}

}  // namespace tavro
