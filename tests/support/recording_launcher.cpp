/*
 * Records launches and starts no program. start() and run() append to one list under one mutex, so
 * calls from several threads keep a single order.
 */
#include "tests/support/recording_launcher.h"

namespace tavro::testkit {

bool RecordingLauncher::start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const std::lock_guard guard(mutex_);
    calls_.push_back({false, program.string(), arguments});
    return startAnswer;
}

// The time limit is neither used nor recorded; to play a time-out, a test sets runAnswer to
// absent.
std::optional<int> RecordingLauncher::run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds) {
    const std::lock_guard guard(mutex_);
    calls_.push_back({true, program.string(), arguments});
    return runAnswer;
}

std::vector<RecordingLauncher::Call> RecordingLauncher::calls() const {
    const std::lock_guard guard(mutex_);
    return calls_;
}

}  // namespace tavro::testkit
