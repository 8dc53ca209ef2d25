/*
 * Runs MediaProcess::run on small shell scripts that stand for the helper tool, and checks its
 * output limits, its deadline, pipes left open after the exit, cancellation and the conversion of
 * time-outs. Most tests go by real time. The one on open pipes runs the call on a second thread
 * and moves an ObservedClock by hand, using files to learn the child's pid and to let it exit.
 */
#include "core/media/media_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/observed_clock.h"
#include "tests/support/process_table.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using testkit::TempFolder;
using testkit::writeShellScript;

class MediaProcessTest : public ::testing::Test {
protected:
    // Applies to each test, so a run ended by a limit, a time-out or a cancellation must have
    // reaped its child as well.
    void TearDown() override { EXPECT_TRUE(testkit::zombieChildren().empty()); }

    // The counter gives every script its own name, so runs within one test do not overwrite each
    // other's.
    std::filesystem::path tool(std::string_view body) {
        return writeShellScript(folder / ("helper" + std::to_string(++tools_)), body);
    }

    // The sentence of the EngineError the run throws, or "returned " + output.
    std::string outcome(std::string_view body, double timeout = 60, std::int64_t maximumBytes = 100) {
        try {
            return "returned " + MediaProcess::run(tool(body), {}, timeout, maximumBytes, std::nullopt);
        } catch (const EngineError& error) {
            // Does not end the test, so the sentence is still returned and compared.
            EXPECT_EQ(error.kind(), EngineError::Case::unsupported);
            return error.message();
        }
    }

    TempFolder folder;

private:
    int tools_ = 0;
};

TEST_F(MediaProcessTest, LimitsAndStatusesGiveTheirSentences) {
    // The default maximum of 100 bytes applies: 100 bytes pass and 101 fail. Error output has its
    // own limit: 8192 bytes are accepted and left out of the result, while 8193 fail although the
    // output is just "ok".
    struct Case {
        std::string body;
        std::string expected;
    } cases[] = {
        {"exit 0", "returned "},
        {"head -c 100 /dev/zero | tr '\\0' a", "returned " + std::string(100, 'a')},
        {"head -c 101 /dev/zero", MediaProcess::exceededMessage},
        {"head -c 8192 /dev/zero >&2; printf ok", "returned ok"},
        {"head -c 8193 /dev/zero >&2; printf ok", MediaProcess::exceededMessage},
        {"printf complete; echo 'secret detail' >&2; exit 4", MediaProcess::failedMessage},
        {"kill -9 $$", MediaProcess::failedMessage},
        {"sleep 30 & exit 0", MediaProcess::notClosedMessage},
    };
    // A non-zero exit and a death by signal give the same sentence, without the script's output.
    // In the last row the shell exits at once, but its background sleep still holds the pipes.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.expected) << c.body;
}

TEST_F(MediaProcessTest, TheDeadlineCountsFromTheStart) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome("sleep 30", 0.3), MediaProcess::exceededMessage);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);  // not the child's 30 s
    // Becomes 0 ms, which must mean a deadline already due and not the absence of one.
    EXPECT_EQ(outcome("sleep 5", 0.0004), MediaProcess::exceededMessage);
}

