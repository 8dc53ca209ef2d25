#include "app/shortcuts/shortcut_interrupt.h"

#include <pthread.h>

#include <cstdlib>
#include <ctime>

namespace tavro {

ShortcutInterrupt::ShortcutInterrupt() {
    sigemptyset(&watched_);
    sigaddset(&watched_, SIGINT);
    sigaddset(&watched_, SIGTERM);
    sigaddset(&watched_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &watched_, &previous_);
    watcher_ = std::thread([this] {
        // A short wait keeps the end simple: the watcher sees done_ within
        // one period instead of needing a signal of its own to wake it.
        const timespec period{0, 100'000'000};
        while (!done_.load()) {
            const int got = sigtimedwait(&watched_, nullptr, &period);
            if (got <= 0) continue;
            // A second signal means the user will not wait for the clean
            // stop (a read of standard input, say, that no token wakes).
            if (signal_.load() != 0) std::_Exit(128 + got);
            signal_.store(got);
            source_.request_stop();
        }
    });
}

ShortcutInterrupt::~ShortcutInterrupt() {
    done_.store(true);
    if (watcher_.joinable()) watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace tavro
