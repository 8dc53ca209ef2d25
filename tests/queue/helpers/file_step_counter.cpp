/*
 * Stands in for the C library's calls that create, rename, link, remove or sync files, so that a
 * test can number those steps and end the process just before a chosen one. Each extern "C"
 * function names its target to stepAt or stepOnDescriptor, which works out the absolute path and
 * passes it to step(), and only then makes the real system call. Until start() has filled the
 * shared counter and set `active`, the calls go straight through uncounted. The work here uses raw
 * system calls, since calling the library names would lead back into these same functions.
 */
#include "tests/queue/helpers/file_step_counter.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tavro::testkit::FileSteps {
namespace {

namespace fs = std::filesystem;

namespace Limits {
inline constexpr std::size_t maxRoots = 4;
// A path as a call names it, joined to the folder of its descriptor.
inline constexpr std::size_t pathBytes = 2 * PATH_MAX;
}  // namespace Limits

// The whole program's by nature: the calls it watches come from every part
// of the process, none of which can hand it a context. Written once by
// start() before `active` is set, read-only after.
struct Counter {
    // Stored with release at the end of start() and loaded with acquire by the step functions, so
    // a thread that sees true also sees the roots, the log and killBefore.
    std::atomic<bool> active{false};
    std::atomic<std::uint64_t> steps{0};
    // Number of the step to end before, counted from 1; 0 means the process is never ended.
    std::uint64_t killBefore = 0;
    int log = -1;
    std::size_t rootCount = 0;
    // Fixed arrays rather than strings, so that checking a path allocates nothing inside an
    // intercepted call.
    char roots[Limits::maxRoots][PATH_MAX] = {};
    std::size_t rootLengths[Limits::maxRoots] = {};
};
// Initialized at compile time, so a file call made from a static constructor before main already
// finds a valid, inactive counter.
constinit Counter counter;

struct Path {
    char text[Limits::pathBytes];
};

// `path` with "." and ".." resolved and repeated slashes gone (lexically:
// the roots' links were resolved once, the calls name paths below them).
void normalize(Path& path) {
    // Built up one "/name" at a time: "/a/./b//../c" grows to "/a", skips ".", grows to "/a/b",
    // falls back to "/a" at "..", and ends as "/a/c".
    char result[Limits::pathBytes];
    std::size_t length = 0;
    const char* text = path.text;
    std::size_t i = 0;
    while (text[i] != '\0') {
        while (text[i] == '/') ++i;
        const std::size_t start = i;
        while (text[i] != '\0' && text[i] != '/') ++i;
        const std::size_t n = i - start;
        // An empty part comes from a trailing slash.
        if (n == 0 || (n == 1 && text[start] == '.')) continue;
        if (n == 2 && text[start] == '.' && text[start + 1] == '.') {
            while (length > 0 && result[length - 1] != '/') --length;
            // The loop above stops just after the slash, and this drops the slash too. At the top
            // there is nothing left to drop, so "/.." stays "/".
            if (length > 0) --length;
            continue;
        }
        result[length++] = '/';
        std::memcpy(result + length, text + start, n);
        length += n;
    }
    if (length == 0) result[length++] = '/';
    result[length] = '\0';
    std::memcpy(path.text, result, length + 1);
}

// The target of a link under /proc/self into `out`; false when unreadable.
bool readProcLink(const char* link, Path& out) {
    // readlinkat writes no terminating null, so one byte is held back for it.
    const long n = ::syscall(SYS_readlinkat, AT_FDCWD, link, out.text, sizeof out.text - 1);
    if (n <= 0) return false;
    out.text[n] = '\0';
    return true;
}

// The absolute path a call names with `path` relative to `folder`.
bool resolve(int folder, const char* path, Path& out) {
    // An absolute path ignores `folder`, as the *at calls themselves do.
    if (path[0] == '/') {
        const std::size_t length = ::strnlen(path, sizeof out.text - 1);
        std::memcpy(out.text, path, length);
        out.text[length] = '\0';
    } else {
        char link[64];
        if (folder == AT_FDCWD) {
            std::strcpy(link, "/proc/self/cwd");
        } else {
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        }
        if (!readProcLink(link, out)) return false;
        // With `folder` open on /tmp/q, the name "a/../b" becomes "/tmp/q/a/../b" here and
        // "/tmp/q/b" once normalized.
        const std::size_t length = std::strlen(out.text);
        std::snprintf(out.text + length, sizeof out.text - length, "/%s", path);
    }
    normalize(out);
    return true;
}

bool under(const char* path) {
    for (std::size_t i = 0; i < counter.rootCount; ++i) {
        const std::size_t length = counter.rootLengths[i];
        // The character after the prefix must end the path or the name: the root /tmp/q covers
        // /tmp/q and /tmp/q/x, but not /tmp/qq.
        if (std::strncmp(path, counter.roots[i], length) == 0 && (path[length] == '\0' || path[length] == '/'))
            return true;
    }
    return false;
}

void writeLine(std::uint64_t index, const char* call, const char* first, const char* second) {
    // The 64 bytes hold the number (at most 20 digits), the call's name, the tabs and the newline
    // around two full paths.
    char line[64 + 2 * Limits::pathBytes];
    const int length = std::snprintf(line, sizeof line, "%llu\t%s\t%s%s%s\n", static_cast<unsigned long long>(index),
                                     call, first, second ? "\t" : "", second ? second : "");
    if (length > 0) ::syscall(SYS_write, counter.log, line, static_cast<std::size_t>(length));
}

// Counts a step on `first` (and `second`) when either lies under a root;
// ends the process at the step it is to end before.
void step(const char* call, const char* first, const char* second = nullptr) {
    if (!under(first) && !(second && under(second))) return;
    // fetch_add gives each thread its own number, the first being 1. With killBefore at 3, steps 1
    // and 2 go on to their system calls, step 3 ends the process, and a step 4 from another thread
    // is parked above.
    const std::uint64_t index = counter.steps.fetch_add(1, std::memory_order_relaxed) + 1;
    const bool ending = counter.killBefore != 0 && index >= counter.killBefore;
    // A later step of another thread waits for the end, unwritten.
    if (ending && index > counter.killBefore)
        for (;;) ::syscall(SYS_pause);
    // Written before the kill, so the log also names the step that was never carried out.
    if (counter.log >= 0) writeLine(index, call, first, second);
    if (ending) {
        ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGKILL);
        // Returning would let the caller make the very call the process is to end before.
        for (;;) ::syscall(SYS_pause);
    }
}

