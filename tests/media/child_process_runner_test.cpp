/*
 * Runs small shell scripts and system tools through runChildProcess and checks the outcome, the
 * captured output and what is left of the processes. Most tests let the fixture write a script and
 * a request with generous limits, tighten the one limit under test, run it, and compare the
 * result. Scripts write their pids to files, so that a test can look up the child or its
 * descendants after the run and see that they are gone. Injected clocks and stop tokens drive
 * deadlines and cancellation. The last two tests use no fixture, because there another thread
 * collects the child's status.
 */
#include "core/media/child_process_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/util/cancellation.h"
#include "tests/support/child_status_thief.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/process_table.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using Outcome = ChildProcessResult::Outcome;
using Overflow = OutputCapture::Overflow;
using testkit::TempFolder;
using testkit::processIsRunning;
using testkit::waitForPidFile;
using testkit::writeShellScript;
using testkit::zombieChildren;

class ChildProcessRunnerTest : public ::testing::Test {
protected:
    // Runs after each test of this fixture, so a run that ends by timeout, cancellation or
    // exception must still wait for its child.
    void TearDown() override { EXPECT_TRUE(zombieChildren().empty()) << "a child was left unreaped"; }

    ChildProcessRequest script(std::string_view body) {
        ChildProcessRequest request;
        // The counter gives each call its own file, so one test can run several scripts.
        request.executable = writeShellScript(folder / ("tool" + std::to_string(++scripts_)), body);
        // Far beyond any run here: a loaded machine may start a shell slowly.
        request.timeout = 120s;
        // One MiB per stream with a failing overflow: a test that does not set its own caps sees
        // unexpected output as outputExceeded instead of a silent cut.
        request.standardOutput = {1 << 20, Overflow::fail};
        request.standardError = {1 << 20, Overflow::fail};
        return request;
    }

    // Real time, also in tests that give the runner a manual clock: it measures how long the call
    // kept its caller waiting.
    static double secondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Moves `clock` on in steps of `step` once `file` exists, so a deadline
    // on it passes only after the child got as far as writing the file,
    // however slowly a loaded machine starts it.
    static std::jthread advanceOnceWritten(ManualMonotonicClock& clock, std::filesystem::path file,
                                           std::chrono::milliseconds step) {
        // The clock is captured by reference and must outlive the thread. Callers declare the
        // clock first, so the jthread is destroyed before it, and its destructor asks the loops to
        // stop and joins.
        return std::jthread([&clock, file = std::move(file), step](std::stop_token done) {
            while (!done.stop_requested() && !std::filesystem::exists(file)) std::this_thread::sleep_for(5ms);
            // The clock keeps moving until the test ends, because a single jump would not help a
            // wait on it that begins later.
            while (!done.stop_requested()) {
                clock.advance(step);
                std::this_thread::sleep_for(10ms);
            }
        });
    }

    TempFolder folder;

private:
    int scripts_ = 0;
};

TEST_F(ChildProcessRunnerTest, CollectsBothStreamsAndTheExitStatus) {
    auto result = runChildProcess(script("printf out; printf err >&2; exit 3"));
    EXPECT_EQ(result.outcome, Outcome::exited);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_EQ(result.standardError, "err");
    // A child that ran to its end with a status other than 0 still does not count as a success.
    EXPECT_FALSE(result.succeeded());

    auto silent = runChildProcess(script("exit 0"));
    EXPECT_TRUE(silent.succeeded());
    EXPECT_EQ(silent.standardOutput, "");
}

TEST_F(ChildProcessRunnerTest, StandardInputIsTheNullDevice) {
    // cat on a terminal or an inherited pipe would wait for input until the deadline.
    auto request = script("exec cat");
    // Shorter than the default, so a child that does wait for input fails the test within seconds.
    request.timeout = 5s;
    auto result = runChildProcess(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, "");
}

