// tavro-update-swap: the last step of an application update. Started by the
// application (directly, with an argument list) as
//   tavro-update-swap <pid> <staged copy> <install folder> <backup> <0|1> <program>
// With a process to wait for it detaches at once, so the application can
// quit; then it waits for that process to end and swaps the folders.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/update/update_swap.h"

namespace {

// Leaves the application's process tree and its pipes: the first process
// exits at once (the application sees it succeed), the second carries on in
// a session of its own.
bool detach() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(null, fd) < 0) return false;
    }
    if (null > 2) ::close(null);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child > 0) ::_exit(0);
    ::setsid();
    return true;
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
