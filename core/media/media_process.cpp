/*
 * Runs a child process under a deadline and output caps, and turns each way it can end into either
 * its standard output or a fixed error. The main overload fills in the request, hands it to
 * runChildProcess and sorts the outcome; the shorter one only supplies the clock.
 */
#include "core/media/media_process.h"

#include <cmath>
#include <limits>

#include "core/media/child_process_runner.h"
#include "core/model/engine_error.h"

namespace tavro::MediaProcess {

std::chrono::milliseconds timeoutMilliseconds(double seconds) {
    if (!(seconds > 0)) return std::chrono::milliseconds::zero();  // also NaN
    // Infinity stays infinite here and is caught by the range test below; casting it to an integer
    // would be undefined.
    const double ms = std::trunc(seconds * 1000.0);
    // 2^63 is the first double past the range; anything that large is "forever".
    if (ms >= 9223372036854775808.0) return std::chrono::milliseconds::max();
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                double timeoutSeconds, std::int64_t maximumBytes,
                const std::optional<std::map<std::string, std::string>>& environment,
                std::stop_token token, const MonotonicClock& clock) {
    ChildProcessRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.environment = environment;
    const auto timeout = timeoutMilliseconds(timeoutSeconds);
    // The largest value means no deadline, so the request's timeout stays unset.
    if (timeout != std::chrono::milliseconds::max()) request.timeout = timeout;
    // A negative limit counts as 0. Going over fails the run instead of cutting the text, since
    // half a JSON answer could not be parsed.
    request.standardOutput = {std::max<std::int64_t>(maximumBytes, 0), OutputCapture::Overflow::fail};
    request.standardError = {standardErrorLimit, OutputCapture::Overflow::fail};

    ChildProcessResult result = runChildProcess(request, std::move(token), clock);
    // The exit status is consulted only for a child that exited by itself; the other outcomes
    // throw without looking at it.
    switch (result.outcome) {
        case ChildProcessResult::Outcome::timedOut:
        case ChildProcessResult::Outcome::outputExceeded:
            throw EngineError::unsupported(exceededMessage);
        case ChildProcessResult::Outcome::outputNotClosed:
            throw EngineError::unsupported(notClosedMessage);
        case ChildProcessResult::Outcome::signalled:
            throw EngineError::unsupported(failedMessage);
        case ChildProcessResult::Outcome::exited:
            if (result.exitStatus != 0) throw EngineError::unsupported(failedMessage);
            break;
    }
    // A member of a local is not moved implicitly on return; without std::move the whole output
    // would be copied.
    return std::move(result.standardOutput);
}

std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                double timeoutSeconds, std::int64_t maximumBytes,
                const std::optional<std::map<std::string, std::string>>& environment,
                std::stop_token token) {
    // One clock serves all calls; it is created on first use and outlives each run that refers to
    // it.
    static const BootClock bootClock;
    return run(executable, arguments, timeoutSeconds, maximumBytes, environment, std::move(token), bootClock);
}

}  // namespace tavro::MediaProcess