// The caps are 100 bytes for standard output and 50 for standard error. Output of exactly the cap
// is allowed and one byte more ends the run, tested on one stream at a time while the other stays
// silent.
TEST_F(ChildProcessRunnerTest, FailingCapEndsTheRunOnlyPastTheLimit) {
    struct Case {
        int stdoutBytes;
        int stderrBytes;
        Outcome expected;
    } cases[] = {
        {100, 0, Outcome::exited},
        {101, 0, Outcome::outputExceeded},
        {0, 50, Outcome::exited},
        {0, 51, Outcome::outputExceeded},
    };
    for (const auto& c : cases) {
        auto request = script("head -c " + std::to_string(c.stdoutBytes) + " /dev/zero; head -c " +
                              std::to_string(c.stderrBytes) + " /dev/zero >&2; exit 0");
        request.standardOutput = {100, Overflow::fail};
        request.standardError = {50, Overflow::fail};
        auto result = runChildProcess(request);
        EXPECT_EQ(result.outcome, c.expected) << c.stdoutBytes << "/" << c.stderrBytes;
        // Only the runs that fit have a promised size; how much is kept of an overflowing stream
        // is left open here.
        if (c.expected == Outcome::exited) {
            EXPECT_EQ(result.standardOutput.size(), std::size_t(c.stdoutBytes));
        }
    }
}

TEST_F(ChildProcessRunnerTest, MegabytesOnBothPipesDrainWithoutStallingAndKeepOnlyTheCap) {
    // Far more than a pipe holds on both streams at once: without draining
    // both while waiting, the child blocks and the run hits its deadline.
    auto request = script(
        "i=0; while [ $i -lt 20 ]; do head -c 262144 /dev/zero | tr '\\0' e >&2; "
        "head -c 262144 /dev/zero | tr '\\0' o; i=$((i+1)); done; printf END; printf FIN >&2");
    // Each stream gets 20 times 262144 bytes, about 5 MB, and then a three-letter end mark.
    // Keeping the tail must give 997 letters and "END"; keeping the head must give 1000 letters
    // without "FIN".
    request.standardOutput = {1000, Overflow::keepTail};
    request.standardError = {1000, Overflow::keepHead};
    auto result = runChildProcess(request);
    ASSERT_EQ(result.outcome, Outcome::exited) << "a stalled child runs into the deadline";
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput.size(), 1000u);
    EXPECT_EQ(result.standardOutput.substr(997), "END");
    EXPECT_EQ(result.standardOutput.substr(0, 997), std::string(997, 'o'));
    EXPECT_EQ(result.standardError, std::string(1000, 'e'));
    EXPECT_TRUE(result.standardOutputTruncated);
    EXPECT_TRUE(result.standardErrorTruncated);
}

TEST_F(ChildProcessRunnerTest, TimeOutEndsTheWholeGroup) {
    auto pidFile = folder / "grandchild.pid";
    // The grandchild's pid is written first and child.pid last. The clock starts moving on
    // child.pid, so by then the other file is complete.
    auto request = script("sleep 30 & echo $! > '" + pidFile.string() + "'; echo $$ > '" +
                          (folder / "child.pid").string() + "'; wait");
    request.timeout = 300ms;
    ManualMonotonicClock clock;
    auto timeKeeper = advanceOnceWritten(clock, folder / "child.pid", 100ms);
    auto start = std::chrono::steady_clock::now();
    auto result = runChildProcess(request, {}, clock);
    EXPECT_EQ(result.outcome, Outcome::timedOut);
    EXPECT_LT(secondsSince(start), 60.0);
    auto grandchild = waitForPidFile(pidFile);
    auto child = waitForPidFile(folder / "child.pid");
    ASSERT_TRUE(grandchild && child);
    EXPECT_FALSE(processIsRunning(*grandchild));
    // The child's pid serves as the group's id, which works because the runner starts the child as
    // leader of a group of its own.
    EXPECT_TRUE(testkit::liveMembersOfGroup(*child).empty());
}