// The errno of the call is what the caller sees, whatever resolving did.
class KeptErrno {
public:
    KeptErrno() : saved_(errno) {}
    ~KeptErrno() { errno = saved_; }
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;

private:
    int saved_;
};

// A path that cannot be resolved is not counted, but the caller still makes the real call, which
// reports its own error.
void stepAt(const char* call, int folder, const char* path) {
    if (!counter.active.load(std::memory_order_acquire)) return;
    const KeptErrno kept;
    Path resolved;
    if (resolve(folder, path, resolved)) step(call, resolved.text);
}

// A call with two paths is one step, even when only one of them lies under a root, such as a
// rename from outside into it.
void stepAt(const char* call, int fromFolder, const char* from, int toFolder, const char* to) {
    if (!counter.active.load(std::memory_order_acquire)) return;
    const KeptErrno kept;
    Path first;
    Path second;
    const bool hasFirst = resolve(fromFolder, from, first);
    if (!resolve(toFolder, to, second)) return;
    // When the source cannot be resolved, the target takes its place and is logged twice.
    step(call, hasFirst ? first.text : second.text, second.text);
}

void stepOnDescriptor(const char* call, int fd) {
    if (!counter.active.load(std::memory_order_acquire)) return;
    const KeptErrno kept;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    Path path;
    // The link of a pipe or socket reads like "pipe:[123]" and names no file, hence the check for
    // a leading slash.
    if (readProcLink(link, path) && path.text[0] == '/') step(call, path.text);
}

