/*
 * Creates temporaries under recognisable names, locks them and removes them when their object
 * goes. Creation is a loop: make a name, create it, lock it, then check that the path still leads
 * to the locked object, with a new UUID when another process got in between. The name parser
 * accepts the same role, extension and UUID forms that file() writes, so the two must change
 * together. The open descriptor carries both the lock and the object's state: once it is negative,
 * nothing is left to remove.
 */
#include "core/platform/held_temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/platform/file_locks.h"
#include "core/util/crypto.h"

namespace tavro {

namespace {

namespace fs = std::filesystem;

// 32 hexadecimal digits and 4 dashes.
constexpr std::size_t uuidCharacters = 36;

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The form makeUuid writes: 8-4-4-4-12 hexadecimal, upper-case.
bool isUpperUuid(std::string_view text) {
    return isUuidText(text) && std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'f'; });
}

bool isRole(std::string_view role) {
    if (role.empty()) return false;
    for (const char c : role)
        if (!isLowerLetter(c)) return false;
    return true;
}

// Empty, or a point and up to 16 letters or digits.
bool isExtension(std::string_view extension) {
    if (extension.empty()) return true;
    // A lone "." is refused, and ".mp4" counts as 3 characters against the limit because the point
    // is left out.
    if (extension.front() != '.' || extension.size() < 2 ||
        extension.size() - 1 > HeldTemporaryNames::maxExtensionCharacters)
        return false;
    for (const char c : extension.substr(1))
        if (!isAlphanumeric(c)) return false;
    return true;
}

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// After the creation: the lock, and the name still ours. False when a sweep
// got there first (the caller tries another name). A file system that keeps
// no locks leaves the temporary unheld; a sweep cannot take a lock there
// either, so it leaves the temporary alone.
bool holds(const FileDescriptor& held, const fs::path& path) {
    if (!FileLocks::tryLockExclusive(held.get()) && errno == EWOULDBLOCK) return false;
    // Checked after locking, since a sweep may have removed the name between creation and lock;
    // the lock would then be on something no path reaches.
    return FileLocks::stillNames(held.get(), path);
}

}  // namespace

HeldTemporaryForm heldTemporaryForm(std::string_view name) {
    if (!name.starts_with(HeldTemporaryNames::prefix)) return HeldTemporaryForm::none;
    const std::string_view rest = name.substr(HeldTemporaryNames::prefix.size());
    // Tried before the split at a dash, because a UUID has dashes of its own.
    if (isUpperUuid(rest)) return HeldTemporaryForm::folder;
    // A role has no dash, so the first one ends it: "clip-<UUID>.mp4" splits at index 4 into role
    // "clip" and a tail of 36 UUID characters and ".mp4".
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !isRole(rest.substr(0, dash))) return HeldTemporaryForm::none;
    const std::string_view tail = rest.substr(dash + 1);
    if (tail.size() < uuidCharacters || !isUpperUuid(tail.substr(0, uuidCharacters))) return HeldTemporaryForm::none;
    return isExtension(tail.substr(uuidCharacters)) ? HeldTemporaryForm::file : HeldTemporaryForm::none;
}

HeldTemporary HeldTemporary::file(const fs::path& folder, std::string_view role, std::string_view extension,
                                  mode_t mode) {
    // Refused before anything is created, as a file named outside the form would never be
    // recognised as a leftover.
    if (!isRole(role) || !isExtension(extension))
        throw std::invalid_argument("not a held temporary's role and extension: " + std::string(role) +
                                    std::string(extension));
    for (int attempt = 0; attempt < HeldTemporaryNames::creationAttempts; ++attempt) {
        const fs::path path = folder / (std::string(HeldTemporaryNames::prefix) + std::string(role) + "-" +
                                        makeUuid() + std::string(extension));
        // O_EXCL keeps an existing file from being taken over. O_CLOEXEC matters for the lock too:
        // a program started from here would otherwise inherit the descriptor and keep the flock
        // alive after this object is gone.
        FileDescriptor held(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (held.get() < 0) {
            const int error = errno;
            if (error == EEXIST) continue;
            fail(error, "could not create a temporary file", path);
        }
        if (holds(held, path)) return HeldTemporary(path, std::move(held), false);
    }
    fail(EAGAIN, "no temporary file could be kept", folder);
}

HeldTemporary HeldTemporary::folder(const fs::path& parent, std::string_view prefix) {
    for (int attempt = 0; attempt < HeldTemporaryNames::creationAttempts; ++attempt) {
        const fs::path path = parent / (std::string(prefix) + makeUuid());
        if (::mkdir(path.c_str(), 0700) != 0) {
            const int error = errno;
            if (error == EEXIST) continue;
            fail(error, "could not create a temporary folder", path);
        }
        // mkdir gives no descriptor, so the folder has to be opened separately before it can be
        // locked.
        FileDescriptor held(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (held.get() < 0) {
            const int error = errno;
            if (error == ENOENT) continue;  // swept before it could be opened
            fail(error, "could not open a temporary folder", path);
        }
        if (holds(held, path)) return HeldTemporary(path, std::move(held), true);
    }
    fail(EAGAIN, "no temporary folder could be kept", parent);
}

// Relies on the moved-from descriptor being negative, so that the other object's destructor
// removes nothing.
HeldTemporary::HeldTemporary(HeldTemporary&& other) noexcept
    : path_(std::move(other.path_)), held_(std::move(other.held_)), isFolder_(other.isFolder_) {}

HeldTemporary& HeldTemporary::operator=(HeldTemporary&& other) noexcept {
    if (this != &other) {
        // The temporary held so far goes first, while its path and lock are still known; the
        // self-check above keeps an object from deleting its own.
        remove();
        path_ = std::move(other.path_);
        held_ = std::move(other.held_);
        isFolder_ = other.isFolder_;
    }
    return *this;
}

HeldTemporary::~HeldTemporary() { remove(); }

void HeldTemporary::remove() noexcept {
    if (held_.get() < 0) return;
    // Removed while still locked, so no sweep races the removal.
    if (FileLocks::stillNames(held_.get(), path_)) {
        if (isFolder_) {
            // The overload with an error code does not throw for file system errors, which this
            // noexcept function could not let out.
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        } else {
            ::unlink(path_.c_str());
        }
    }
    // Closing comes last and frees the lock; the empty descriptor turns later calls into no-ops.
    held_ = FileDescriptor();
}

}  // namespace tavro
