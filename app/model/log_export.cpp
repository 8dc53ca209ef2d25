/*
 * Builds the zip of the diagnostics log and puts it in place in one step. run() writes the two
 * notes, collects and sorts the day file names, then streams each file through libarchive, whose
 * output reaches the staged file through writeToSink(). Only after the archive is closed, flushed
 * and its descriptor closed is it renamed over the previous one. Trouble reading a day file is
 * returned as false and recorded, while trouble writing the archive throws. Cleanup rests on
 * destructors, so the declaration order in run() matters: archive first, then descriptor, then
 * staging folder.
 */
#include "app/model/log_export.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/diagnostics/diagnostics.h"
#include "core/platform/file_descriptor.h"
#include "core/platform/folder_creation.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t readChunkBytes = 64 * 1024;

// A code of 0 would give a message that reads as success, so it is reported as an I/O error.
std::string errnoText(int code) { return std::generic_category().message(code != 0 ? code : EIO); }

// Reads what is there, retrying interrupted calls; -1 with errno on failure.
ssize_t readSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The private folder the archive is built in, removed with what is left in
// it whichever way the export ends.
class StagingFolder {
public:
    // The folder lies inside the parent so that the later rename stays on one file system. mkdtemp
    // fills in the X characters in place, which is why the path is taken from the pattern after
    // the call.
    explicit StagingFolder(const fs::path& parent) {
        std::string pattern = (parent / ".tavro-logs-XXXXXX").string();
        // mkdtemp creates the folder with mode 0700.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw LogExportError(LogExportError::Case::archive, "Could not create a temporary folder: " +
                                                                    errnoText(errno) + ".");
        path_ = pattern;
    }
    // May run while an exception unwinds, so removal errors are swallowed. After a successful
    // export only the empty folder is left to remove.
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy's destructor would remove the folder while the other object still uses it.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Where libarchive's output goes: the archive file, written through the
// injectable file calls.
struct ArchiveSink {
    const PrivateFileSystem* fileSystem = nullptr;
    int fd = -1;
    // The errno of a failed write, 0 while none has failed; failArchive() prefers it to
    // libarchive's own text.
    int failure = 0;
};

