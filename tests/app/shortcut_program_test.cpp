// The download and status actions as a user runs them: the built Tavro
// program with the action's arguments, in a home of its own, once with no
// Tavro running (the action runs on a model of its own and ends) and once
// handed over to a running Tavro, which downloads from a local nginx to a
// verified file. Output and exit status are checked each time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kInvalidLink = "Enter an absolute HTTP or HTTPS URL without embedded credentials or a fragment.\n";

class ShortcutProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        www = new testkit::TempFolder("tavro-shortcut-program-www");
        testkit::makeProgressiveClip(www->path() / "clip.mp4", 2);
        nginx = new testkit::NginxServer(testkit::NginxOptions{.root = www->path(), .mediaTypes = true});
    }
    static void TearDownTestSuite() {
        delete nginx;
        delete www;
        nginx = nullptr;
        www = nullptr;
    }

    void SetUp() override { fs::create_directories(home); }

    std::vector<std::string> command(const std::vector<std::string>& arguments = {}) const {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-u", "XDG_RUNTIME_DIR",
                                      "-u", "DBUS_SESSION_BUS_ADDRESS",
                                      "HOME=" + home.string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "PATH=/usr/bin:/bin",
                                      "QT_QPA_PLATFORM=offscreen",
                                      TAVRO_APP_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    testkit::ToolResult tavro(const std::vector<std::string>& arguments) const {
        return testkit::runTool(command(arguments));
    }

    // The job rows saved in the job file (objects with a job id and a state).
    std::vector<nlohmann::json> savedRows() const {
        const fs::path file = home / ".local/share/Tavro/jobs.json";
        std::vector<nlohmann::json> rows;
        if (!fs::exists(file)) return rows;
        const auto json = nlohmann::json::parse(testkit::readFile(file), nullptr, false);
        const std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& value) {
            if (value.is_object()) {
                if (value.contains("jobId") && value.contains("state") && value["state"].is_string()) {
                    rows.push_back(value);
                    return;
                }
                for (const auto& [key, child] : value.items()) visit(child);
            } else if (value.is_array()) {
                for (const auto& child : value) visit(child);
            }
        };
        visit(json);
        return rows;
    }

    static std::string stateOf(const nlohmann::json& row) { return row.value("state", ""); }

    static testkit::TempFolder* www;
    static testkit::NginxServer* nginx;
    testkit::TempFolder root{"tavro-shortcut-program"};
    fs::path home = root / "home";
};

testkit::TempFolder* ShortcutProgramTest::www = nullptr;
testkit::NginxServer* ShortcutProgramTest::nginx = nullptr;

TEST_F(ShortcutProgramTest, WithoutARunningTavroTheActionRunsOnAModelOfItsOwnAndEnds) {
    const auto empty = tavro({"status"});
    EXPECT_EQ(empty.exitStatus, 0) << empty.err;
    EXPECT_EQ(empty.out, "0 active, 0 saved, 0 completed, 0 failed.\n");
    EXPECT_TRUE(empty.err.empty()) << empty.err;

    const auto saved = tavro({"download", nginx->url("/clip.mp4"), "--save-for-later"});
    EXPECT_EQ(saved.exitStatus, 0) << saved.err;
    EXPECT_EQ(saved.out, "Saved for later. Choose Start in Saved.\n");
    auto rows = savedRows();
    ASSERT_EQ(rows.size(), 1u) << testkit::readFile(home / ".local/share/Tavro/jobs.json");
    EXPECT_EQ(stateOf(rows[0]), "waiting");

    const auto queued = tavro({"download", nginx->url("/clip.mp4?now"), "--format", "video"});
    EXPECT_EQ(queued.exitStatus, 0) << queued.err;
    EXPECT_TRUE(queued.out == "Queued.\n" || queued.out == "Download is running.\n") << queued.out;
    rows = savedRows();
    ASSERT_EQ(rows.size(), 2u);
    // Kept for the next start, or already finished.
    std::vector<std::string> states{stateOf(rows[0]), stateOf(rows[1])};
    std::sort(states.begin(), states.end());
    EXPECT_EQ(states[1], "waiting");
    EXPECT_TRUE(states[0] == "queued" || states[0] == "running" || states[0] == "done") << states[0];

    const auto counted = tavro({"status"});
    EXPECT_EQ(counted.exitStatus, 0) << counted.err;
    EXPECT_TRUE(counted.out == "1 active, 1 saved, 0 completed, 0 failed.\n" ||
                counted.out == "0 active, 1 saved, 1 completed, 0 failed.\n")
        << counted.out;

    // Refusals come before any model: the link's own sentence, status 2.
    const auto refused = tavro({"download", "https://user:pw@127.0.0.1/clip.mp4"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.err, kInvalidLink);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_EQ(savedRows().size(), 2u);

    // The lock went with the process: a window start is the first again.
    testkit::ServerProcess window(command(), root / "window.log");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!fs::exists(root / "window.log") ||
            testkit::readFile(root / "window.log").find("Tavro is running.") == std::string::npos))
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(testkit::readFile(root / "window.log").find("Tavro is running."), std::string::npos)
        << testkit::readFile(root / "window.log");
}

TEST_F(ShortcutProgramTest, WithARunningTavroTheActionIsHandedOverAndItsReplyPrinted) {
    testkit::ServerProcess running(command(), root / "running.log");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!fs::exists(root / "running.log") ||
            testkit::readFile(root / "running.log").find("Tavro is running.") == std::string::npos))
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(testkit::readFile(root / "running.log").find("Tavro is running."), std::string::npos)
        << testkit::readFile(root / "running.log");

    const auto empty = tavro({"status"});
    EXPECT_EQ(empty.exitStatus, 0) << empty.err;
    EXPECT_EQ(empty.out, "0 active, 0 saved, 0 completed, 0 failed.\n");

    const auto refused = tavro({"download", "https://127.0.0.1/clip.mp4#part"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.err, kInvalidLink);

    const auto queued = tavro({"download", nginx->url("/clip.mp4")});
    EXPECT_EQ(queued.exitStatus, 0) << queued.err;
    EXPECT_TRUE(queued.out == "Queued.\n" || queued.out == "Download is running.\n") << queued.out;
    EXPECT_TRUE(queued.err.empty()) << queued.err;

    // The running Tavro downloads it to a verified file.
    nlohmann::json row;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
        const auto rows = savedRows();
        if (rows.size() == 1 && stateOf(rows[0]) == "done" && rows[0].value("verified", false)) {
            row = rows[0];
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(row.is_object()) << testkit::readFile(root / "running.log");
    ASSERT_TRUE(row.contains("path")) << row.dump();
    EXPECT_EQ(testkit::readFile(row["path"].get<std::string>()), testkit::readFile(www->path() / "clip.mp4"));

    std::string counted;
    const auto settled = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < settled) {
        const auto status = tavro({"status"});
        EXPECT_EQ(status.exitStatus, 0) << status.err;
        counted = status.out;
        if (counted == "0 active, 0 saved, 1 completed, 0 failed.\n") break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(counted, "0 active, 0 saved, 1 completed, 0 failed.\n");
    EXPECT_TRUE(running.running()) << "an action never ends the running Tavro";
}

}  // namespace
}  // namespace tavro
