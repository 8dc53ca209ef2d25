#pragma once
// The SHA-256 of a file computed while the file is being written front to
// back: a thread of its own reads each block back soon after it is written
// (from the page cache, while it is still there) and feeds the hash, so the
// digest is ready about when the last byte lands, instead of costing a second
// read of the whole file afterwards. The writer says where each answer's
// bytes start and how far they have come; bytes the writer keeps from before
// (a resumed body) are read too.
//
// A writer that starts again below what was already hashed (a fresh answer
// from the first byte, a cut) makes the hash start over from the first byte.
// Whatever cannot be followed (the file replaced by another, a read that
// fails or comes up short) gives no digest rather than a wrong one; the
// caller then reads the file itself when it needs the digest.
//
// Memory: one read block, whatever the file's size.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/model/file_digest.h"

namespace tavro {

namespace GrowingFileDigestLimits {
// Bytes read back at a time. Reading waits until this much is new, except
// for the last block. Small enough that a file of a few hundred kilobytes is
// hashed while it arrives, not all after its last byte.
inline constexpr std::int64_t readBlockBytes = 128 * 1024;
}  // namespace GrowingFileDigestLimits

class GrowingFileDigest {
public:
    GrowingFileDigest();
    // Stops the reading thread and waits for it.
    ~GrowingFileDigest();
    GrowingFileDigest(const GrowingFileDigest&) = delete;
    GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

    // A new body is about to be written into `file` from byte `from` on;
    // the bytes before `from` are final. Called before the body's first
    // byte is written.
    void restart(const std::filesystem::path& file, std::int64_t from);
    // Every byte before `end` is written.
    void written(std::int64_t end);
    // The digest of the file now at `file`, with its attributes, once every
    // byte of it is read: absent when the file followed is not that file
    // any more, the file has changed size, or a read failed. Called once the
    // writer is done; waits for the reading to catch up.
    std::optional<FileDigest> finish(const std::filesystem::path& file);

private:
    void run(std::stop_token token);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable caughtUp_;
    // Guarded by mutex_.
    std::filesystem::path path_;
    std::int64_t available_ = 0;
    std::int64_t hashed_ = 0;
    std::int64_t reading_ = 0;
    bool startOver_ = true;
    bool opened_ = false;
    // The file could not be opened under path_ before it was written whole:
    // nothing is read until a new name comes.
    bool nameAwaited_ = false;
    bool failed_ = false;
    std::optional<std::int64_t> target_;
    // Set by the reading thread once `target_` is reached (or cannot be).
    bool settled_ = false;
    std::optional<std::string> sha256_;
    std::uint64_t readDevice_ = 0;
    std::uint64_t readInode_ = 0;

    std::jthread thread_;
};

}  // namespace tavro