// The libarchive write callback: it returns the full length or -1, so short writes are finished
// here. If 10240 bytes are asked for and 4096 get written, the next call starts at offset 4096
// with 6144 left.
la_ssize_t writeToSink(struct archive* archive, void* client, const void* buffer, size_t length) {
    auto* sink = static_cast<ArchiveSink*>(client);
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t written = 0;
    while (written < length) {
        // Cleared so that a write returning 0 is not reported with the errno of some earlier call.
        errno = 0;
        const ssize_t n = sink->fileSystem->write(sink->fd, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too; otherwise a write that makes no progress would loop forever.
        if (n <= 0) {
            sink->failure = errno != 0 ? errno : EIO;
            archive_set_error(archive, sink->failure, "%s", errnoText(sink->failure).c_str());
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    return static_cast<la_ssize_t>(length);
}

struct ArchiveDeleter {
    // Freeing an archive that is still open also closes it, which can call writeToSink() again.
    // The sink and its descriptor must therefore outlive the archive.
    void operator()(struct archive* archive) const { archive_write_free(archive); }
};
struct EntryDeleter {
    void operator()(struct archive_entry* entry) const { archive_entry_free(entry); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;
using EntryPtr = std::unique_ptr<struct archive_entry, EntryDeleter>;

[[noreturn]] void failArchive(struct archive* archive, const ArchiveSink& sink) {
    std::string detail;
    if (sink.failure != 0)
        detail = errnoText(sink.failure);
    else if (const char* text = archive_error_string(archive))
        detail = text;
    else
        detail = errnoText(EIO);
    throw LogExportError(LogExportError::Case::archive, "Could not write the log archive: " + detail + ".");
}

void writeHeader(struct archive* archive, const ArchiveSink& sink, const std::string& name,
                 std::optional<std::int64_t> size, const struct timespec& modified) {
    EntryPtr entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0600);
    archive_entry_set_mtime(entry.get(), modified.tv_sec, modified.tv_nsec);
    // A day file may grow while it is read; its length is written after its
    // data.
    if (size) archive_entry_set_size(entry.get(), *size);
    // Anything but ARCHIVE_OK ends the export, warnings included.
    if (archive_write_header(archive, entry.get()) != ARCHIVE_OK) failArchive(archive, sink);
}

void writeData(struct archive* archive, const ArchiveSink& sink, const char* bytes, std::size_t size) {
    if (size == 0) return;
    // A count below the requested size is treated like an error, so no entry is silently
    // shortened.
    if (archive_write_data(archive, bytes, size) != static_cast<la_ssize_t>(size)) failArchive(archive, sink);
}

void finishEntry(struct archive* archive, const ArchiveSink& sink) {
    if (archive_write_finish_entry(archive) != ARCHIVE_OK) failArchive(archive, sink);
}

// Adds one day file; false when it could not be read (in full).
bool addDayFile(struct archive* archive, const ArchiveSink& sink, const fs::path& file, const std::string& name,
                const std::stop_token& stop) {
    // Never through a link, never a device or a pipe that would block.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A symbolic link with a day file's name ends up here, because O_NOFOLLOW makes the open fail.
    if (fd.get() < 0) return false;
    struct stat info {};
    // Checks the opened descriptor and not the path, so the file examined is the one that is read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

    // The first chunk is read before the entry is begun, so a file that
    // cannot be read at all leaves no trace in the archive.
    std::vector<char> buffer(readChunkBytes);
    ssize_t got = readSome(fd.get(), buffer.data(), buffer.size());
    if (got < 0) return false;
    writeHeader(archive, sink, name, std::nullopt, info.st_mtim);
    // With full reads, a file of 150000 bytes takes chunks of 65536, 65536 and 18928, then a read
    // of 0 ends the loop. An empty file skips the loop and becomes an empty entry.
    while (got > 0) {
        throwIfCancelled(stop);
        writeData(archive, sink, buffer.data(), static_cast<std::size_t>(got));
        got = readSome(fd.get(), buffer.data(), buffer.size());
    }
    // Also done after a read error partway through: the entry is closed with the data so far,
    // which keeps the archive well formed, and the false result marks the file as incomplete.
    finishEntry(archive, sink);
    return got == 0;
}

void addNote(struct archive* archive, const ArchiveSink& sink, const std::string& name, std::string_view bytes,
             const struct timespec& now) {
    // The whole note is in memory, so its size is known and can go into the header.
    writeHeader(archive, sink, name, static_cast<std::int64_t>(bytes.size()), now);
    writeData(archive, sink, bytes.data(), bytes.size());
    finishEntry(archive, sink);
}

void writeNote(std::string_view bytes, const fs::path& target, const PrivateFileSystem& fileSystem) {
    try {
        writePrivateSnapshot(bytes, target, fileSystem);
    } catch (const PrivateSnapshotError& error) {
        // Names the note that failed, since both notes share one error case.
        throw LogExportError(LogExportError::Case::notes, target.filename().string() + ": " + error.userMessage());
    }
}

}  // namespace

LogExportError::LogExportError(Case kind, std::string detail) : kind_(kind), message_(std::move(detail)) {}

std::string LogExportError::code() const { return kind_ == Case::notes ? "notes" : "archive"; }

LogExportResult LogExport::run(const fs::path& logs, std::string_view version, std::string_view systemVersion,
                               std::stop_token stop, const PrivateFileSystem& fileSystem) {
    // The log folder holds links, titles and paths: owner-only, as the log
    // writer makes it, should it have gone meanwhile.
    ensurePrivateFolder(logs);
    // Built once and used for both the file in the folder and the archive entry, so the two hold
    // the same bytes.
    const std::string meta = std::string(version) + "\n" + std::string(systemVersion) + "\n";
    writeNote(meta, logs / LogExportNames::meta, fileSystem);
    writeNote(version, logs / LogExportNames::version, fileSystem);

    std::vector<std::string> names;
    {
        std::error_code error;
        fs::directory_iterator it(logs, error);
        // The error_code overloads keep a listing failure from throwing; the loop ends and the
        // names gathered so far are used.
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::string name = it->path().filename().string();
            if (Diagnostics::isDayFileName(name)) names.push_back(std::move(name));
        }
    }
    // Directory order is unspecified. The zero-padded year, month and day in the names make text
    // order the same as date order.
    std::sort(names.begin(), names.end());

    // Declared before the sink's closer, so it is destroyed after it: the descriptor is closed
    // before the folder is removed.
    StagingFolder staging(logs);
    const fs::path staged = staging.path() / LogExportNames::archive;
    ArchiveSink sink;
    sink.fileSystem = &fileSystem;
    sink.fd = fileSystem.openExclusive(staged.c_str(), 0600);
    if (sink.fd < 0)
        throw LogExportError(LogExportError::Case::archive,
                             "Could not create the log archive: " + errnoText(errno) + ".");
    // Closed here unless the finished archive closes it itself below.
    struct SinkCloser {
        ArchiveSink& sink;
        ~SinkCloser() {
            if (sink.fd >= 0) sink.fileSystem->close(sink.fd);
        }
    } closer{sink};

    LogExportResult result;
    {
        // Lives in an inner scope so that it is freed before the descriptor is flushed and closed
        // below.
        ArchivePtr archive(archive_write_new());
        if (!archive) throw LogExportError(LogExportError::Case::archive, "Could not write the log archive.");
        archive_write_set_format_zip(archive.get());
        // No padding after the last record: a zip ends where its directory
        // ends.
        archive_write_set_bytes_in_last_block(archive.get(), 1);
        // No close or free callback is given, so libarchive leaves the descriptor to this
        // function.
        if (archive_write_open2(archive.get(), &sink, nullptr, writeToSink, nullptr, nullptr) != ARCHIVE_OK)
            failArchive(archive.get(), sink);

        for (const auto& name : names) {
            throwIfCancelled(stop);
            // A false result includes a file cut short by a read error, whose partial entry stays
            // in the archive.
            if (addDayFile(archive.get(), sink, logs / name, name, stop))
                result.included.push_back(name);
            else
                result.unreadable.push_back(name);
        }
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        addNote(archive.get(), sink, std::string(LogExportNames::meta), meta, now);
        addNote(archive.get(), sink, std::string(LogExportNames::version), version, now);
        // Closing writes the zip's directory through the sink, so it can still fail. It is called
        // explicitly because the deleter discards the result.
        if (archive_write_close(archive.get()) != ARCHIVE_OK) failArchive(archive.get(), sink);
    }
    // The last look at the stop request; a later one no longer prevents the new archive from being
    // put in place.
    throwIfCancelled(stop);

    const auto failStep = [](std::string step) {
        throw LogExportError(LogExportError::Case::archive, step + ": " + errnoText(errno) + ".");
    };
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached storage.
    if (fileSystem.fsync(sink.fd) != 0) failStep("Could not flush the log archive to storage");
    // The sink gives up the descriptor before the close is tried, so the closer does not close the
    // same number again if this close fails.
    const int fd = std::exchange(sink.fd, -1);
    if (fileSystem.close(fd) != 0) failStep("Could not close the log archive");
    // The previous archive is replaced only by a complete one.
    result.archive = logs / LogExportNames::archive;
    if (fileSystem.rename(staged.c_str(), result.archive.c_str()) != 0)
        failStep("Could not replace " + std::string(LogExportNames::archive));
    // Asks for the rename itself to reach storage. The result is not checked, as the new archive
    // is already in place.
    fileSystem.fsyncDirectory(logs.c_str());
    return result;
}

}  // namespace tavro
