/*
 * Matches planned pieces to files on disk by name, and appends files to a descriptor with as
 * little copying through this process as the kernel allows. byteJoin builds on appendFile, which
 * falls back to appendBytes where the kernel refuses. Descriptor positions carry the progress
 * between these steps, so no offsets are passed around.
 */
#include "core/media/segment_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <system_error>

#include "core/platform/file_descriptor.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro::SegmentJoin {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::vector<fs::path> filesFor(const std::vector<PlannedSegment>& pieces, const std::vector<fs::path>& files) {
    return filesFor(PlannedSegmentRefs(pieces.begin(), pieces.end()), files);
}

std::vector<fs::path> filesFor(const PlannedSegmentRefs& pieces, const std::vector<fs::path>& files) {
    std::map<std::string, fs::path> byName;
    for (const auto& file : files) {
        const bool decrypted = file.extension() == ".dec";
        const std::string key = decrypted ? file.stem().string() : file.filename().string();
        // "seg1.ts.dec" is filed under "seg1.ts". Assignment overwrites an encrypted entry already
        // there, while emplace leaves an existing entry alone; together they make the decrypted
        // copy win in either order.
        if (decrypted) {
            byName[key] = file;
        } else {
            byName.emplace(key, file);
        }
    }
    std::vector<fs::path> found;
    found.reserve(pieces.size());
    for (const PlannedSegment& piece : pieces) {
        const auto it = byName.find(piece.outputName);
        if (it == byName.end()) {
            throw EngineError::remux("A downloaded piece is missing: " + piece.outputName);
        }
        found.push_back(it->second);
    }
    return found;
}

// write may take fewer bytes than offered, so the loop resumes behind the last byte accepted. An
// interrupted call is repeated, and an empty span writes nothing.
void appendBytes(int out, const fs::path& destination, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(out, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("could not write the joined file", destination, errno);
        }
        written += static_cast<std::size_t>(n);
    }
}

void appendFile(int out, const fs::path& destination, const fs::path& source) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail("could not open a downloaded piece", source, errno);
    struct stat target {};
    // If fstat fails, the target is treated as a file.
    const bool pipe = ::fstat(out, &target) == 0 && S_ISFIFO(target.st_mode);
    // The kernel moves the bytes without passing them through this process:
    // into a file by copying them, into a pipe by lending it the cached
    // pages. Where it cannot, reads and writes take over from where it
    // stopped.
    bool copied = false;
    while (!copied) {
        // Null offsets make the kernel advance the descriptors' own positions. That is why the
        // read loop below can continue at the right byte after a partial copy, without a count.
        const ssize_t count = pipe ? ::splice(in.get(), nullptr, out, nullptr, readChunkBytes, SPLICE_F_MOVE)
                                   : ::copy_file_range(in.get(), nullptr, out, nullptr, readChunkBytes, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            // These codes mean that this kernel or file system cannot do the copy this way, so the
            // slower path takes over. Other errors would be real failures and are thrown.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
            fail(pipe && errno == EPIPE ? "could not hand a downloaded piece on" : "could not join a downloaded piece",
                 source, errno);
        }
        // Zero marks the end of the source, so the fallback loop is then skipped.
        copied = count == 0;
    }
    std::vector<std::uint8_t> buffer;
    // The buffer is allocated only when the fallback is needed.
    if (!copied) buffer.resize(readChunkBytes);
    while (!copied) {
        const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            fail("could not read a downloaded piece", source, errno);
        }
        if (count == 0) copied = true;
        appendBytes(out, destination, std::span(buffer.data(), static_cast<std::size_t>(count)));
    }
}

// The destination must not be among the sources, as opening it empties it. A joined source is
// deleted before the next is begun, so after a cancellation or an error the earlier pieces exist
// only inside the partial destination, and the same list cannot simply be joined again.
fs::path byteJoin(const std::vector<fs::path>& sources, const fs::path& destination, std::stop_token token) {
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
    FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) fail("could not create the joined file", destination, errno);

    for (const auto& source : sources) {
        throwIfCancelled(token);
        appendFile(out.get(), destination, source);
        ::unlink(source.c_str());
    }
    return destination;
}

}  // namespace tavro::SegmentJoin
