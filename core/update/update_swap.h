#pragma once
// The last step of an application update, run by the swap helper program
// ("tavro-update-swap") after the application has quit: it waits for the
// application's process to end, exchanges the verified staged copy with the
// installed folder in one atomic rename (renameat2 RENAME_EXCHANGE), removes
// the old copy and starts the new program when asked.
//
// Whatever moment the helper is killed at, a complete installation stays at
// the destination: before the exchange the old one, after it the new one.
// Only on a file system that cannot exchange does the helper fall back to
// moving the old folder aside first, and it moves it back when the new one
// cannot take its place.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

namespace UpdateSwapLimits {
// How long the helper waits for the application to end before it gives up
// and leaves the installed folder alone.
inline constexpr std::chrono::milliseconds applicationExitWait{30'000};
// Between two looks at the application where the kernel cannot notify.
inline constexpr std::chrono::milliseconds exitCheckInterval{200};
// The name the helper runs under and is installed as (in libexec/tavro/).
inline constexpr const char* helperName = "tavro-update-swap";
}  // namespace UpdateSwapLimits

struct UpdateSwapRequest {
    // The application to wait for; 0 or less: none.
    pid_t processIdentifier = 0;
    std::filesystem::path source;       // the verified staged copy, beside the destination
    std::filesystem::path destination;  // the install folder
    std::filesystem::path backup;       // where the old folder goes if exchanging is impossible
    bool relaunch = false;
    std::string executable;  // the program in destination/bin/ started after the swap

    bool operator==(const UpdateSwapRequest&) const = default;
};

// The helper's arguments after its name: pid, source, destination, backup,
// "1" or "0", executable.
std::vector<std::string> updateSwapArguments(const UpdateSwapRequest& request);
// Absent unless there are exactly six arguments of those forms, with
// absolute paths.
std::optional<UpdateSwapRequest> parseUpdateSwapArguments(const std::vector<std::string>& arguments);

class ProcessExitWaiter {
public:
    virtual ~ProcessExitWaiter() = default;
    // True once the process has ended (or never existed), false when it is
    // still running after `limit`.
    virtual bool waitForExit(pid_t process, std::chrono::milliseconds limit) = 0;
};

// Waits on a pidfd, which also sees the end of a process nobody reaped yet;
// where the kernel has none, looks every exitCheckInterval.
class KernelProcessExitWaiter final : public ProcessExitWaiter {
public:
    bool waitForExit(pid_t process, std::chrono::milliseconds limit) override;
};

enum class UpdateSwapStep {
    waited,     // the application has ended
    exchanged,  // the new folder is in place, the old one at the source path
    finished,   // the old folder is gone
};

// Observes each step as it completes (tests stop the helper there).
using UpdateSwapObserver = std::function<void(UpdateSwapStep)>;

// Carries out the swap. Returns the helper's exit status: 0 when the new
// folder is in place, 1 when the installed folder was left as it was (the
// staged copy is then removed).
int runUpdateSwap(const UpdateSwapRequest& request, ProcessExitWaiter& waiter,
                  const UpdateSwapObserver& observe = {});

}  // namespace tavro
