/*
 * Keeps one growing file in step with three accounts of it: the extents in memory, the end offset
 * they add up to, and the journal on disk. The constructor rebuilds the first two from the journal
 * and the file's length; from then on append takes the pieces strictly in order, starting at
 * held(). Bytes reach the file before the journal hears of them, so a stop in between costs one
 * piece fetched again. copyOut reads through a descriptor of its own and leaves alone the write
 * position append depends on.
 */
#include "core/engine/track_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tavro {

namespace fs = std::filesystem;

namespace {

// The default argument reads errno at the call, before the message strings are built. A caller
// that makes other system calls first has to save errno and pass it in.
[[noreturn]] void fail(const char* what, const fs::path& path, int error = errno) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

TrackSpool::TrackSpool(fs::path folder, PlannedSegmentRefs pieces)
    : file_(folder / (TrackSpoolLimits::fileStem +
                      (pieces.empty() ? std::string() : fs::path(pieces.front().get().outputName).extension().string()))),
      pieces_(std::move(pieces)) {
    fs::create_directories(folder);
    journal_ = std::make_unique<SegmentJournal>(folder);
    // Opened without O_TRUNC, since the bytes already there are what a rerun takes over.
    // O_NOFOLLOW makes the open fail when the name is a symbolic link.
    out_ = FileDescriptor(::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out_.get() < 0) fail("opening", file_);
    struct stat info {};
    if (::fstat(out_.get(), &info) != 0) fail("reading the size of", file_);
    if (!S_ISREG(info.st_mode)) fail("opening", file_, EINVAL);
    const auto length = static_cast<std::int64_t>(info.st_size);

    // The run of recorded pieces from the start that the file holds whole.
    extents_.reserve(pieces_.size());
    for (const PlannedSegment& piece : pieces_) {
        const std::optional<std::int64_t> bytes = journal_->recordedBytes(piece);
        // With records of 100, 200 and 300 bytes and a file of 350, the first two fit and end_
        // reaches 300; the third wants 300 where 50 are left, so the run ends and the file is cut
        // to 300. A piece without a record ends it too, because the offset of whatever follows
        // would be unknown. Subtracting from length avoids a sum that a huge record could
        // overflow.
        if (!bytes || *bytes > length - end_) break;
        extents_.push_back({end_, *bytes});
        end_ += *bytes;
    }
    if (length != end_ && ::ftruncate(out_.get(), static_cast<off_t>(end_)) != 0) fail("cutting back", file_);
    // Opening left the write position at 0 and cutting does not move it. Without this seek the
    // next append would overwrite the first piece.
    if (::lseek(out_.get(), static_cast<off_t>(end_), SEEK_SET) < 0) fail("seeking in", file_);
    journal_->keepOnly(PlannedSegmentRefs(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(held())));
}

void TrackSpool::append(std::span<const char> bytes) {
    if (held() >= pieces_.size()) throw std::logic_error("every piece of the track is in its spool");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(out_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because the two calls that undo the partial write may change errno.
            const int error = errno;
            // What went in of the piece goes again, so the next append
            // starts where this piece should have.
            (void)::ftruncate(out_.get(), static_cast<off_t>(end_));
            (void)::lseek(out_.get(), static_cast<off_t>(end_), SEEK_SET);
            fail("writing", file_, error);
        }
        done += static_cast<std::size_t>(n);
    }
    const auto size = static_cast<std::int64_t>(bytes.size());
    // From here held() counts this piece, which is why its journal record below is looked up at
    // held() - 1.
    extents_.push_back({end_, size});
    end_ += size;
    // An empty piece has no record (the journal takes sizes from 1 up): a
    // rerun takes over the pieces before it only.
    journal_->record(pieces_[held() - 1], size);
}

void TrackSpool::copyOut(std::size_t position, const fs::path& path) const {
    const Extent& piece = extent(position);
    const FileDescriptor in(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail("opening", file_);
    ::unlink(path.c_str());
    // The old name was just removed, so O_EXCL guarantees a new file: nothing is written through a
    // link or into a file that stood at this path.
    const FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) fail("creating", path);
    auto from = static_cast<off_t>(piece.offset);
    std::int64_t left = piece.size;
    while (left > 0) {
        // The kernel advances both `from` and the output's own position, so the loop below can
        // carry on from wherever this one stops.
        const ssize_t n = ::copy_file_range(in.get(), &from, out.get(), nullptr, static_cast<std::size_t>(left), 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean that this kernel or pair of filesystems cannot copy this way, not that
        // the data is bad; what is left goes through the buffer.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        if (n < 0) fail("copying into", path);
        if (n == 0) fail("reading", file_, EIO);
        left -= n;
    }
    char buffer[65536];
    while (left > 0) {
        // Capped by what is left, so the next piece's bytes are never read: 100000 bytes go as
        // 65536 and then 34464.
        const ssize_t n = ::pread(in.get(), buffer, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof buffer)), from);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("reading", file_);
        if (n == 0) fail("reading", file_, EIO);
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail("writing", path);
            done += w;
        }
        from += n;
        left -= n;
    }
}

}  // namespace tavro
