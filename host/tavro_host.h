#pragma once
// The native-messaging host: started by a browser for one request of the
// Tavro extension, it reads that request as a native-messaging frame on
// its standard input, carries it to the application's host socket
// (starting the application when nothing listens there), and writes the
// application's replies back as frames. Every failure becomes one error
// reply the extension can show; the process always exits 0.
//
// The request is re-encoded compactly before it is sent, so it is one line
// whatever line breaks the browser's JSON held. The host talks only to the
// application program installed beside it (BridgeClient::isTrustedPeer).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "host/bridge_client.h"

namespace tavro {

namespace TavroHostLimits {
inline constexpr std::chrono::seconds launchDeadline{12};
inline constexpr std::chrono::milliseconds retryInterval{250};
}  // namespace TavroHostLimits

struct TavroHostOptions {
    int input = 0;
    int output = 1;
    // Empty: there is no socket to reach (no runtime folder).
    std::filesystem::path socketPath;
    // The only program allowed behind the socket.
    std::filesystem::path applicationPath;
    // Starts the application; its outcome is not reported.
    std::function<void()> launchApplication;
    std::shared_ptr<const MonotonicClock> clock;
    Poller poll;
    std::function<void(std::chrono::nanoseconds)> sleep;
    std::chrono::nanoseconds launchDeadline = TavroHostLimits::launchDeadline;
    std::chrono::nanoseconds retryInterval = TavroHostLimits::retryInterval;
    std::chrono::nanoseconds requestWindow = BridgeLimits::requestWindow;
    std::chrono::nanoseconds replyWindow = BridgeLimits::replyWindow;
    std::chrono::nanoseconds quietPeriod = BridgeLimits::quietPeriod;
};

namespace TavroHost {

// The options of the installed program: standard streams, the socket in
// this user's runtime folder, "Tavro" beside this program, the system's
// clock and waits.
TavroHostOptions installed();

// One request, start to end. Never throws.
void run(const TavroHostOptions& options) noexcept;

// Starts `program` without arguments in a session of its own, its standard
// streams on /dev/null and no descriptor of ours open in it (posix_spawn).
// True when it was started.
bool launch(const std::filesystem::path& program);

}  // namespace TavroHost

}  // namespace tavro
