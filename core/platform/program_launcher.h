#pragma once
// Starting a desktop program (the file opener, a D-Bus call) directly with
// an argument list, never through a shell: in a session of its own, with its
// standard streams on the null device and no descriptor of ours. Tests pass
// a launcher that records what would have been started.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

// What became of a program launch() started.
enum class LaunchOutcome {
    running,     // still running when the watch ended
    handedOver,  // ended at once with status 0, as a program does that hands
                 // its work to an instance of itself already running
    failed,      // could not be executed, or ended otherwise during the watch
};

class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;

    // Starts `program` and does not wait for it; it is never left behind as
    // a zombie of ours. True once it runs (the program could be executed).
    virtual bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;

    // Starts `program` and waits at most `limit` for it: its exit status, or
    // absent when it could not be started or did not end in time (it is then
    // killed and reaped).
    virtual std::optional<int> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds limit) = 0;

    // Starts `program` as start() does and watches it for up to `watch`,
    // returning as soon as it ends or the watch is over; it is never waited
    // for beyond that nor left behind as a zombie of ours. This default
    // cannot watch: a program that could be executed counts as running.
    virtual LaunchOutcome launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 std::chrono::milliseconds watch) {
        (void)watch;
        return start(program, arguments) ? LaunchOutcome::running : LaunchOutcome::failed;
    }
};

class PosixProgramLauncher final : public ProgramLauncher {
public:
    bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments) override;
    std::optional<int> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit) override;
    LaunchOutcome launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds watch) override;
};

}  // namespace tavro
