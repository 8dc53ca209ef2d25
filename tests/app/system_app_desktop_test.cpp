// The desktop's browser launch as the application does it, with real
// programs standing in for browsers: a browser is said to be open only once
// it is seen running, or when it handed itself to a copy already running.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/model/app_desktop.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SystemAppDesktopTest, ABrowserCountsAsOpenOnlyWhenItIsSeenRunning) {
    testkit::TempFolder folder("tavro-desktop-browser");
    // A long watch: a program that ends is answered for at once, however
    // slowly a loaded machine starts it.
    SystemAppDesktop desktop({}, 120s);

    // Ends at once with a failure (no display, a missing library): not open.
    const fs::path broken = testkit::writeShellScript(folder / "broken-browser", "exit 1\n");
    EXPECT_FALSE(desktop.openBrowser({"Chromium", broken.string()}));
    EXPECT_FALSE(desktop.openBrowser({"Chromium", (folder / "missing").string()}));
    // Hands its window to a copy already running and ends well: open.
    const fs::path handing = testkit::writeShellScript(folder / "handing-browser", "exit 0\n");
    EXPECT_TRUE(desktop.openBrowser({"Chromium", handing.string()}));

    // Keeps running past the watch: open.
    SystemAppDesktop shortWatch({}, 500ms);
    const fs::path pidFile = folder / "pid";
    const fs::path running = testkit::writeShellScript(
        folder / "running-browser", "echo $$ > '" + pidFile.string() + "'\nexec sleep 600\n");
    EXPECT_TRUE(shortWatch.openBrowser({"Chromium", running.string()}));
    const auto written = [&] { return fs::exists(pidFile) && testkit::readFile(pidFile).ends_with("\n"); };
    for (int i = 0; i < 1200 && !written(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(written());
    EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(testkit::readFile(pidFile))), SIGKILL), 0);
}

}  // namespace
}  // namespace tavro
