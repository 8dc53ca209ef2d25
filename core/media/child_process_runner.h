#pragma once
// The one way the system runs an external tool (ffprobe, ffmpeg, yt-dlp).
//
// The program is started directly, never through a shell, in a process group
// of its own, with its standard input on the null device and standard output
// and error on close-on-exec pipes. Both pipes are drained while the child
// runs, so a chatty child never stalls on a full pipe, and only a capped number
// of bytes of each is kept; a handler may follow both streams as they arrive
// (progress lines). However the run ends (exit, time-out, output cap hit,
// output left open by a descendant, cancellation), whatever is left of the
// group gets SIGTERM, then SIGKILL after a grace, and the child is always
// reaped: no zombie is left behind, and neither is a grandchild that stayed in
// the group.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.h"

namespace tavro {

namespace ChildProcessLimits {
// How long a signalled group may take to exit after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds terminationGrace{2000};
// How long the pipes may stay open after the child exited (a descendant that
// kept them) before the run gives up on them.
inline constexpr std::chrono::milliseconds closeGrace{1000};
// Longest single wait between checks of the child and the clock.
inline constexpr std::chrono::milliseconds pollInterval{50};
// How long the run waits for a group that got SIGKILL to be gone. The signal
// cannot be refused, but a process busy in the kernel takes a moment to die.
inline constexpr std::chrono::milliseconds killWait{5000};
// Bytes read from a pipe at a time.
inline constexpr std::size_t readChunkBytes = 65536;
}  // namespace ChildProcessLimits

// How one output stream of the child is kept.
struct OutputCapture {
    enum class Overflow {
        fail,      // more than `limit` bytes ends the run as outputExceeded
        keepHead,  // keep the first `limit` bytes, drain and drop the rest
        keepTail,  // keep the last `limit` bytes
    };

    std::int64_t limit = 0;  // 0 with keepHead discards the stream
    Overflow overflow = Overflow::fail;

    bool operator==(const OutputCapture&) const = default;
};

enum class ChildOutputStream { standardOutput, standardError };

// Receives each chunk of a stream as it is read, on the running thread,
// before the stream's capture rule decides what is kept. A chunk may end in
// the middle of a line (or of a UTF-8 sequence). An exception it throws ends
// the run (the group is ended and the child reaped) and passes on to the
// caller.
using ChildOutputHandler = std::function<void(ChildOutputStream, std::string_view)>;

struct ChildProcessRequest {
    std::filesystem::path executable;  // started as given; no PATH search
    std::vector<std::string> arguments;
    // When given, the child's whole environment; absent: inherit ours.
    std::optional<std::map<std::string, std::string>> environment;
    // Counted from the moment the child started; absent: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    OutputCapture standardOutput;
    OutputCapture standardError;
    // When given, sees every byte of both streams, also what the captures
    // drop.
    ChildOutputHandler onOutput;
    // Open descriptors the child gets as its descriptors 3, 4, … in this
    // order (the read ends of pipes a tool reads input from, as "pipe:3").
    // They stay the caller's: the run neither closes nor keeps them.
    std::vector<int> passedDescriptors;
    // 0: once the child has exited, what its pipes hold at that moment is
    // taken and the run ends without waiting for end of file (outcome
    // `outputNotClosed` when a descendant still holds them).
    std::chrono::milliseconds closeGrace = ChildProcessLimits::closeGrace;
    std::chrono::milliseconds terminationGrace = ChildProcessLimits::terminationGrace;
    std::chrono::milliseconds pollInterval = ChildProcessLimits::pollInterval;
};

struct ChildProcessResult {
    enum class Outcome {
        exited,           // ended on its own and both pipes reached end of file
        signalled,        // ended by a signal it did not get from us
        timedOut,         // still running at the deadline
        outputExceeded,   // a stream with Overflow::fail went over its limit
        outputNotClosed,  // exited, but its pipes stayed open past the close grace
    };

    // The status of a child whose exit status the run does not know: one
    // that something else in the program reaped first, one ended by a signal,
    // one the run ended itself. It never reads as success.
    static constexpr int unknownExitStatus = -1;

    Outcome outcome = Outcome::exited;
    // How the child itself ended, where it ended on its own: for `exited`,
    // `signalled`, and `outputNotClosed` (the child had exited, a descendant
    // kept its pipes). Otherwise unknownExitStatus and 0.
    int exitStatus = unknownExitStatus;
    int signal = 0;  // the signal that ended the child, or 0
    std::string standardOutput;
    std::string standardError;
    bool standardOutputTruncated = false;  // keepHead/keepTail dropped bytes
    bool standardErrorTruncated = false;

    bool succeeded() const { return outcome == Outcome::exited && exitStatus == 0; }
    // The child itself exited with status 0, whether or not a descendant kept
    // its pipes open afterwards.
    bool childExitedWithZero() const {
        return (outcome == Outcome::exited || outcome == Outcome::outputNotClosed) && exitStatus == 0;
    }
};

// Runs one child to its end. Throws std::system_error when the program cannot
// be started (missing, not executable), CancellationError when `token` is
// stopped, and whatever the output handler throws; in each case nothing of
// the child is left running. Every other ending is reported in the result;
// when the call returns, the child is reaped and the rest of its group is
// gone. Deadlines are measured on `clock`.
ChildProcessResult runChildProcess(const ChildProcessRequest& request, std::stop_token token,
                                   const MonotonicClock& clock);
// As above on CLOCK_BOOTTIME, which keeps counting while the machine sleeps.
ChildProcessResult runChildProcess(const ChildProcessRequest& request, std::stop_token token = {});

}  // namespace tavro
