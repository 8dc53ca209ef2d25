/*
 * Streams an archive from a descriptor into an existing folder, one entry at a time, and stops
 * with a typed error at the first thing it refuses. For an entry, the name is normalised, its kind
 * decided, its parents and any earlier entry of that name looked up, and only then is it handed to
 * libarchive's disk writer. The record of names already unpacked links the entries: hard links,
 * parent folders and repeats are judged against it, so archive order matters. Symbolic links are
 * first judged by their text and, once the writer is closed, by where they really lead.
 */
#include "core/update/update_archive_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {

using Error = UpdateArchiveError;

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

enum class Kind { file, folder, link };

// libarchive may have no message for a failure, and building a std::string from null is undefined.
std::string errorText(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// A descriptor of its own on the archive, so reading moves no offset the
// caller shares.
FileDescriptor reopen(int fd) {
    // Opening the /proc entry gives a new open file description that starts at offset 0, where a
    // duplicate would share its offset.
    FileDescriptor own(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    if (own.get() >= 0) return own;
    own = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (own.get() < 0 || ::lseek(own.get(), 0, SEEK_SET) != 0) {
        throw Error(Error::Case::unreadable, "cannot open the archive for reading");
    }
    return own;
}

// An empty result means the path could not be resolved, for instance because it is missing or a
// link in it dangles.
std::string realPath(const std::filesystem::path& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return {};
    return buffer;
}

// The slash test keeps siblings out: with root "/x/app", "/x/app/bin" is inside but "/x/apple" is
// not. Both paths must be resolved already, since only text is compared.
bool isInside(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace

// The message is built from `detail_`, not from the moved-from parameter. This relies on `detail_`
// being declared before `message_`.
Error::UpdateArchiveError(Case kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), message_("The update archive cannot be unpacked: " + detail_) {}

std::string UpdateArchiveError::code() const {
    switch (kind_) {
        case Case::unreadable: return "unreadable";
        case Case::unsafeEntry: return "unsafeEntry";
        case Case::tooManyEntries: return "tooManyEntries";
        case Case::tooLarge: return "tooLarge";
        case Case::writeFailed: return "writeFailed";
    }
    return "unreadable";
}

// Names such as "." or "./" give a present but empty string, meaning the folder itself; absent
// means refused. Only a whole ".." component is refused, so "a..b" passes.
std::optional<std::string> normalizedArchivePath(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::string out;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out.append(part);
        }
        // Without this break, npos + 1 would wrap to 0, remove nothing and loop forever.
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return out;
}

bool isContainedLinkTarget(std::string_view linkPath, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Depth of the folder that holds the link, below the top.
    long depth = 0;
    // Counting slashes gives the depth only because `linkPath` is normalised: "a/b/l" starts at 2.
    // The target "../../c" then goes 1, 0, 1 and passes, while "../../../c" reaches -1 and fails.
    for (const char c : linkPath) depth += c == '/';
    while (!target.empty()) {
        const auto slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return true;
}

void extractUpdateArchive(int archiveFd, const std::filesystem::path& destination, std::stop_token token,
                          const UpdateArchiveLimitsConfig& limits) {
    // The root is resolved up front because the final link check compares it as text with resolved
    // paths.
    const std::string root = realPath(destination);
    if (root.empty()) throw Error(Error::Case::writeFailed, "the unpack folder is missing");
    FileDescriptor input = reopen(archiveFd);

    // Declared after `input`, so the reader is freed before the descriptor it reads from is
    // closed, also when an exception leaves the function.
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer) throw std::bad_alloc();
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    // The secure flags refuse ".." and writing through a link on disk; the
    // absolute-path flag cannot be used because every name is made absolute
    // under our folder, so that check is ours. Nothing that exists is
    // replaced, and the owner is never restored.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM);
    if (archive_read_open_fd(reader.get(), input.get(), 65536) != ARCHIVE_OK) {
        throw Error(Error::Case::unreadable, errorText(reader.get()));
    }

    // Maps normalised names to what was unpacked there. Parent folders that are only implied by a
    // longer name are not recorded.
    std::map<std::string, Kind> seen;
    std::vector<std::string> links;
    std::int64_t entries = 0;
    std::int64_t total = 0;
    for (;;) {
        throwIfCancelled(token);
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Warnings from libarchive are refused here as well, not only fatal errors.
        if (status != ARCHIVE_OK) throw Error(Error::Case::unreadable, errorText(reader.get()));
        if (++entries > limits.maximumEntries) throw Error(Error::Case::tooManyEntries, "too many entries");

        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        const auto relative = normalizedArchivePath(name);
        if (!relative) throw Error(Error::Case::unsafeEntry, "'" + name + "' is absolute or climbs out");
        const mode_t mode = archive_entry_mode(entry);
        if (mode & (S_ISUID | S_ISGID)) throw Error(Error::Case::unsafeEntry, "'" + name + "' sets user or group");

        const unsigned type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        Kind kind = Kind::file;
        // Tested before the type, so an entry with a hard link target never passes as a plain
        // file. The target is normalised to match the keys of `seen`, then made absolute like the
        // entry's own name.
        if (hardlink) {
            const auto target = normalizedArchivePath(hardlink);
            const auto found = target ? seen.find(*target) : seen.end();
            if (found == seen.end() || found->second != Kind::file) {
                throw Error(Error::Case::unsafeEntry,
                            "'" + name + "' is a hard link to '" + hardlink + "', not to a file unpacked before");
            }
            archive_entry_copy_hardlink(entry, (root + "/" + *target).c_str());
        } else if (type == AE_IFREG) {
            // ARCHIVE_EXTRACT_PERM makes the writer apply this mode in full, regardless of the
            // process's umask.
            archive_entry_set_perm(entry, (mode & 0111) ? 0755 : 0644);
        } else if (type == AE_IFDIR) {
            kind = Kind::folder;
            archive_entry_set_perm(entry, 0755);
        } else if (type == AE_IFLNK) {
            kind = Kind::link;
            const char* target = archive_entry_symlink(entry);
            if (!target || !isContainedLinkTarget(*relative, target)) {
                throw Error(Error::Case::unsafeEntry, "'" + name + "' links outside the folder");
            }
        } else {
            throw Error(Error::Case::unsafeEntry, "'" + name + "' is not a file, folder or link");
        }

        if (relative->empty()) {
            if (kind != Kind::folder) throw Error(Error::Case::unsafeEntry, "an entry names the folder itself");
            continue;
        }
        // Nothing may be unpacked below a link or a file of the archive.
        for (auto slash = relative->find('/'); slash != std::string::npos; slash = relative->find('/', slash + 1)) {
            // For "a/b/c" this looks up "a", then "a/b". A parent without an entry of its own
            // passes, and the writer creates it.
            const auto parent = seen.find(relative->substr(0, slash));
            if (parent != seen.end() && parent->second != Kind::folder) {
                throw Error(Error::Case::unsafeEntry, "'" + name + "' lies below a link or a file");
            }
        }
        if (const auto before = seen.find(*relative); before != seen.end()) {
            if (before->second == Kind::folder && kind == Kind::folder) continue;
            throw Error(Error::Case::unsafeEntry, "'" + name + "' appears twice");
        }
        // Refuses a declared size before anything is written. `total` never exceeds the limit, so
        // subtracting cannot go negative, whereas adding the declared size to `total` could
        // overflow.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limits.maximumTotalBytes - total) {
            throw Error(Error::Case::tooLarge, "the unpacked files are too large");
        }

        archive_entry_copy_pathname(entry, (root + "/" + *relative).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            throw Error(Error::Case::writeFailed, "'" + name + "': " + errorText(writer.get()));
        }
        if (kind == Kind::file) {
            for (;;) {
                const void* block = nullptr;
                std::size_t size = 0;
                la_int64_t offset = 0;
                // Blocks carry their offset because a sparse file may leave gaps between them.
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read != ARCHIVE_OK) throw Error(Error::Case::unreadable, errorText(reader.get()));
                // Counts the bytes really delivered, so an entry whose size is missing or
                // understated still stops at the limit.
                if (static_cast<std::int64_t>(size) > limits.maximumTotalBytes - total) {
                    throw Error(Error::Case::tooLarge, "the unpacked files are too large");
                }
                total += static_cast<std::int64_t>(size);
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    throw Error(Error::Case::writeFailed, "'" + name + "': " + errorText(writer.get()));
                }
                throwIfCancelled(token);
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            throw Error(Error::Case::writeFailed, "'" + name + "': " + errorText(writer.get()));
        }
        // Recorded only once finished, so a later hard link finds a complete file. Hard links are
        // recorded as files and can be linked to in turn.
        seen.emplace(*relative, kind);
        if (kind == Kind::link) links.push_back(*relative);
    }
    // Closing applies folder attributes the writer had put off. It is called explicitly because
    // the deleter would drop a failure.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) throw Error(Error::Case::writeFailed, errorText(writer.get()));

    // A link may stay inside by its own text and still leave through
    // another link; only the resolved path tells.
    for (const auto& link : links) {
        // Waits until the end because a link may precede its target. Take "d/l" to ".." and "m" to
        // "d/l/..": both pass by text, but "d/l" is the root, so "m" resolves to the root's parent
        // and is refused.
        const std::string resolved = realPath(root + "/" + link);
        if (resolved.empty() || !isInside(resolved, root)) {
            throw Error(Error::Case::unsafeEntry, "'" + link + "' resolves outside the folder or to nothing");
        }
    }
}

}  // namespace tavro
