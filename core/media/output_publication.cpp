/*
 * Places a media file and its sidecars in a folder under one shared stem, trying numbered stems
 * until the names are free. Each attempt builds its target names, then either renames the files
 * without replacing anything or copies all of them into held parts and commits those. Both ways
 * announce the whole set through witnessPublication() before taking the first name, and both go
 * from the last file to the first, so the media file appears last. Collision leads to the next
 * number, CrossVolumeRequired to copying, and what an attempt did is recorded so that it can be
 * undone.
 */
#include "core/media/output_publication.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/platform/held_temporary.h"
#include "core/media/publication_witness.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "core/util/text.h"

namespace tavro {

const PublicationSystemCalls& PublicationSystemCalls::system() {
    static const PublicationSystemCalls calls{
        [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
        [](const char* from, const char* to) { return ::link(from, to); },
        [](int fd, const void* bytes, std::size_t count) { return static_cast<long>(::write(fd, bytes, count)); },
    };
    return calls;
}

namespace OutputPublication {

namespace {

namespace fs = std::filesystem;

// A taken name: drives the numbering, never leaves publish().
struct Collision {};
// An exclusive rename is impossible here; the file has to be copied.
struct CrossVolumeRequired {};

// One file to publish. The suffix has no leading dot, and an empty one means the bare stem;
// publish() puts the media file first.
struct Entry {
    fs::path file;
    std::string suffix;
};

// Uses lstat, so a symbolic link whose target is gone still counts as a taken name.
bool pathExistsNoFollow(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Turns an errno into what the user is told, except for EEXIST, which becomes a Collision so that
// publish() can try another number.
[[noreturn]] void throwPosixOutputError(int error) {
    switch (error) {
        case EPERM:
        case EACCES:
        case EROFS:
            throw EngineError::http("Could not write to the download folder. Check its permissions.");
        case EEXIST:
            throw Collision{};
        case ENOSPC:
        case EDQUOT:
            throw EngineError::http("The download folder is full.");
        default:
            throw EngineError::http("Could not save the download output (filesystem error " +
                                    std::to_string(error) + ").");
    }
}

[[noreturn]] void throwReadError(int error) {
    throw EngineError::http("Could not read staged download output (filesystem error " + std::to_string(error) +
                            ").");
}

void moveExclusively(const fs::path& from, const fs::path& to, const PublicationSystemCalls& calls) {
    if (calls.renameNoReplace(from.c_str(), to.c_str()) == 0) return;
    const int error = errno;
    // EINVAL and ENOSYS: a file system (or kernel) without the no-replace flag.
    if (error == EXDEV || error == EINVAL || error == ENOTSUP || error == ENOSYS) throw CrossVolumeRequired{};
    throwPosixOutputError(error);
}

// Copies `from` into the held part file, which is written through a
// descriptor of its own: closing that one reports what a network share
// could not store.
void streamCopyInto(const fs::path& from, const HeldTemporary& part, const std::stop_token& token,
                    const PublicationSystemCalls& calls) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) throwReadError(errno);
    // Opened without O_CREAT or O_TRUNC: the part must already exist and be empty. O_NOFOLLOW
    // refuses a symbolic link in its place.
    FileDescriptor destination(::open(part.path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (destination.get() < 0) throwPosixOutputError(errno);

    std::vector<char> buffer(Limits::copyBufferBytes);
    for (;;) {
        // Looked at once per buffer, so a stop takes effect within one block and not only at the
        // end of a large file.
        throwIfCancelled(token);
        const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            throwReadError(errno);
        }
        if (count == 0) break;
        std::size_t written = 0;
        // A write may take less than it was given: if 100000 of 262144 bytes go out, the next call
        // starts at offset 100000 with 162144 left.
        while (written < static_cast<std::size_t>(count)) {
            const long n = calls.write(destination.get(), buffer.data() + written,
                                       static_cast<std::size_t>(count) - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwPosixOutputError(errno);
            }
            written += static_cast<std::size_t>(n);
        }
    }
    // Some file systems cannot sync a file and answer with these two errors; that is not a failed
    // write, so the copy goes on.
    if (::fsync(destination.get()) != 0 && errno != EINVAL && errno != ENOTSUP) throwPosixOutputError(errno);
    // Ownership is released first, so the destructor cannot close the same descriptor number again
    // when this close reports an error.
    if (::close(destination.release()) != 0) throwPosixOutputError(errno);
}

// A new held part file in `folder`, created as the copy's own file was.
HeldTemporary newPart(const fs::path& folder) {
    try {
        return HeldTemporary::file(folder, "part", "", 0644);
    } catch (const std::system_error& error) {
        // Read as an errno, so a part that cannot be created gives the same messages as a failed
        // write.
        throwPosixOutputError(error.code().value());
    }
}

// Tries three ways to take the name, each without replacing a file: an exclusive rename, a hard
// link, and a placeholder. It moves on only after errors that suggest the way is not supported
// here; a taken name ends in Collision at each stage.
void commitTempPartExclusively(const fs::path& part, const fs::path& target, const PublicationSystemCalls& calls) {
    if (calls.renameNoReplace(part.c_str(), target.c_str()) == 0) return;
    int error = errno;
    if (error == EEXIST) throw Collision{};
    if (error != EINVAL && error != ENOTSUP && error != ENOSYS) throwPosixOutputError(error);

    // link() fails when the target exists, so it claims the name as strictly as the rename would.
    // Dropping the part's name then leaves the file with its final one.
    if (calls.link(part.c_str(), target.c_str()) == 0) {
        ::unlink(part.c_str());
        return;
    }
    error = errno;
    if (error == EEXIST) throw Collision{};
    // EPERM is let through here, unlike after the rename, because link() reports it on file
    // systems without hard links.
    if (error != EPERM && error != EACCES && error != EINVAL && error != ENOTSUP) throwPosixOutputError(error);

    // Neither an exclusive rename nor a link: claim the name with an
    // exclusive create, then rename onto the placeholder just made.
    if (pathExistsNoFollow(target)) throw Collision{};
    // O_EXCL settles a race for the name: if another process created it since the check above,
    // this fails with EEXIST and becomes a Collision.
    const int placeholder = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (placeholder < 0) throwPosixOutputError(errno);
    ::close(placeholder);
    if (::rename(part.c_str(), target.c_str()) != 0) {
        // Saved first because unlink() may change errno. The placeholder is removed so that no
        // empty file keeps the name.
        error = errno;
        ::unlink(target.c_str());
        throwPosixOutputError(error);
    }
}

std::string publishedName(const std::string& stem, const std::string& suffix) {
    return suffix.empty() ? stem : stem + "." + suffix;
}

}  // namespace

std::string graphemePrefixWithinBytes(const std::string& text, std::size_t budget) {
    if (text.size() <= budget) return text;
    // Byte length grows with the character count, so search for the largest
    // count that fits.
    std::size_t low = 0;
    std::size_t high = text::graphemeCount(text);
    while (low < high) {
        // Rounded up so that `middle` is above `low` and each pass narrows the range. Three
        // characters of 2 bytes with a budget of 5: 2 characters (4 bytes) fit, 3 (6 bytes) do
        // not, so the result has 2.
        const std::size_t middle = low + (high - low + 1) / 2;
        if (text::graphemePrefix(text, middle).size() <= budget) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return text::graphemePrefix(text, low);
}

std::string cappedFilenameStem(const std::string& stem, const std::string& sequenceSuffix,
                               std::size_t maxExtensionBytes) {
    const std::size_t used = maxExtensionBytes + sequenceSuffix.size();
    // With ".mp4" and " (2)" 8 bytes are used and 247 are left for the name. The comparison comes
    // first because the unsigned subtraction would wrap around.
    const std::size_t budget = used < Limits::maxNameBytes ? Limits::maxNameBytes - used : 1;
    std::string prefix = graphemePrefixWithinBytes(stem, std::max<std::size_t>(budget, 1));
    // Happens for an empty stem, or when its first character alone is larger than the budget.
    if (prefix.empty()) prefix = "output";
    return prefix + sequenceSuffix;
}

fs::path publish(const fs::path& media, const std::vector<Sidecar>& sidecars, const fs::path& folder,
                 const std::string& filename, DownloadDestination::Collision policy,
                 const std::vector<std::string>& missingSidecars,
                 const std::optional<DestinationStorageKind>& storageKind, std::stop_token token,
                 const PublicationSystemCalls& calls, CopiedOriginals originals) {
    std::vector<Entry> files;
    std::string mediaSuffix = media.extension().string();
    // extension() includes the dot; dropping it gives the same form as the sidecar suffixes.
    if (!mediaSuffix.empty()) mediaSuffix.erase(0, 1);
    files.push_back({media, mediaSuffix});
    for (const auto& sidecar : sidecars) files.push_back({sidecar.file, sidecar.suffix});

    const DestinationStorageKind kind =
        storageKind ? *storageKind : DestinationStorageDetector::system().classify(folder.string());
    // Only a local folder is tried with renames; the others are copied to from the start.
    bool copyMode = !std::holds_alternative<DestinationStorageKind::Local>(kind.value);

    // One length for the whole set, so that every file gets a stem cut at the same place. The
    // added 1 is the dot: "mp4" and "en.srt" give 7.
    std::size_t longestExtension = 0;
    for (const auto& entry : files) {
        if (!entry.suffix.empty()) longestExtension = std::max(longestExtension, entry.suffix.size() + 1);
    }
    for (const auto& suffix : missingSidecars) longestExtension = std::max(longestExtension, suffix.size() + 1);

    throwIfCancelled(token);

    for (int attempt = 1; attempt <= Limits::maxAttempts; ++attempt) {
        const std::string sequence = attempt == 1 ? std::string() : " (" + std::to_string(attempt) + ")";
        // Worked out anew for each number, since a longer " (n)" leaves less room for the name.
        const std::string stem = cappedFilenameStem(filename, sequence, longestExtension);

        std::vector<fs::path> targets;
        for (const auto& entry : files) {
            const fs::path target = folder / publishedName(stem, entry.suffix);
            for (const auto& other : targets) {
                // Another number would not help, as the names would change together. This runs
                // before the attempt touches the disk, so there is nothing to undo.
                if (other.filename() == target.filename()) {
                    throw EngineError::badManifest("Two output files use the same filename.");
                }
            }
            targets.push_back(target);
        }

        std::vector<std::pair<fs::path, fs::path>> moves;
        std::vector<HeldTemporary> parts;
        std::vector<fs::path> committed;
        // Undoes this attempt from its records: lets go of the parts, deletes the names committed
        // from copies, and moves renamed files back, newest first. Deleting committed copies loses
        // nothing, because the originals are removed only after the last commit. Moving back does
        // not replace a file that now lies at the old path.
        const auto rollBack = [&] {
            parts.clear();
            for (const auto& target : committed) ::unlink(target.c_str());
            for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
                calls.renameNoReplace(it->second.c_str(), it->first.c_str());
            }
        };

        try {
            for (const auto& suffix : missingSidecars) {
                // With "srt" missing and an old "Film.srt" in the folder, a new "Film.mp4" would
                // seem to belong with it, so the number goes up.
                if (pathExistsNoFollow(folder / (stem + "." + suffix))) throw Collision{};
            }

            if (!copyMode) {
                try {
                    // Moves within one volume keep each file's identity.
                    std::vector<PublicationMove> moving;
                    for (std::size_t i = 0; i < files.size(); ++i)
                        moving.push_back({files[i].file, targets[i].filename().string()});
                    witnessPublication(moving, folder);
                    // Counts an unsigned index down to 0 without wrapping. The media file has
                    // index 0, so a sidecar's collision is found before it is moved.
                    for (std::size_t i = files.size(); i-- > 0;) {
                        throwIfCancelled(token);
                        moveExclusively(files[i].file, targets[i], calls);
                        // Recorded only after the rename worked, so that rollBack() leaves unmoved
                        // files alone.
                        moves.emplace_back(files[i].file, targets[i]);
                    }
                    return targets.front();
                } catch (const CrossVolumeRequired&) {
                    // Some files may have moved before one could not; they go back because the
                    // copy below reads from the original paths. Clearing the record keeps
                    // rollBack() from moving them a second time, and `copyMode` stays set for
                    // later attempts.
                    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
                        calls.renameNoReplace(it->second.c_str(), it->first.c_str());
                    }
                    moves.clear();
                    copyMode = true;
                }
            }

            // Spares a long copy when a name is already taken. It is no guarantee, as a name can
            // be taken during the copy; the commit decides.
            for (const auto& target : targets) {
                if (pathExistsNoFollow(target)) throw Collision{};
            }
            // Every file is copied before any takes its name: the witness
            // hears of the whole publication at once, so whatever ends this
            // process from here on, the parts can still be given their names.
            for (std::size_t i = files.size(); i-- > 0;) {
                throwIfCancelled(token);
                // Stored before the copy starts, so a copy that fails or is stopped leaves its
                // part where rollBack() reaches it.
                parts.push_back(newPart(folder));
                streamCopyInto(files[i].file, parts.back(), token, calls);
            }
            // The parts were added from last to first; reversed, parts[i] belongs to files[i] and
            // targets[i] again.
            std::reverse(parts.begin(), parts.end());
            std::vector<PublicationMove> copied;
            for (std::size_t i = 0; i < files.size(); ++i)
                copied.push_back({parts[i].path(), targets[i].filename().string()});
            witnessPublication(copied, folder);
            for (std::size_t i = files.size(); i-- > 0;) {
                throwIfCancelled(token);
                commitTempPartExclusively(parts[i].path(), targets[i], calls);
                // Holds only names this attempt took itself, since rollBack() deletes whatever is
                // listed here.
                committed.push_back(targets[i]);
            }
            parts.clear();
            // Reached only when every copy has its name. A failed unlink is ignored and leaves the
            // original behind without failing the publication.
            if (originals == CopiedOriginals::removed)
                for (const auto& entry : files) ::unlink(entry.file.c_str());
            return targets.front();
        } catch (const Collision&) {
            // Comes before the policy is looked at, so the folder is cleared of this attempt
            // whether it ends in an error or another number.
            rollBack();
            if (policy == DownloadDestination::Collision::fail) {
                throw EngineError::http(
                    "A file with this name already exists. Choose Keep both or use another filename.");
            }
            if (attempt == Limits::maxAttempts) {
                throw EngineError::http("No available filename was found. Choose a different filename.");
            }
            throwIfCancelled(token);
        } catch (...) {
            rollBack();
            throw;
        }
    }
    throw EngineError::http("No available filename was found. Choose a different filename.");
}

}  // namespace OutputPublication

}  // namespace tavro
