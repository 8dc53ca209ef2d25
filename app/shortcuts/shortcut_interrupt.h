#pragma once
// Ctrl+C (and TERM, HUP) during a command-line action: the media tool's
// children run in process groups of their own and never see the terminal's
// signal, so the action is stopped through its stop token instead, and ends
// the way a cancelled run ends, its children stopped and its partial output
// removed. A second signal ends the process at once.

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace tavro {

class ShortcutInterrupt {
public:
    // Blocks the three signals in the calling thread (and the threads it
    // starts from now on) and watches for them. Make it before any thread.
    ShortcutInterrupt();
    // Stops watching and restores the calling thread's signal mask; a signal
    // still pending then acts as it would have.
    ~ShortcutInterrupt();
    ShortcutInterrupt(const ShortcutInterrupt&) = delete;
    ShortcutInterrupt& operator=(const ShortcutInterrupt&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    // The signal that stopped the action; 0 when none came.
    int signal() const { return signal_.load(); }

private:
    sigset_t watched_{};
    sigset_t previous_{};
    std::stop_source source_;
    std::atomic<int> signal_{0};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

}  // namespace tavro
