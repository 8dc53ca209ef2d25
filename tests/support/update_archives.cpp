/*
 * Builds installed program trees on disk, and archives in memory, for update tests. A tree is
 * written first, then its manifest is derived from the files found there, so any later change to
 * the tree needs the manifest rewritten before it matches again. The same tree can be turned into
 * a list of archive entries, which become the bytes of a zip or a gzipped tar; entries can also be
 * made by hand for links and special files. A program in a tree can be run to see which version it
 * prints.
 */
#include "tests/support/update_archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "core/media/child_process_runner.h"
#include "core/util/crypto.h"
#include "tests/support/file_contents.h"

namespace tavro::testkit {
namespace {

namespace fs = std::filesystem;

// The write callback libarchive calls with each finished block. Returning the full length tells it
// that everything was taken; a smaller count would make it offer the rest again.
la_ssize_t appendToString(archive*, void* user, const void* buffer, size_t length) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

void writeText(const fs::path& path, const std::string& text, mode_t mode) {
    fs::create_directories(path.parent_path());
    writeFile(path, text);
    // Setting the mode after writing gives exactly these bits, whatever the umask is.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

}  // namespace

// Entries are written in the order given, with their paths and link targets unchecked, so a test
// can build an archive that an unpacker ought to refuse.
std::string makeArchive(const std::vector<ArchiveEntry>& entries, ArchiveFormat format) {
    std::string bytes;
    archive* writer = archive_write_new();
    if (format == ArchiveFormat::zip) {
        archive_write_set_format_zip(writer);
    } else {
        archive_write_set_format_pax_restricted(writer);
        archive_write_add_filter_gzip(writer);
    }
    // One byte per block keeps the archive exactly as long as its contents.
    archive_write_set_bytes_in_last_block(writer, 1);
    // The writer keeps the address of bytes and appends to it until it is closed, so the string
    // must stay where it is until then.
    if (archive_write_open(writer, &bytes, nullptr, appendToString, nullptr) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer));
    }
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        // A fixed time keeps the entries' times independent of when the test runs.
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (item.kind) {
            case ArchiveEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case ArchiveEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case ArchiveEntry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.target.c_str());
                break;
            case ArchiveEntry::Kind::hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.target.c_str());
                // A hard link carries only the name of its target; size 0 says that no data
                // follows the header.
                archive_entry_set_size(entry, 0);
                break;
            case ArchiveEntry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
            case ArchiveEntry::Kind::characterDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        archive_entry_set_perm(entry, item.mode);
        if (archive_write_header(writer, entry) != ARCHIVE_OK) {
            // The message belongs to the writer, so it is copied before the writer is freed.
            const std::string error = archive_error_string(writer);
            archive_entry_free(entry);
            archive_write_free(writer);
            throw std::runtime_error("cannot add " + item.path + ": " + error);
        }
        // Only regular files have a body; an empty one is complete with its header.
        if (item.kind == ArchiveEntry::Kind::file && !item.data.empty()) {
            archive_write_data(writer, item.data.data(), item.data.size());
        }
        archive_entry_free(entry);
    }
    // Closing pushes out the buffered data and the archive's ending through appendToString; before
    // this, bytes is incomplete.
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