TEST_F(ChildProcessRunnerTest, AChildThatIgnoresTermIsKilledAfterTheGrace) {
    auto pidFile = folder / "child.pid";
    // An empty trap makes the shell ignore TERM, and ignored signals stay ignored in the programs
    // it starts, so the sleeps do not react either. Only a KILL to the group ends this script
    // early.
    auto request = script("trap '' TERM; echo $$ > '" + pidFile.string() + "'; sleep 30 & wait; sleep 30");
    request.timeout = 200ms;
    request.terminationGrace = 300ms;
    ManualMonotonicClock clock;
    auto timeKeeper = advanceOnceWritten(clock, pidFile, 100ms);
    auto start = std::chrono::steady_clock::now();
    auto result = runChildProcess(request, {}, clock);
    EXPECT_EQ(result.outcome, Outcome::timedOut);
    EXPECT_LT(secondsSince(start), 60.0);  // the grace, not the child's 30 s
    auto child = waitForPidFile(pidFile);
    ASSERT_TRUE(child);
    EXPECT_TRUE(testkit::liveMembersOfGroup(*child).empty());
}

TEST_F(ChildProcessRunnerTest, ADescendantHoldingThePipesEndsTheRunSoonAfterTheExit) {
    auto pidFile = folder / "grandchild.pid";
    // The background sleep inherits both pipes, so they do not reach their end when the script
    // exits. The runner has to notice the exit itself instead of waiting for end of file.
    auto request = script("sleep 30 & echo $! > '" + pidFile.string() + "'; printf partial; exit 0");
    auto start = std::chrono::steady_clock::now();
    auto result = runChildProcess(request);
    EXPECT_EQ(result.outcome, Outcome::outputNotClosed);
    EXPECT_EQ(result.exitStatus, 0) << "the child itself exited";
    EXPECT_TRUE(result.childExitedWithZero());
    // The two questions differ: childExitedWithZero() looks at the child's own status, while
    // succeeded() also wants the output to have been closed.
    EXPECT_FALSE(result.succeeded());
    EXPECT_LT(secondsSince(start), 25.0);  // the close grace, not the descendant's 30 s nor the deadline
    auto grandchild = waitForPidFile(pidFile);
    ASSERT_TRUE(grandchild);
    EXPECT_FALSE(processIsRunning(*grandchild));
}

TEST_F(ChildProcessRunnerTest, HowTheChildEndedIsKeptWhenADescendantHoldsThePipes) {
    struct Case {
        std::string ending;
        int exitStatus;
        int signal;
    } cases[] = {
        {"exit 1", 1, 0},
        {"exit 0", 0, 0},
        {"kill -9 $$", ChildProcessResult::unknownExitStatus, 9},
    };
    for (const auto& c : cases) {
        auto request = script("sleep 30 & " + c.ending);
        // Short, because the sleeping descendant makes the cases here wait out the whole grace.
        request.closeGrace = 100ms;
        auto result = runChildProcess(request);
        EXPECT_EQ(result.outcome, Outcome::outputNotClosed) << c.ending;
        // A child killed by a signal has no exit status, so it reports unknownExitStatus together
        // with signal 9, while the other cases report signal 0.
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.ending;
        EXPECT_EQ(result.signal, c.signal) << c.ending;
        EXPECT_EQ(result.childExitedWithZero(), c.exitStatus == 0) << c.ending;
    }
    // Runs the run itself ended say nothing of an exit status.
    auto request = script("sleep 30");
    request.timeout = 0ms;
    auto timedOut = runChildProcess(request);
    EXPECT_EQ(timedOut.outcome, Outcome::timedOut);
    EXPECT_EQ(timedOut.exitStatus, ChildProcessResult::unknownExitStatus);
    EXPECT_FALSE(timedOut.childExitedWithZero());
}

