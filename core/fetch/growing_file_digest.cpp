#include "core/fetch/growing_file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "core/util/crypto.h"

namespace tavro {
namespace {

class ReadFile {
public:
    ReadFile() = default;
    ~ReadFile() { close(); }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool open(const std::filesystem::path& path) {
        close();
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        return fd_ >= 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Exactly `size` bytes at `offset`; false for a failure or an early end.
    bool readExactly(char* buffer, std::int64_t size, std::int64_t offset) const {
        while (size > 0) {
            const ssize_t n = ::pread(fd_, buffer, static_cast<std::size_t>(size), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer += n;
            size -= n;
            offset += n;
        }
        return true;
    }
    bool identity(std::uint64_t& device, std::uint64_t& inode) const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return false;
        device = static_cast<std::uint64_t>(info.st_dev);
        inode = static_cast<std::uint64_t>(info.st_ino);
        return true;
    }

private:
    int fd_ = -1;
};

}  // namespace

GrowingFileDigest::GrowingFileDigest() : thread_([this](std::stop_token token) { run(token); }) {}

GrowingFileDigest::~GrowingFileDigest() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void GrowingFileDigest::restart(const std::filesystem::path& file, std::int64_t from) {
    {
        const std::lock_guard guard(mutex_);
        // Bytes already read past `from` may be written again with other
        // content; so may a file under another name, or one that starts
        // afresh (it may be a new file under the old name).
        if (from <= 0 || file != path_ || from < hashed_ + reading_) {
            startOver_ = true;
            opened_ = false;
        }
        path_ = file;
        nameAwaited_ = false;
        available_ = std::max<std::int64_t>(from, 0);
        target_.reset();
        settled_ = false;
    }
    wake_.notify_one();
}

void GrowingFileDigest::written(std::int64_t end) {
    bool due = false;
    {
        const std::lock_guard guard(mutex_);
        due = end - hashed_ - reading_ >= GrowingFileDigestLimits::readBlockBytes;
        available_ = end;
    }
    if (due) wake_.notify_one();
}

std::optional<FileDigest> GrowingFileDigest::finish(const std::filesystem::path& file) {
    std::error_code error;
    const std::optional<FileAttributes> before = readFileAttributes(file, error);
    if (!before || before->type != FileAttributes::Type::regular || !before->size || !before->device ||
        !before->inode || *before->size > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    const auto size = static_cast<std::int64_t>(*before->size);

    std::unique_lock lock(mutex_);
    // Nothing read yet: the bytes are read where they ended up.
    if (!opened_) path_ = file;
    nameAwaited_ = false;
    target_ = size;
    available_ = size;
    settled_ = false;
    wake_.notify_one();
    caughtUp_.wait(lock, [&] { return settled_; });
    if (!sha256_ || readDevice_ != *before->device || readInode_ != *before->inode) return std::nullopt;
    const std::string sha256 = *sha256_;
    lock.unlock();

    // Still the file that was read, whole, after the reading.
    const std::optional<FileAttributes> after = readFileAttributes(file, error);
    if (!after || *after != *before) return std::nullopt;
    return FileDigest{sha256, *after};
}

void GrowingFileDigest::run(std::stop_token token) {
    std::unique_ptr<Sha256> hash;
    ReadFile file;
    std::unique_ptr<char[]> buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (startOver_) {
            startOver_ = false;
            file.close();
            hash.reset();
            hashed_ = 0;
            failed_ = false;
        }
        const std::int64_t wanted = available_ - hashed_;
        const bool last = target_.has_value();
        if (last && (failed_ || wanted <= 0)) {
            if (!settled_) {
                sha256_.reset();
                if (!failed_ && wanted == 0) {
                    if (!hash) hash = std::make_unique<Sha256>();
                    sha256_ = hash->finishHex();
                    hash.reset();
                    // The next finish() would hash from the start again.
                    startOver_ = true;
                    if (!file.identity(readDevice_, readInode_)) sha256_.reset();
                } else if (!failed_) {
                    // The file is shorter than what was read: it changed.
                    startOver_ = true;
                }
                settled_ = true;
                caughtUp_.notify_all();
            }
        }
        const bool work = !failed_ && !settled_ && !nameAwaited_ && wanted > 0 &&
                          (last || wanted >= GrowingFileDigestLimits::readBlockBytes);
        if (!work) {
            if (!wake_.wait(lock, token, [&] {
                    if (startOver_) return true;
                    const std::int64_t now = available_ - hashed_;
                    if (target_ && !settled_) return true;
                    return !failed_ && !settled_ && !nameAwaited_ && now >= GrowingFileDigestLimits::readBlockBytes;
                })) {
                break;
            }
            continue;
        }

        const std::int64_t size = std::min(wanted, GrowingFileDigestLimits::readBlockBytes);
        const std::int64_t offset = hashed_;
        const std::filesystem::path path = path_;
        const bool open = opened_;
        reading_ = size;
        lock.unlock();

        bool ok = true;
        if (!open || !file.isOpen()) ok = file.open(path);
        if (ok) {
            if (!buffer) buffer.reset(new char[static_cast<std::size_t>(GrowingFileDigestLimits::readBlockBytes)]);
            if (!hash) hash = std::make_unique<Sha256>();
            ok = file.readExactly(buffer.get(), size, offset);
            if (ok) hash->update(buffer.get(), static_cast<std::size_t>(size));
        }

        lock.lock();
        reading_ = 0;
        if (ok) {
            if (!open && !startOver_) opened_ = true;
            hashed_ += size;
        } else if (!open && path_ != path) {
            // Renamed before it was opened: tried again under its new name.
            file.close();
        } else if (!open && !target_) {
            // Not there under that name while the writer is still at work:
            // it may have been moved already (a body written whole and then
            // put in place). It is tried again under the name the next
            // restart() or finish() gives.
            file.close();
            nameAwaited_ = true;
        } else {
            failed_ = true;
        }
        if (token.stop_requested()) break;
    }
    settled_ = true;
    sha256_.reset();
    caughtUp_.notify_all();
}

}  // namespace tavro
