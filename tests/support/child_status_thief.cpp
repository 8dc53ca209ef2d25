/*
 * A background thread waits for the pid file, then blocks in waitpid for that child and publishes
 * the outcome under a mutex for the two query methods.
 */
#include "tests/support/child_status_thief.h"
#include "tests/support/process_table.h"

#include <sys/wait.h>

#include "tests/support/media_fixture_support.h"

namespace tavro::testkit {

ChildStatusThief::ChildStatusThief(std::filesystem::path pidFile)
    : thread_([this, pidFile = std::move(pidFile)] {
          const auto pid = waitForPidFile(pidFile);
          int status = 0;
          // False when no pid arrived or another waiter reaped the child first.
          const bool took = pid && ::waitpid(*pid, &status, 0) == *pid;
          std::lock_guard lock(mutex_);
          taken_ = took;
          finished_ = true;
          changed_.notify_all();
      }) {}

ChildStatusThief::~ChildStatusThief() { thread_.join(); }

bool ChildStatusThief::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

bool ChildStatusThief::awaitTaken(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // A timeout returns the initial false, meaning not taken yet.
    changed_.wait_for(lock, limit, [&] { return finished_; });
    return taken_;
}

}  // namespace tavro::testkit
