// The swap helper's last step: whatever moment it is killed at, a complete,
// runnable installation stays at the destination.

#include "core/update/update_swap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/util/crypto.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/update_archives.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::runInstalledProgram;

class ImpatientWaiter final : public ProcessExitWaiter {
public:
    bool waitForExit(pid_t, std::chrono::milliseconds) override { return false; }
};

pid_t startSleeper() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

void stopSleeper(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// The process whose arguments include `marker`, if one runs.
std::optional<pid_t> processWithArgument(const std::string& marker) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(marker) != std::string::npos) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// A runnable, complete install: it runs and matches its manifest.
std::string runnableVersion(const fs::path& root) {
    const auto manifest = InstallManifest::decode(testkit::readFile(root / "share/tavro/install-manifest.json"));
    verifyInstallTree(root, manifest);
    return runInstalledProgram(root);
}

class UpdateSwapTest : public ::testing::Test {
protected:
    UpdateSwapTest() {
        testkit::writeInstallFolder(request.destination, {.version = "1.1.0"});
        testkit::writeInstallFolder(request.source, {.version = "1.2.0"});
    }

    std::vector<std::string> siblings() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(request.destination.parent_path())) {
            out.push_back(entry.path().filename());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Runs the swap in a child process that kills itself right after `step`.
    int swapKilledAfter(UpdateSwapStep step) {
        const pid_t child = ::fork();
        if (child == 0) {
            KernelProcessExitWaiter waiter;
            runUpdateSwap(request, waiter, [step](UpdateSwapStep done) {
                if (done == step) ::raise(SIGKILL);
            });
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    testkit::TempFolder folder{"tavro-swap-step"};
    UpdateSwapRequest request{0,
                              folder.path() / "opt" / (".Tavro.staging." + makeUuid()),
                              folder.path() / "opt" / "Tavro",
                              folder.path() / "opt" / (".Tavro.backup." + makeUuid()),
                              false,
                              "Tavro"};
};

TEST_F(UpdateSwapTest, ExchangesTheFoldersAndRemovesTheOldOne) {
    KernelProcessExitWaiter waiter;
    EXPECT_EQ(runUpdateSwap(request, waiter), 0);
    EXPECT_EQ(runnableVersion(request.destination), "1.2.0");
    EXPECT_EQ(siblings(), std::vector<std::string>{"Tavro"});
}

TEST_F(UpdateSwapTest, KilledBeforeTheExchangeTheOldInstallStays) {
    EXPECT_TRUE(WIFSIGNALED(swapKilledAfter(UpdateSwapStep::waited)));
    EXPECT_EQ(runnableVersion(request.destination), "1.1.0");
}

TEST_F(UpdateSwapTest, KilledRightAfterTheExchangeTheNewInstallIsComplete) {
    EXPECT_TRUE(WIFSIGNALED(swapKilledAfter(UpdateSwapStep::exchanged)));
    EXPECT_EQ(runnableVersion(request.destination), "1.2.0");
    // The old folder waits under the hidden staging name; nothing else is lost.
    EXPECT_EQ(runnableVersion(request.source), "1.1.0");
}

TEST_F(UpdateSwapTest, TheRealHelperKilledWhileWaitingLeavesTheOldInstall) {
    const pid_t application = startSleeper();
    request.processIdentifier = application;
    std::vector<std::string> argv{TAVRO_UPDATE_SWAP_HELPER};
    for (auto& argument : updateSwapArguments(request)) argv.push_back(argument);
    // The helper detaches at once and reports that it started.
    EXPECT_EQ(testkit::runTool(argv).exitStatus, 0);

    std::optional<pid_t> helper;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(helper = processWithArgument(request.source.string())) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(helper.has_value());
    ASSERT_EQ(::kill(*helper, SIGKILL), 0);
    while (processWithArgument(request.source.string()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopSleeper(application);
    EXPECT_EQ(runnableVersion(request.destination), "1.1.0");
}

TEST_F(UpdateSwapTest, AnApplicationThatDoesNotQuitLeavesTheInstallAlone) {
    const pid_t application = startSleeper();
    request.processIdentifier = application;
    ImpatientWaiter waiter;
    EXPECT_EQ(runUpdateSwap(request, waiter), 1);
    stopSleeper(application);
    EXPECT_EQ(runnableVersion(request.destination), "1.1.0");
    EXPECT_EQ(siblings(), std::vector<std::string>{"Tavro"});
}

TEST_F(UpdateSwapTest, AMissingDestinationIsMovedInWithoutABackup) {
    fs::remove_all(request.destination);
    KernelProcessExitWaiter waiter;
    EXPECT_EQ(runUpdateSwap(request, waiter), 0);
    EXPECT_EQ(runnableVersion(request.destination), "1.2.0");
    EXPECT_EQ(siblings(), std::vector<std::string>{"Tavro"});
}

TEST(UpdateSwapArgumentsTest, RoundTripAndRefuseMalformedLists) {
    const UpdateSwapRequest request{4242, "/opt/.Tavro.staging.X", "/opt/Tavro", "/opt/.Tavro.backup.Y", true, "Tavro"};
    EXPECT_EQ(parseUpdateSwapArguments(updateSwapArguments(request)), request);
    const std::vector<std::string> base = updateSwapArguments(request);
    auto with = [&](std::size_t index, std::string value) {
        auto copy = base;
        copy[index] = std::move(value);
        return copy;
    };
    EXPECT_EQ(parseUpdateSwapArguments(with(0, "abc"))->processIdentifier, 0);
    EXPECT_EQ(parseUpdateSwapArguments(with(0, "-5"))->processIdentifier, 0);
    EXPECT_FALSE(parseUpdateSwapArguments(with(1, "relative/path")));
    EXPECT_FALSE(parseUpdateSwapArguments(with(2, "/")));
    EXPECT_FALSE(parseUpdateSwapArguments(with(4, "yes")));
    EXPECT_FALSE(parseUpdateSwapArguments({base.begin(), base.end() - 1}));
}

TEST(KernelProcessExitWaiterTest, SeesAnEndedProcessAndOneStillRunning) {
    const pid_t running = startSleeper();
    KernelProcessExitWaiter waiter;
    EXPECT_FALSE(waiter.waitForExit(running, std::chrono::milliseconds(10)));
    ::kill(running, SIGKILL);
    // Not reaped yet: it has ended all the same.
    EXPECT_TRUE(waiter.waitForExit(running, std::chrono::minutes(1)));
    ::waitpid(running, nullptr, 0);
}

}  // namespace
}  // namespace tavro
