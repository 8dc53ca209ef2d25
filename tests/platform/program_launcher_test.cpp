// Starting desktop programs for real: directly with their argument list (no
// shell reads it), detached or waited for within a limit, and a program that
// cannot be executed reported as not started.

#include "core/platform/program_launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>

#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProgramLauncherTest, ArgumentsReachTheProgramAsTheyAre) {
    testkit::TempFolder folder("tavro-launch");
    // Writes its arguments, one per line, to the file named first.
    const fs::path echo = testkit::writeShellScript(folder / "echo-args", "out=\"$1\"; shift\nfor a in \"$@\"; do "
                                                                          "printf '%s\\n' \"$a\" >> \"$out\"; done\n");
    const fs::path out = folder / "out.txt";
    const std::string tricky = "a b; touch " + (folder / "owned").string() + " $(id) `id` 'q' \"d\"";
    PosixProgramLauncher launcher;
    ASSERT_EQ(launcher.run(echo, {out.string(), tricky, "--", "-x"}, 30s), 0);
    EXPECT_EQ(testkit::readFile(out), tricky + "\n--\n-x\n");
    EXPECT_FALSE(fs::exists(folder / "owned"));

    // Detached: it runs on its own and is not waited for.
    const fs::path started = folder / "started.txt";
    ASSERT_TRUE(launcher.start(echo, {started.string(), "detached"}));
    for (int i = 0; i < 600 && !fs::exists(started); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(testkit::readFile(started), "detached\n");
}

TEST(ProgramLauncherTest, ExitStatusesMissingProgramsAndTheLimit) {
    testkit::TempFolder folder("tavro-launch");
    PosixProgramLauncher launcher;
    EXPECT_EQ(launcher.run("/bin/sh", {"-c", "exit 3"}, 30s), 3);
    EXPECT_EQ(launcher.run(folder / "missing", {}, 30s), std::nullopt);
    EXPECT_FALSE(launcher.start(folder / "missing", {}));
    const fs::path plain = folder / "not-executable";
    testkit::writeFile(plain, "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(launcher.start(plain, {}));

    // A program that outlives the limit is killed with its group and
    // answers absent; the call does not wait for its natural end.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(launcher.run("/bin/sh", {"-c", "sleep 600"}, 200ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 300s);
}

// A launch is judged by what the program does once started: still running
// after the watch, ended at once with success (handed to a running copy of
// itself), or failed; the call returns as soon as the program has ended.
TEST(ProgramLauncherTest, ALaunchSaysWhetherTheProgramKeptRunning) {
    testkit::TempFolder folder("tavro-launch");
    PosixProgramLauncher launcher;
    EXPECT_EQ(launcher.launch("/bin/sh", {"-c", "exit 0"}, 60s), LaunchOutcome::handedOver);
    EXPECT_EQ(launcher.launch("/bin/sh", {"-c", "exit 1"}, 60s), LaunchOutcome::failed);
    EXPECT_EQ(launcher.launch("/bin/sh", {"-c", "kill -TERM $$"}, 60s), LaunchOutcome::failed);
    EXPECT_EQ(launcher.launch(folder / "missing", {}, 60s), LaunchOutcome::failed);

    const fs::path pidFile = folder / "pid";
    EXPECT_EQ(launcher.launch("/bin/sh", {"-c", "echo $$ > \"$0\"; exec sleep 600", pidFile.string()}, 300ms),
              LaunchOutcome::running);
    const auto written = [&] { return fs::exists(pidFile) && testkit::readFile(pidFile).ends_with("\n"); };
    for (int i = 0; i < 1200 && !written(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(written());
    const pid_t running = static_cast<pid_t>(std::stol(testkit::readFile(pidFile)));
    EXPECT_EQ(::kill(running, SIGKILL), 0);
}

}  // namespace
}  // namespace tavro
