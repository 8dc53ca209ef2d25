#pragma once
// A program launcher that starts nothing: it records every program and
// argument list it is asked to start or run, and answers as told.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/program_launcher.h"

namespace tavro::testkit {

class RecordingLauncher final : public ProgramLauncher {
public:
    struct Call {
        bool waited = false;  // run() rather than start()
        std::string program;
        std::vector<std::string> arguments;
        bool operator==(const Call&) const = default;
    };

    // What start() answers.
    bool startAnswer = true;
    // What run() answers: an exit status, or absent for a program that could
    // not be started or did not end in time.
    std::optional<int> runAnswer = 0;

    bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments) override;
    std::optional<int> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit) override;

    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace tavro::testkit
