// tavro-update-swap: the last step of an application update. Started by the
// application (directly, with an argument list) as
//   tavro-update-swap <pid> <staged copy> <install folder> <backup> <0|1> <program>
// With a process to wait for it detaches at once, so the application can
// quit; then it waits for that process to end and swaps the folders.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/update/update_swap.h"

namespace {

// Leaves the application's process tree and its pipes: the first process
// exits (the application sees it succeed), the second carries on in a session
// of its own. The first waits until the second has left the process group:
// whoever started us may end that group as soon as we exit, and would take
// the second with it.
bool detach() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(null, fd) < 0) return false;
    }
    if (null > 2) ::close(null);
    int left[2];
    if (::pipe2(left, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child > 0) {
        ::close(left[1]);
        char done = 0;
        ssize_t got;
        do {
            got = ::read(left[0], &done, 1);
        } while (got < 0 && errno == EINTR);
        // Without the byte the second process is gone or never got out.
        ::_exit(got == 1 ? 0 : 1);
    }
    ::close(left[0]);
    const bool out = ::setsid() >= 0;
    if (out) {
        const char done = 1;
        [[maybe_unused]] auto written = ::write(left[1], &done, 1);
    }
    ::close(left[1]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto request = tavro::parseUpdateSwapArguments(arguments);
    if (!request) return 2;
    // The application quitting must not take the helper with it.
    ::signal(SIGHUP, SIG_IGN);
    if (request->processIdentifier > 0 && !detach()) return 1;
    tavro::KernelProcessExitWaiter waiter;
    return tavro::runUpdateSwap(*request, waiter);
}