// O_TMPFILE shares bits with O_DIRECTORY, so the whole mask is compared; testing for any common
// bit would count plain folder opens.
bool creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Judged by the flags alone: O_CREAT on a file that already exists is still a step, while an open
// that cannot create is not.
int openAt(const char* call, int folder, const char* path, int flags, mode_t mode) {
    if (creates(flags)) stepAt(call, folder, path);
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

int unlinkAt(const char* call, int folder, const char* path, int flags) {
    stepAt(call, folder, path);
    return static_cast<int>(::syscall(SYS_unlinkat, folder, path, flags));
}

int renameAt(const char* call, int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    stepAt(call, fromFolder, from, toFolder, to);
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

int linkAt(const char* call, int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    stepAt(call, fromFolder, from, toFolder, to);
    return static_cast<int>(::syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}

int mkdirAt(const char* call, int folder, const char* path, mode_t mode) {
    stepAt(call, folder, path);
    return static_cast<int>(::syscall(SYS_mkdirat, folder, path, mode));
}

}  // namespace

// Everything is set before `active`, so a first call that throws leaves the counting off.
void start(const Settings& settings) {
    if (settings.roots.size() > Limits::maxRoots) throw std::invalid_argument("too many step roots");
    counter.rootCount = 0;
    for (const auto& root : settings.roots) {
        // A root need not exist yet. Links in the part that does exist are resolved, which matches
        // the link-free paths that /proc/self gives for descriptors and the working folder.
        const std::string resolved = fs::weakly_canonical(fs::absolute(root)).string();
        if (resolved.size() >= PATH_MAX) throw std::invalid_argument("step root too long");
        std::memcpy(counter.roots[counter.rootCount], resolved.c_str(), resolved.size() + 1);
        counter.rootLengths[counter.rootCount] = resolved.size();
        ++counter.rootCount;
    }
    if (settings.log) {
        // Appending puts each line at the end of the file, and O_CLOEXEC keeps the log out of
        // programs this one executes.
        counter.log = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, settings.log->c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
        if (counter.log < 0) throw std::system_error(errno, std::generic_category(), settings.log->string());
    }
    counter.killBefore = settings.killBefore.value_or(0);
    counter.active.store(true, std::memory_order_release);
}

std::uint64_t count() { return counter.steps.load(); }

}  // namespace tavro::testkit::FileSteps

// The C library's calls, as this program's own. Their declarations come
// from the system headers; the fortified names (__open_2) are the same
// calls under the names a caller built with _FORTIFY_SOURCE uses.
namespace Steps = tavro::testkit::FileSteps;

namespace {

// The mode is passed only when the flags may create a file; reading it otherwise would fetch an
// argument that was never given.
mode_t modeArgument(int flags, va_list arguments) {
    return ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? static_cast<mode_t>(va_arg(arguments, int))
                                                                          : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return Steps::openAt("open", AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return Steps::openAt("openat", folder, path, flags, mode);
}

// These forms carry no mode, so 0 is passed.
int __open_2(const char* path, int flags) { return Steps::openAt("open", AT_FDCWD, path, flags, 0); }
int __openat_2(int folder, const char* path, int flags) { return Steps::openAt("openat", folder, path, flags, 0); }

int creat(const char* path, mode_t mode) {
    return Steps::openAt("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

// The large-file names: the same calls where off_t is 64 bits already.
int open64(const char* path, int flags, ...) __attribute__((alias("open"), nothrow));
// An alias is the same function under a second name, so a call through it counts once and is
// logged without the "64".
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat"), nothrow));
int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));
int __openat64_2(int folder, const char* path, int flags) __attribute__((alias("__openat_2")));
int creat64(const char* path, mode_t mode) __attribute__((alias("creat"), nothrow));

int rename(const char* from, const char* to) noexcept {
    return Steps::renameAt("rename", AT_FDCWD, from, AT_FDCWD, to, 0);
}
int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    return Steps::renameAt("renameat", fromFolder, from, toFolder, to, 0);
}
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
    return Steps::renameAt("renameat2", fromFolder, from, toFolder, to, flags);
}

int link(const char* from, const char* to) noexcept { return Steps::linkAt("link", AT_FDCWD, from, AT_FDCWD, to, 0); }
int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
    return Steps::linkAt("linkat", fromFolder, from, toFolder, to, flags);
}

int unlink(const char* path) noexcept { return Steps::unlinkAt("unlink", AT_FDCWD, path, 0); }
int unlinkat(int folder, const char* path, int flags) noexcept {
    return Steps::unlinkAt("unlinkat", folder, path, flags);
}
int rmdir(const char* path) noexcept { return Steps::unlinkAt("rmdir", AT_FDCWD, path, AT_REMOVEDIR); }
// One step, as the C library's remove() is one call: a file, else an
// empty folder.
int remove(const char* path) noexcept {
    // Counted here, with both system calls made directly, because going through unlinkAt twice
    // would make two steps of removing a folder.
    Steps::stepAt("remove", AT_FDCWD, path);
    if (::syscall(SYS_unlinkat, AT_FDCWD, path, 0) == 0) return 0;
    // Linux answers EISDIR when unlink meets a folder; any other error is final.
    if (errno != EISDIR) return -1;
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, AT_REMOVEDIR));
}

int mkdir(const char* path, mode_t mode) noexcept { return Steps::mkdirAt("mkdir", AT_FDCWD, path, mode); }
int mkdirat(int folder, const char* path, mode_t mode) noexcept {
    return Steps::mkdirAt("mkdirat", folder, path, mode);
}

// The step comes before the sync, so a process ended here has not made this call to flush the
// file.
int fsync(int fd) {
    Steps::stepOnDescriptor("fsync", fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
int fdatasync(int fd) {
    Steps::stepOnDescriptor("fdatasync", fd);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

}  // extern "C"
