#pragma once
// What the process table says about the processes a test started: whether
// one still runs, which children were left unreaped, who is left in a group,
// and which sockets a process listens on.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro::testkit {

// True while `pid` exists and is not a zombie.
bool processIsRunning(pid_t pid);
// Waits up to `limit` for `pid` to stop running; true when it has.
bool processEndsWithin(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Children of this process that have exited but were never reaped.
std::vector<pid_t> zombieChildren();
// Live processes (not zombies) whose process group is `group`.
std::vector<pid_t> liveMembersOfGroup(pid_t group);
// Waits (up to a minute, for a loaded machine) for a file holding a decimal
// process id and a newline; absent when none appears.
std::optional<pid_t> waitForPidFile(const std::filesystem::path& path);
// True when `pid` itself holds a TCP socket listening on IPv4 `address`:`port`.
bool processListensOn(pid_t pid, const std::string& address, int port);

}  // namespace tavro::testkit
