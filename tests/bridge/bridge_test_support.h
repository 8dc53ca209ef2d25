#pragma once
// What the bridge tests share: an installation in a temporary folder (copies
// of TavroHost, TavroSafariExtension and the stand-in application "Tavro"
// side by side in bin/, a private runtime folder, the stand-in's state), the
// programs run on pipes, native-messaging frames, and a scripted
// application end inside the test process for the bridges' own limits.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/clock.h"
#include "host/bridge_client.h"
#include "tests/support/temp_folder.h"

namespace tavro::testkit {

std::string nativeFrame(std::string_view payload);
// A job file of `count` rows "saved-0", "saved-1", ..., saved (waiting)
// and finished by turns.
// What a bridge's list of such a queue holds: the first unfinished rows
// and the latest finished ones, within the request server's and the
// queue's caps.
std::size_t bridgeListRows();
void writeSavedRows(const std::filesystem::path& jobsFile, std::size_t count);
// Every complete frame of `bytes`, parsed.
std::vector<nlohmann::json> parseFrames(std::string_view bytes);

struct ProgramRun {
    std::string output;
    int status = -1;
};

class BridgeInstallation {
public:
    BridgeInstallation();
    ~BridgeInstallation();

    std::filesystem::path bin() const { return folder_.path() / "bin"; }
    std::filesystem::path runtime() const { return folder_.path() / "runtime"; }
    std::filesystem::path sockets() const { return runtime() / "tavro"; }
    std::filesystem::path state() const { return folder_.path() / "state"; }

    // Starts bin/Tavro and waits until it listens; its process id.
    pid_t startApplication();
    // Waits (on the real clock, at most `limit`) for a started
    // application's ready file; its process id.
    std::optional<pid_t> waitForApplication(std::chrono::milliseconds limit) const;
    // SIGTERM to the application and waits until it is gone.
    void stopApplication();

    // Runs bin/<program> with `input` on its standard input (then closed)
    // and answers what it wrote on standard output.
    ProgramRun run(const std::string& program, const std::string& input) const;
    std::vector<std::string> environment() const;

private:
    TempFolder folder_;
    pid_t application_ = -1;
};

// A fake poll for the bridges' waits: a real poll of at most a few seconds;
// when that ends without input, the manual clock moves on by the whole
// wait asked for, so windows of minutes end at once.
Poller manualPoller(std::shared_ptr<ManualMonotonicClock> clock);

// An application end inside the test: listens on `path` and, for each of
// `connections` connections, reads the request line (until the bridge
// half-closes) and answers with `script`'s lines, then closes (or, with
// `hold` set, keeps the connection open until the object goes).
class ScriptedApplication {
public:
    ScriptedApplication(std::filesystem::path path, std::function<std::string(const std::string&)> script,
                        bool hold = false);
    ~ScriptedApplication();
    // The request lines received, in order.
    std::vector<std::string> requests() const;

private:
    int listenFD_ = -1;
    std::filesystem::path path_;
    std::function<std::string(const std::string&)> script_;
    bool hold_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::jthread thread_;
};

}  // namespace tavro::testkit
