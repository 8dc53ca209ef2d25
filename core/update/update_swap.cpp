/*
 * Replaces an installed folder with a staged copy once the application's process has ended. The
 * request travels to the helper as six positional arguments and is parsed back there;
 * runUpdateSwap then waits, clears the backup name, swaps the folders by rename, removes the old
 * one and may start the new program. The order matters: nothing at the destination is touched
 * before the wait succeeds, and the old folder is deleted only after the new one is in place.
 */
#include "core/update/update_swap.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <thread>

#include "core/platform/detached_start.h"
#include "core/platform/file_descriptor.h"
#include "core/update/update_files.h"

namespace tavro {
namespace {

// lstat looks at the name itself, so a dangling symbolic link counts as present. An lstat error of
// another kind than a missing entry also reads as absent.
bool presentNoFollow(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void syncParent(const std::filesystem::path& path) {
    try {
        syncFolder(path.parent_path());
    } catch (const std::exception&) {
        // The rename happened; only its durability across a power loss is
        // in doubt, and nothing here could improve it.
    }
}

// Keeps the started program directly inside bin: "tool" passes, while an empty name, ".." and
// "../tool" do not.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

// parseUpdateSwapArguments reads these by position, so the order and the count must change in both
// places together.
std::vector<std::string> updateSwapArguments(const UpdateSwapRequest& request) {
    return {std::to_string(request.processIdentifier),
            request.source.string(),
            request.destination.string(),
            request.backup.string(),
            request.relaunch ? "1" : "0",
            request.executable};
}

std::optional<UpdateSwapRequest> parseUpdateSwapArguments(const std::vector<std::string>& arguments) {
    if (arguments.size() != 6) return std::nullopt;
    UpdateSwapRequest request;
    const std::string& pid = arguments[0];
    long long value = 0;
    // from_chars accepts a numeric prefix, hence the check below that `end` reached the end of the
    // text: "123x" gives 0, as do "-5" and an empty text, and 0 makes runUpdateSwap skip the wait.
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // Anything but a plain number means there is no process to wait for.
    request.processIdentifier =
        (error == std::errc() && end == pid.data() + pid.size() && value > 0 && value <= INT32_MAX)
            ? static_cast<pid_t>(value)
            : 0;
    request.source = arguments[1];
    request.destination = arguments[2];
    request.backup = arguments[3];
    for (const auto* path : {&request.source, &request.destination, &request.backup}) {
        // A trailing slash leaves filename() empty, so "/opt/app/" is refused; its parent_path()
        // would be "/opt/app" instead of "/opt", the folder syncParent has to flush.
        if (!path->is_absolute() || path->filename().empty()) return std::nullopt;
    }
    if (arguments[4] != "0" && arguments[4] != "1") return std::nullopt;
    request.relaunch = arguments[4] == "1";
    request.executable = arguments[5];
    return request;
}

bool KernelProcessExitWaiter::waitForExit(pid_t process, std::chrono::milliseconds limit) {
    FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process, 0)));
    if (pidfd.get() < 0) {
        if (errno == ESRCH) return true;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists
        // but may not be signalled from here.
        while (::kill(process, 0) == 0 || errno == EPERM) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(UpdateSwapLimits::exitCheckInterval);
        }
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Recomputed on each pass, so a poll interrupted by a signal resumes with the remaining
        // time and not the full limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{pidfd.get(), POLLIN, 0};
        // A negative timeout would make poll wait without end, so a passed deadline becomes 0: one
        // last look that does not block.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

int runUpdateSwap(const UpdateSwapRequest& request, ProcessExitWaiter& waiter, const UpdateSwapObserver& observe) {
    const auto step = [&](UpdateSwapStep done) {
        if (observe) observe(done);
    };
    const auto giveUp = [&] {
        removeTreeQuietly(request.source);
        return 1;
    };
    if (request.processIdentifier > 0 &&
        !waiter.waitForExit(request.processIdentifier, UpdateSwapLimits::applicationExitWait)) {
        return giveUp();
    }
    step(UpdateSwapStep::waited);
    if (!presentNoFollow(request.source)) return 1;
    // A backup left from an earlier run would block the fallback below, since rename cannot
    // replace a folder that has contents.
    removeTreeQuietly(request.backup);

    const char* source = request.source.c_str();
    const char* destination = request.destination.c_str();
    if (presentNoFollow(request.destination)) {
        if (::renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_EXCHANGE) == 0) {
            syncParent(request.destination);
            step(UpdateSwapStep::exchanged);
            // The old folder now sits under the staged copy's hidden name.
            removeTreeQuietly(request.source);
        } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
            // No atomic exchange on this file system: move aside, move in,
            // and put the old folder back if the new one cannot go in.
            if (::rename(destination, request.backup.c_str()) != 0) return giveUp();
            if (::rename(source, destination) != 0) {
                // The old folder goes back only while its name is free and the backup is really
                // there.
                if (!presentNoFollow(request.destination) && presentNoFollow(request.backup)) {
                    ::rename(request.backup.c_str(), destination);
                }
                return giveUp();
            }
            syncParent(request.destination);
            step(UpdateSwapStep::exchanged);
            // On this path the old folder sits at the backup name; the source name became free
            // with the second rename.
            removeTreeQuietly(request.backup);
        } else {
            return giveUp();
        }
    } else {
        // RENAME_NOREPLACE fails instead of overwriting a destination that appeared after the
        // check above.
        int moved = ::renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE);
        // errno is tested first because the lstat inside presentNoFollow may change it. The second
        // look at the destination stands in for the flag that the plain rename lacks.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS) && !presentNoFollow(request.destination)) {
            moved = ::rename(source, destination);
        }
        if (moved != 0) return giveUp();
        syncParent(request.destination);
        step(UpdateSwapStep::exchanged);
    }
    step(UpdateSwapStep::finished);

    if (request.relaunch && isPlainName(request.executable)) {
        // A program that does not start changes nothing about the update.
        startDetached(request.destination / "bin" / request.executable);
    }
    return 0;
}

}  // namespace tavro