TEST_F(ChildProcessRunnerTest, WithoutACloseGraceWhatThePipesHoldAtTheExitIsTakenWithoutWaiting) {
    auto pidFile = folder / "grandchild.pid";
    // The 50003 bytes fit into a Linux pipe of the default 64 KiB, so the script can exit before
    // anything has been read. What is still in the pipe must then be collected even though the
    // grace is zero.
    auto request = script("sleep 30 & echo $! > '" + pidFile.string() +
                          "'; head -c 50000 /dev/zero | tr '\\0' o; printf end; printf err >&2; exit 3");
    request.closeGrace = 0ms;
    std::string seen;
    request.onOutput = [&](ChildOutputStream stream, std::string_view bytes) {
        if (stream == ChildOutputStream::standardOutput) seen += bytes;
    };
    auto start = std::chrono::steady_clock::now();
    auto result = runChildProcess(request);
    EXPECT_LT(secondsSince(start), 25.0);  // not the deadline, nor the descendant's 30 s
    EXPECT_EQ(result.outcome, Outcome::outputNotClosed);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.standardOutput, std::string(50000, 'o') + "end");
    // The handler and the capture must agree, also for the bytes taken after the exit.
    EXPECT_EQ(seen, result.standardOutput);
    EXPECT_EQ(result.standardError, "err");
    auto grandchild = waitForPidFile(pidFile);
    ASSERT_TRUE(grandchild);
    EXPECT_FALSE(processIsRunning(*grandchild));
}

