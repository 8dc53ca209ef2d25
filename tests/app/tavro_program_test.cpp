// The Tavro program itself, started as a user starts it (offscreen here):
// it stays up with an empty library, and a second start finds the first,
// hands over and ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/support/file_contents.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TavroProgramTest : public ::testing::Test {
protected:
    testkit::TempFolder root{"tavro-program"};
    fs::path home = root / "home";

    // The program under `env`, with a home, data and settings folders of its
    // own and no session folder (the support folder then holds the instance
    // socket).
    std::vector<std::string> command(std::vector<std::string> arguments = {}) const {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-u", "XDG_RUNTIME_DIR",
                                      "-u", "DBUS_SESSION_BUS_ADDRESS",
                                      "HOME=" + home.string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "QT_QPA_PLATFORM=offscreen",
                                      TAVRO_APP_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    fs::path log() const { return root / "first.log"; }

    bool waitForLine(const std::string& line, std::chrono::seconds wait = 60s) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(log()) && testkit::readFile(log()).find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(TavroProgramTest, StaysUpAndASecondStartFindsTheFirst) {
    fs::create_directories(home);
    testkit::ServerProcess first(command(), log());
    ASSERT_TRUE(waitForLine("Tavro is running.")) << testkit::readFile(log());

    const auto second = testkit::runTool(command({"https://example.test/watch"}));
    EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("Tavro is already running; handed over to it."), std::string::npos) << second.out;

    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(first.running()) << testkit::readFile(log());
    EXPECT_EQ(::kill(first.pid(), 0), 0);

    struct stat info {};
    ASSERT_EQ(::stat((home / ".local/share/Tavro").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Once the first has ended, a start is the first again.
    first.stop();
    testkit::ServerProcess again(command(), root / "again.log");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!fs::exists(root / "again.log") ||
            testkit::readFile(root / "again.log").find("Tavro is running.") == std::string::npos)) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(testkit::readFile(root / "again.log").find("Tavro is running."), std::string::npos)
        << testkit::readFile(root / "again.log");
}

}  // namespace
}  // namespace tavro
