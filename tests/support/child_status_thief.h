#pragma once
// Another thread of a test program that waits for one child and takes its
// exit status, as a careless SIGCHLD handler or a waitpid(-1) elsewhere in a
// real program would. The child is named by the pid file it writes.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tavro::testkit {

class ChildStatusThief {
public:
    explicit ChildStatusThief(std::filesystem::path pidFile);
    ~ChildStatusThief();  // waits for the thread (at most until the pid file's wait gives up)
    ChildStatusThief(const ChildStatusThief&) = delete;
    ChildStatusThief& operator=(const ChildStatusThief&) = delete;

    // Whether the thread took the status (false when the child's own
    // parent-side waiter got it first).
    bool taken() const;
    // Waits up to `limit` for the thread's wait to end; whether it took the
    // status.
    bool awaitTaken(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool taken_ = false;
    bool finished_ = false;
    std::jthread thread_;
};

}  // namespace tavro::testkit