TEST_F(MediaProcessTest, ADescendantKeepingThePipesIsGivenAtMostTheCloseGrace) {
    // Time moves only by hand, and only once the run has seen each step, so
    // a slow shell start on a loaded machine cannot turn into a time-out.
    struct Case {
        const char* name;
        // In the first row the deadline is far off, so the grace of 1000 ms decides. In the
        // second, 9.5 of 10 s are used up before the exit, so the 500 ms left decide.
        double timeoutSeconds;
        std::chrono::milliseconds beforeTheExit;  // clock time that passes while the child runs
        std::chrono::milliseconds allowedAfterTheExit;
    } cases[] = {
        {"the close grace", 20, 0ms, 1000ms},
        {"the deadline comes first", 10, 9500ms, 500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ObservedClock clock;
        // The row's index keeps the files apart; a go file left from the first row would let the
        // second child exit at once.
        const auto pidFile = folder / (std::string("helper-") + std::to_string(&c - cases) + ".pid");
        const auto go = folder / (std::string("go-") + std::to_string(&c - cases));
        // The shell writes its pid, leaves a sleep that inherits the pipes, and then loops until
        // the go file appears, so the test chooses the moment of its exit.
        const auto program = tool("echo $$ > '" + pidFile.string() + "'; sleep 30 & while [ ! -e '" + go.string() +
                                  "' ]; do sleep 0.01; done; exit 0");
        std::stop_source stop;
        auto run = std::async(std::launch::async, [&]() -> std::string {
            try {
                return "returned " +
                       MediaProcess::run(program, {}, c.timeoutSeconds, 100, std::nullopt, stop.get_token(), clock);
            } catch (const EngineError& error) {
                return error.message();
            }
        });
        // A failed step must not leave the run waiting for a clock nobody moves.
        struct StopAtExit {
            std::stop_source& stop;
            // Declared after run and so destroyed before it: the stop is requested before the
            // future's destructor, which waits for the async thread.
            ~StopAtExit() { stop.request_stop(); }
        } stopAtExit{stop};
        const auto ended = [&] { return run.wait_for(0s) == std::future_status::ready; };

        const auto pid = testkit::waitForPidFile(pidFile);
        ASSERT_TRUE(pid);
        ASSERT_TRUE(clock.awaitReadings(2, ended));
        clock.advance(c.beforeTheExit);
        ASSERT_TRUE(clock.awaitReadings(2, ended)) << "ended before the child did";

        testkit::writeFile(go, "");
        // Bounded to about 60 s of real time (6000 times 10 ms). The run's clock stands still
        // meanwhile, so this uses up none of its allowance.
        for (int i = 0; i < 6000 && testkit::processIsRunning(*pid); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(testkit::processIsRunning(*pid));
        ASSERT_TRUE(clock.awaitReadings(2, ended));  // the run has seen the exit

        // One millisecond short of the limit, at 999 or 499 ms after the exit, the run must still
        // be waiting; the last millisecond then has to end it.
        clock.advance(c.allowedAfterTheExit - 1ms);
        EXPECT_TRUE(clock.awaitReadings(2, ended)) << "gave up before its time";
        clock.advance(1ms);
        // Real time again, so a run that never ends fails here and does not block in get().
        ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(run.get(), MediaProcess::notClosedMessage);
    }
}

TEST_F(MediaProcessTest, CancellationAndStartFailuresPassThrough) {
    std::stop_source stop;
    // Stops the run from another thread while it is under way. The jthread joins when destroyed,
    // which happens before the stop source it refers to goes.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    EXPECT_THROW(MediaProcess::run(tool("sleep 30"), {}, 30, 100, std::nullopt, stop.get_token()),
                 CancellationError);
    EXPECT_THROW(MediaProcess::run(folder / "missing", {}, 30, 100, std::nullopt), std::system_error);
}

TEST_F(MediaProcessTest, TimeoutsBecomeWholeMilliseconds) {
    using std::chrono::milliseconds;
    EXPECT_EQ(MediaProcess::timeoutMilliseconds(20), milliseconds(20'000));
    // Fractions are cut off, not rounded: 1.9 ms becomes 1.
    EXPECT_EQ(MediaProcess::timeoutMilliseconds(0.0019), milliseconds(1));
    EXPECT_EQ(MediaProcess::timeoutMilliseconds(0.0004), milliseconds(0));
    EXPECT_EQ(MediaProcess::timeoutMilliseconds(-1), milliseconds(0));
    // NaN counts as due at once, like a negative value, and a value too large for the type is held
    // at its maximum, so neither reaches an overflowing conversion.
    EXPECT_EQ(MediaProcess::timeoutMilliseconds(std::nan("")), milliseconds(0));
    EXPECT_EQ(MediaProcess::timeoutMilliseconds(1e300), milliseconds::max());
}

}  // namespace
}  // namespace tavro
