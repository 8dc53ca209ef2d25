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
        // The end wakes the watcher with a watched signal of its own; the
        // period only bounds a wait that missed it.
        const timespec period{1, 0};
        while (!done_.load()) {
            const int got = sigtimedwait(&watched_, nullptr, &period);
            if (got <= 0) continue;
            if (done_.load()) return;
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
    if (watcher_.joinable()) {
        pthread_kill(watcher_.native_handle(), SIGHUP);
        watcher_.join();
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace tavro