// Every file has to be in place before the manifest is written, because the manifest lists and
// hashes what is on disk. The root must not already hold lib/current, as creating an existing link
// throws.
InstallManifest writeInstallFolder(const fs::path& root, const InstallFolderOptions& options) {
    fs::create_directories(root);
    // The program prints its version and nothing else, which is how runInstalledProgram can tell
    // installs apart: version 1.2 gives a script that echoes 1.2.
    std::string program = "#!/bin/sh\necho " + options.version + "\n";
    if (options.launchMarker) program += "echo started " + options.version + " > '" + options.launchMarker->string() + "'\n";
    // A name that cannot be a file's (".." in a refusal test) is only named
    // in the manifest.
    if (options.executable != "." && options.executable != "..") {
        writeText(root / "bin" / options.executable, program, 0755);
    }
    writeText(root / "bin" / "TavroHost", "#!/bin/sh\nexit 0\n", 0755);
    writeText(root / "libexec" / "tavro" / "tool", "#!/bin/sh\nexit 0\n", 0755);
    writeText(root / "share" / "tavro" / "extension" / "manifest.json", "{\"version\": \"" + options.version + "\"}\n",
              0644);
    fs::create_directories(root / "lib");
    // The target is relative to lib, so it leads to share/tavro within the same root and still
    // holds after the tree is moved.
    fs::create_symlink("../share/tavro", root / "lib" / "current");
    InstallManifest manifest;
    manifest.bundleIdentifier = options.bundleIdentifier;
    manifest.version = options.version;
    manifest.executable = options.executable;
    manifest.teamIdentifier = options.teamIdentifier;
    rewriteInstallManifest(root, manifest);
    // The local manifest has no file list, since the rewrite works on a copy; decoding the written
    // file returns the complete one.
    return InstallManifest::decode(readFile(root / std::string(InstallManifestLimits::relativePath)));
}

// Lists links and regular files with paths relative to root. Folders are passed over, so an empty
// one leaves no trace. In the tree made above, lib/current yields just its link text, while
// bin/TavroHost yields a hash and the executable mark.
std::vector<InstallManifestEntry> describeInstallTree(const fs::path& root) {
    std::vector<InstallManifestEntry> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        // The manifest cannot contain its own hash, so it is left out.
        if (relative == InstallManifestLimits::relativePath) continue;
        // symlink_status looks at the link itself; following it would make a link to a file look
        // like a second copy. The iterator does not descend through folder links either.
        const auto status = it->symlink_status();
        InstallManifestEntry entry;
        entry.path = relative;
        if (fs::is_symlink(status)) {
            entry.link = fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            entry.sha256 = sha256Hex(readFile(it->path()));
            entry.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        } else {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
}

// Replaces whatever file list the caller's manifest has and keeps its other fields.
void rewriteInstallManifest(const fs::path& root, InstallManifest manifest) {
    manifest.files = describeInstallTree(root);
    writeText(root / std::string(InstallManifestLimits::relativePath), manifest.encode(), 0644);
}

// Puts the whole tree under one top folder: with topName "app", bin/TavroHost becomes
// app/bin/TavroHost. Unlike describeInstallTree it keeps folders and the manifest.
std::vector<ArchiveEntry> archiveEntriesOf(const fs::path& root, const std::string& topName) {
    std::vector<ArchiveEntry> entries{ArchiveEntry::folder(topName + "/")};
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        paths.push_back(it->path());
    }
    // A parent path sorts before the paths inside it, so each folder entry comes ahead of its
    // contents.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string name = topName + "/" + path.lexically_relative(root).generic_string();
        const auto status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            entries.push_back(ArchiveEntry::symlink(name, fs::read_symlink(path).string()));
        } else if (fs::is_directory(status)) {
            entries.push_back(ArchiveEntry::folder(name + "/"));
        } else {
            // Modes are reduced to two, chosen by the owner's execute bit: 0700 becomes 0755 and
            // 0600 becomes 0644.
            const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            entries.push_back(ArchiveEntry::file(name, readFile(path), executable ? 0755 : 0644));
        }
    }
    return entries;
}

// Returns the program's output without its trailing newlines. A failed run, or an exception while
// running it, gives an empty string, the same as a program that prints nothing.
std::string runInstalledProgram(const fs::path& root, const std::string& executable) {
    ChildProcessRequest request;
    request.executable = root / "bin" / executable;
    request.timeout = std::chrono::seconds(60);
    request.standardOutput = {4096, OutputCapture::Overflow::keepHead};
    request.standardError = {4096, OutputCapture::Overflow::keepHead};
    try {
        const auto result = runChildProcess(request);
        if (!result.succeeded()) return {};
        std::string out = result.standardOutput;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace tavro::testkit