TEST_F(ChildProcessRunnerTest, TheOutputHandlerSeesChunksWhileTheChildRuns) {
    auto go = folder / "go";
    // The script prints its second word only once the file "go" exists, and only the handler
    // creates it. A runner that held output back until the exit would be stuck here until the
    // deadline.
    auto request = script("printf first; while [ ! -e '" + go.string() +
                          "' ]; do sleep 0.01; done; printf second; printf oops >&2");
    request.timeout = 120s;
    request.standardOutput = {3, Overflow::keepHead};  // the handler sees what the capture drops
    std::string out;
    std::string err;
    // The child finishes only once the handler has seen its first words.
    request.onOutput = [&](ChildOutputStream stream, std::string_view bytes) {
        (stream == ChildOutputStream::standardOutput ? out : err) += bytes;
        // Pieces are added up before the comparison, so it does not matter if "first" arrives in
        // several chunks.
        if (out == "first" && !std::filesystem::exists(go)) testkit::writeFile(go, "");
    };
    auto result = runChildProcess(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(out, "firstsecond");
    EXPECT_EQ(err, "oops");
    // The cap of three bytes cuts the capture only; the handler still got all eleven.
    EXPECT_EQ(result.standardOutput, "fir");
    EXPECT_TRUE(result.standardOutputTruncated);
}

TEST_F(ChildProcessRunnerTest, AHandlerThatThrowsEndsTheRunAndTheGroup) {
    auto pidFile = folder / "child.pid";
    // The pid is written before "started" is printed, so the file is there by the time the output
    // makes the handler throw.
    auto request = script("echo $$ > '" + pidFile.string() + "'; sleep 30 & echo started; wait");
    request.timeout = 120s;
    request.onOutput = [](ChildOutputStream, std::string_view) { throw std::runtime_error("handler failed"); };
    auto start = std::chrono::steady_clock::now();
    // The handler's own exception must reach the caller, but only after the group has been ended,
    // as the check of its members below shows.
    EXPECT_THROW(runChildProcess(request), std::runtime_error);
    EXPECT_LT(secondsSince(start), 30.0);
    auto child = waitForPidFile(pidFile);
    ASSERT_TRUE(child);
    EXPECT_TRUE(testkit::liveMembersOfGroup(*child).empty());
}

TEST_F(ChildProcessRunnerTest, ABackgroundChildThatLetGoOfThePipesIsStillEnded) {
    auto pidFile = folder / "grandchild.pid";
    // All three streams of the sleep point at the null device, so the pipes close when the script
    // exits and the run succeeds. The descendant has to be ended on this path too, not just when
    // it holds up the output.
    auto request = script("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile.string() +
                          "'; printf done");
    auto result = runChildProcess(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, "done");
    auto grandchild = waitForPidFile(pidFile);
    ASSERT_TRUE(grandchild);
    EXPECT_FALSE(processIsRunning(*grandchild));
}

TEST_F(ChildProcessRunnerTest, CancellationEndsTheRunAtOnceAndEndsTheChild) {
    auto pidFile = folder / "child.pid";
    // Written whole, then renamed: the canceller must never see the file
    // before it holds the pid.
    auto request = script("echo $$ > '" + pidFile.string() + ".part' && mv '" + pidFile.string() + ".part' '" +
                          pidFile.string() + "'; sleep 30");
    std::stop_source stop;
    std::chrono::steady_clock::time_point stoppedAt;
    std::jthread canceller([&] {
        // Gives up after 6000 waits of 10 ms, about a minute, and then stops the run anyway, so
        // the test ends even if the script never starts.
        for (int i = 0; i < 6000 && !std::filesystem::exists(pidFile); ++i) std::this_thread::sleep_for(10ms);
        stoppedAt = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    EXPECT_THROW(runChildProcess(request, stop.get_token()), CancellationError);
    // The join comes before stoppedAt is read, because the other thread writes it.
    canceller.join();
    EXPECT_LT(secondsSince(stoppedAt), 20.0);  // not the child's 30 s
    auto child = waitForPidFile(pidFile);
    ASSERT_TRUE(child);
    EXPECT_FALSE(processIsRunning(*child));

    // A token that is already stopped must end in CancellationError as well, even for a script
    // that would exit at once.
    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(runChildProcess(script("exit 0"), already.get_token()), CancellationError);
}

TEST_F(ChildProcessRunnerTest, AZeroTimeOutFailsARunningChildAtTheFirstCheck) {
    auto request = script("sleep 5");
    request.timeout = 0ms;
    auto start = std::chrono::steady_clock::now();
    // With no time allowed at all, a child that is still running is already late when the deadline
    // is first checked.
    EXPECT_EQ(runChildProcess(request).outcome, Outcome::timedOut);
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST_F(ChildProcessRunnerTest, DeadlineFollowsTheInjectedClock) {
    ManualMonotonicClock clock;
    auto request = script("sleep 30");
    request.timeout = 10s;
    // The pause lets the run start and take its deadline from the clock before the clock jumps 11
    // s, past the 10 s limit. The runner must keep reading the clock while it waits: sleeping
    // through 10 real seconds would break the 5 s bound below.
    std::jthread mover([&] {
        std::this_thread::sleep_for(200ms);
        clock.advance(11s);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runChildProcess(request, {}, clock).outcome, Outcome::timedOut);
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST_F(ChildProcessRunnerTest, AGivenEnvironmentReplacesOurs) {
    ::setenv("TAVRO_RUNNER_TEST_SECRET", "leak", 1);
    ChildProcessRequest request;
    request.executable = "/usr/bin/env";
    // The program prints its whole environment, so the exact match shows that the map replaces the
    // inherited variables and is not merged with them.
    request.environment = std::map<std::string, std::string>{{"ONLY", "this"}};
    request.standardOutput = {4096, Overflow::fail};
    EXPECT_EQ(runChildProcess(request).standardOutput, "ONLY=this\n");

    // Without a map the child inherits the environment, including the variable set above. This
    // also proves that the first check could have seen it.
    request.environment.reset();
    EXPECT_NE(runChildProcess(request).standardOutput.find("TAVRO_RUNNER_TEST_SECRET=leak"), std::string::npos);
    ::unsetenv("TAVRO_RUNNER_TEST_SECRET");
}

TEST_F(ChildProcessRunnerTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
    ChildProcessRequest request;
    request.executable = "/bin/echo";
    // Each of these would change in a shell: a variable, a command separator and a command
    // substitution. They must be printed exactly as given.
    request.arguments = {"$HOME", "a b", "; rm -rf /", "`id`"};
    request.standardOutput = {4096, Overflow::fail};
    EXPECT_EQ(runChildProcess(request).standardOutput, "$HOME a b ; rm -rf / `id`\n");
}

TEST_F(ChildProcessRunnerTest, ProgramsThatCannotStartThrowTheSystemError) {
    auto notExecutable = folder / "plain";
    testkit::writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
    auto noInterpreterLine = folder / "bare";
    // Executable, but without a #! line, so the system refuses it. Some ways of starting a program
    // then fall back to a shell; if that happened, the file "ran" would appear.
    testkit::writeFile(noInterpreterLine, "echo ran > '" + (folder / "ran").string() + "'\n");
    ::chmod(noInterpreterLine.c_str(), 0755);

    struct Case {
        std::filesystem::path executable;
        int error;
    } cases[] = {
        {folder / "missing", ENOENT},
        {notExecutable, EACCES},
        {noInterpreterLine, ENOEXEC},  // never handed to a shell
    };
    for (const auto& c : cases) {
        ChildProcessRequest request;
        request.executable = c.executable;
        // The failure to start must come back as a std::system_error with the errno of the
        // attempt, not as a child that exited with some status.
        try {
            runChildProcess(request);
            ADD_FAILURE() << c.executable << " started";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error) << c.executable;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
}

TEST_F(ChildProcessRunnerTest, DescriptorsOfOursDoNotReachTheChild) {
    // A descriptor opened without close-on-exec elsewhere in the program must
    // not reach the tool; its standard streams must.
    int leaky = ::open("/dev/null", O_RDONLY);
    // If one of the standard descriptors were closed here, open could return its number, and the
    // last probe would then test a stream the child is meant to have.
    ASSERT_GE(leaky, 3);
    // Exits with 0 if the descriptor is open in the child and 1 if not. The exec makes test take
    // the shell's place, so /proc/self shows what the script was started with.
    auto probe = [&](int fd) {
        return runChildProcess(script("exec /usr/bin/test -e /proc/self/fd/" + std::to_string(fd))).exitStatus;
    };
    EXPECT_EQ(probe(1), 0);
    EXPECT_EQ(probe(2), 0);
    EXPECT_EQ(probe(leaky), 1);
    ::close(leaky);
}

TEST_F(ChildProcessRunnerTest, PassedDescriptorsBecomeThreeAndFourInOrderAndStayOurs) {
    // Two pipes whose read ends the child gets as 3 and 4; they are given
    // crosswise (the higher number first), so a copy made in place would
    // overwrite the other before it was copied.
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    // A few bytes fit into an empty pipe, so these writes cannot block although nobody reads yet.
    // The write ends are closed afterwards, or cat would never see the end of its input.
    ASSERT_EQ(::write(first[1], "one", 3), 3);
    ASSERT_EQ(::write(second[1], "two", 3), 3);
    ::close(first[1]);
    ::close(second[1]);
    // Descriptor 5 must not exist, since only two were passed. The closing true keeps the exit
    // status at 0 whatever that test finds, so a leak shows up in the output instead.
    ChildProcessRequest request = script("cat <&3; echo; cat <&4; echo; test -e /proc/self/fd/5 && echo leaked; true");
    request.passedDescriptors = {second[0], first[0]};
    const ChildProcessResult result = runChildProcess(request);
    EXPECT_TRUE(result.childExitedWithZero());
    // The order of the list counts, not the descriptor numbers: second became 3 and first became
    // 4.
    EXPECT_EQ(result.standardOutput, "two\none\n");
    // Still open here: the caller owns them.
    EXPECT_EQ(::fcntl(first[0], F_GETFD), FD_CLOEXEC);
    // The flag must also be unchanged. Clearing it on our own copy would let later children
    // inherit the descriptor.
    EXPECT_EQ(::fcntl(second[0], F_GETFD), FD_CLOEXEC);
    ::close(first[0]);
    ::close(second[0]);
}

TEST_F(ChildProcessRunnerTest, RunsInItsOwnProcessGroup) {
    // Field 5 of the stat file is the process group, and it is printed before the shell's own pid.
    // They are equal only if the shell leads its group.
    auto result = runChildProcess(script("cut -d' ' -f5 /proc/$$/stat; echo $$"));
    auto newline = result.standardOutput.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // The first line was cut before its newline, so one is added back to match the second.
    EXPECT_EQ(result.standardOutput.substr(0, newline) + "\n", result.standardOutput.substr(newline + 1));
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(ChildProcessRunnerReapTest, AChildReapedElsewhereNeitherHangsNorReadsAsSuccess) {
    // Something else in the program waiting for any child must not leave the
    // runner waiting forever (there is no deadline here) or invent a status.
    TempFolder folder;
    ChildProcessRequest request;
    request.executable = writeShellScript(folder / "tool", "sleep 0.2; exit 0");
    std::atomic<bool> stop{false};
    // Takes the status of any child that has exited, every 200 microseconds, racing the runner for
    // it. The flag is atomic because the main thread sets it while this loop reads it.
    std::jthread reaper([&] {
        while (!stop) {
            int status = 0;
            ::waitpid(-1, &status, WNOHANG);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto start = std::chrono::steady_clock::now();
    auto result = runChildProcess(request);
    stop = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.outcome, ChildProcessResult::Outcome::exited);
    // Either side may win the race: the runner reads the true 0, or it finds the status gone and
    // must say that it is unknown.
    EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == ChildProcessResult::unknownExitStatus);
}

TEST(ChildProcessRunnerReapTest, AChildReapedWhileItsOutputIsHandledIsUnknownAndNeverSpins) {
    // The run's thread is inside the output handler while the child exits and
    // another thread takes its status: the run finds a child it can no longer
    // wait for, and must neither loop on it nor read the status as 0.
    TempFolder folder;
    const auto handling = folder / "handling";
    const auto pidFile = folder / "child.pid";
    ChildProcessRequest request;
    // The pid is written before the line that triggers the handler, so the thief can know its
    // child by then. The script then waits for the file "handling" and exits with 1, so it cannot
    // end before the handler is running.
    request.executable = writeShellScript(folder / "tool", "echo $$ > '" + pidFile.string() +
                                                               "'; echo line; while [ ! -e '" + handling.string() +
                                                               "' ]; do sleep 0.01; done; exit 1");
    request.timeout = std::chrono::seconds(120);
    request.standardOutput = {4096, OutputCapture::Overflow::fail};
    testkit::ChildStatusThief thief(pidFile);
    request.onOutput = [&](ChildOutputStream, std::string_view) {
        // The file lets the child exit, and the handler then holds up the run until the status has
        // been taken. That fixes the order that the test above leaves to chance.
        testkit::writeFile(handling, "");
        thief.awaitTaken(std::chrono::seconds(20));
    };
    std::stop_source watchdog;
    // Stops the run after 60 s, before its own limit of 120 s. The run would then throw
    // CancellationError, which the check below reports as a failure instead of the test hanging.
    std::jthread stopper([&](std::stop_token done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done.stop_requested() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.stop_requested()) watchdog.request_stop();
    });
    ChildProcessResult result;
    EXPECT_NO_THROW(result = runChildProcess(request, watchdog.get_token())) << "the run never ended by itself";
    // Ends the watchdog's wait at once; without this the test would stay at the jthread's join for
    // the rest of the minute.
    stopper.request_stop();
    // Shows that the status really was taken elsewhere; otherwise the checks below would say
    // nothing about this case.
    EXPECT_TRUE(thief.taken());
    EXPECT_EQ(result.outcome, ChildProcessResult::Outcome::exited);
    EXPECT_EQ(result.exitStatus, ChildProcessResult::unknownExitStatus);
    EXPECT_FALSE(result.succeeded());
}

}  // namespace
}  // namespace tavro
