/*
 * Runs Completeness::inspect and Completeness::revalidated on files in a temporary folder and
 * compares the FileCheck they return. A few tests use the real ffprobe; the others put a small
 * shell script in its place, so that the probe's output, exit status and side effects are chosen
 * by the test. Most calls go through untimedInspect, whose clock stands still, while the test of
 * misbehaving probes has a second thread move its clock to bring deadlines on. After each fixture
 * test, TearDown requires that no ended child process is left unreaped.
 */
#include "core/media/output_checks.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/observed_clock.h"
#include "tests/support/process_table.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using Verdict = FileCheck::Verdict;
using testkit::TempFolder;
using testkit::writeFile;
using testkit::writeShellScript;

// GoogleTest builds a new fixture object for each test, so the folder starts empty and both
// counters start again at zero.
class CompletenessInspectTest : public ::testing::Test {
protected:
    // A probe that was killed but never waited for would stay behind as a zombie. This runs even
    // after an ASSERT has ended a test early, so those paths are covered too.
    void TearDown() override { EXPECT_TRUE(testkit::zombieChildren().empty()); }

    // Counting before use names the scripts probe1, probe2 and so on. One test can therefore hold
    // several scripts without overwriting an earlier one.
    std::filesystem::path stub(std::string_view body) {
        return writeShellScript(folder / ("probe" + std::to_string(++stubs_)), body);
    }
    // The content is a run of 'm' and no media, which is enough where a script plays the probe.
    // The default size passes the Completeness::minimumBytes limit, so tests about probe answers
    // are not cut short by the size check.
    std::filesystem::path mediaFile(std::size_t bytes = 20'000) {
        auto path = folder / ("media" + std::to_string(++files_) + ".mp4");
        writeFile(path, std::string(bytes, 'm'));
        return path;
    }

    // A check whose probe has no deadline in effect: the time stands still.
    // These tests are about verdicts, and a loaded machine may start ffprobe
    // slowly.
    FileCheck untimedInspect(const std::filesystem::path& path, const std::optional<std::filesystem::path>& probe,
                             std::int64_t minimumBytes) {
        // The limit of 10 can never run out here, because it is measured on a clock that nothing
        // advances.
        return Completeness::inspect(path, probe, minimumBytes, 10, {}, stillClock_);
    }

    TempFolder folder;

private:
    // Private, so the test bodies, which are derived classes, cannot advance it by mistake and
    // bring a deadline into untimedInspect.
    ManualMonotonicClock stillClock_;
    int stubs_ = 0;
    int files_ = 0;
};

TEST_F(CompletenessInspectTest, RealMediaIsVerifiedAndDamagedMediaIsNot) {
    auto ffprobe = testkit::findTool("ffprobe");
    ASSERT_TRUE(ffprobe) << "ffprobe is needed";
    const std::string fullSize = "320x240";
    for (const char* extension : {"mp4", "mkv"}) {
        auto path = folder / (std::string("clip.") + extension);
        // Both sources last two seconds and -shortest ends the file with the shorter one. Sound
        // and picture frames need not end exactly there, hence the tolerance of 0.1 on the
        // duration below.
        ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=" + fullSize + ":rate=25", "-f",
                                        "lavfi", "-i", "sine=duration=2", "-shortest", path.string()}));
        auto check = untimedInspect(path, ffprobe, Completeness::minimumBytes);
        EXPECT_EQ(check.verdict, Verdict::verified) << extension << ": " << check.reason;
        EXPECT_EQ(check.reason, "verified");
        EXPECT_TRUE(check.complete);
        ASSERT_TRUE(check.durationSeconds);
        EXPECT_NEAR(*check.durationSeconds, 2.0, 0.1);
        EXPECT_EQ(check.identity, FileIdentity::read(path));
        EXPECT_EQ(check.bytes, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    }

    // An mp4 cut short loses its index; random bytes are no media at all.
    auto full = testkit::readFile(folder / "clip.mp4");
    auto truncated = folder / "truncated.mp4";
    // The command above does not ask for the index at the front, so ffmpeg writes it last and the
    // first half of the bytes lacks it.
    writeFile(truncated, full.substr(0, full.size() / 2));
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 generator(20261214);
    std::string noise(40'000, '\0');
    for (char& c : noise) c = static_cast<char>(generator());
    auto random = folder / "random.mp4";
    writeFile(random, noise);
    for (const auto& path : {truncated, random}) {
        // A minimum of one byte takes the size check out of play: the refusal has to come from
        // what ffprobe says.
        auto check = untimedInspect(path, ffprobe, 1);
        EXPECT_EQ(check.verdict, Verdict::invalid) << path;
        EXPECT_EQ(check.reason, "unreadable media") << path;
        EXPECT_FALSE(check.complete);
        // Even a refused file keeps its identity, so the verdict stays tied to the file it was
        // made about.
        EXPECT_TRUE(check.identity);
    }

    // A real file without any playable time.
    auto empty = folder / "empty.mp4";
    // The silent source never ends by itself; "-t 0" stops it before the first sample, leaving a
    // readable container with nothing in it.
    ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "anullsrc", "-t", "0", "-c:a", "aac", empty.string()}));
    auto check = untimedInspect(empty, ffprobe, 1);
    EXPECT_EQ(check.reason, "no playable duration");
    EXPECT_EQ(check.verdict, Verdict::invalid);
    // The zero is kept as a measured duration. An empty optional would fail this comparison.
    EXPECT_EQ(check.durationSeconds, 0.0);
}

TEST_F(CompletenessInspectTest, APlaylistPosingAsMediaCannotMakeTheProbeConnectAnywhere) {
    auto ffprobe = testkit::findTool("ffprobe");
    ASSERT_TRUE(ffprobe);
    testkit::SilentListener listener;
    const std::string port = std::to_string(listener.port());

    auto path = folder / "video.mp4";
    // The playlist's only segment points at the listener's port, so a probe that followed it would
    // show up there. The newlines only add size.
    writeFile(path, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nhttp://127.0.0.1:" + port +
                             "/segment.ts\n#EXT-X-ENDLIST\n" + std::string(20'000, '\n'));
    auto check = untimedInspect(path, ffprobe, 1);
    // The test leaves open whether the file is invalid or inconclusive; it must just not pass as
    // media.
    EXPECT_NE(check.verdict, Verdict::verified);

    // The short wait lets a connection that is still on its way be noticed.
    EXPECT_FALSE(listener.connectionArrived(std::chrono::milliseconds(100)))
        << "the probe connected to the playlist's server";
}

TEST_F(CompletenessInspectTest, ProbeIsGivenOnlyLocalFilesAndAFileUrl) {
    auto arguments = folder / "arguments";
    // One argument is printed per line, so a path split at its space would appear as two lines.
    // The final 3 is a valid duration and lets the check end as verified.
    auto probe = stub("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + arguments.string() + "'; echo 3");
    auto path = folder / "-odd name?.mp4";
    writeFile(path, std::string(100, 'x'));
    // This call has to come first, since it is the script's run that creates the arguments file
    // read below.
    EXPECT_EQ(untimedInspect(path, probe, 1).verdict, Verdict::verified);
    EXPECT_EQ(testkit::readFile(arguments),
              "-v\nerror\n-show_entries\nformat=duration\n-of\ndefault=noprint_wrappers=1:nokey=1\n"
              "-protocol_whitelist\nfile\nfile:" +
                  path.string() + "\n");
}

TEST_F(CompletenessInspectTest, ProbeAnswersBecomeVerdicts) {
    // A probe that reports no usable number, is killed or fails for an unrelated reason gives
    // inconclusive, and complete stays true: a tool that cannot answer does not condemn the file.
    // Only a duration of zero or less, or a failure with a known marker in any letter case, makes
    // it invalid. For example "0.000000" parses to 0.0 and is refused, while "inf" counts as no
    // answer. The 12 printed before kill -9 is ignored because the probe did not end normally.
    struct Case {
        const char* script;
        Verdict verdict;
        const char* reason;
        bool complete;
        std::optional<double> duration;
    } cases[] = {
        {"echo '  12.5  '", Verdict::verified, "verified", true, 12.5},
        {"echo 0.000000", Verdict::invalid, "no playable duration", false, 0.0},
        {"echo -3", Verdict::invalid, "no playable duration", false, -3.0},
        {"echo N/A", Verdict::inconclusive, Completeness::toolUnavailableReason, true, std::nullopt},
        {"echo inf", Verdict::inconclusive, Completeness::toolUnavailableReason, true, std::nullopt},
        {"echo", Verdict::inconclusive, Completeness::toolUnavailableReason, true, std::nullopt},
        {"echo 'x: Invalid Data Found When Processing Input' >&2; exit 1", Verdict::invalid, "unreadable media",
         false, std::nullopt},
        {"echo 'MOOV ATOM NOT FOUND' >&2; exit 1", Verdict::invalid, "unreadable media", false, std::nullopt},
        {"echo 'EBML header parsing failed' >&2; exit 2", Verdict::invalid, "unreadable media", false,
         std::nullopt},
        {"echo 'Permission denied' >&2; exit 1", Verdict::inconclusive, Completeness::toolUnavailableReason, true,
         std::nullopt},
        {"echo 12; kill -9 $$", Verdict::inconclusive, Completeness::toolUnavailableReason, true, std::nullopt},
        // The markers only count on failure.
        {"echo 'Invalid data found when processing input' >&2; echo 7", Verdict::verified, "verified", true, 7.0},
    };
    // Each case gets its own file and script, so no case can inherit the state of another.
    for (const auto& c : cases) {
        auto path = mediaFile();
        auto check = untimedInspect(path, stub(c.script), Completeness::minimumBytes);
        EXPECT_EQ(check.verdict, c.verdict) << c.script;
        EXPECT_EQ(check.reason, c.reason) << c.script;
        EXPECT_EQ(check.complete, c.complete) << c.script;
        EXPECT_EQ(check.durationSeconds, c.duration) << c.script;
        EXPECT_EQ(check.bytes, 20'000) << c.script;
        EXPECT_TRUE(check.exists);
        // Reading the identity again after the probe must give the same value, because these
        // scripts leave the file alone.
        EXPECT_EQ(check.identity, FileIdentity::read(path)) << c.script;
    }
}

TEST_F(CompletenessInspectTest, MisbehavingProbesEndWithNothingLeftRunning) {
    auto pidFile = folder / "background.pid";
    struct Case {
        std::string script;
        Verdict verdict;
        // Counted on the probe's clock, not in real time.
        double timeout;
        // Whether probe time passes (quickly, on the probe's clock) once the
        // probe has started; otherwise it stands still and the probe must end
        // by itself, however slowly a loaded machine runs it.
        bool timePasses;
    } cases[] = {
        // Megabytes of errors before the marker: drained while running, tail kept.
        {"i=0; while [ $i -lt 40 ]; do head -c 131072 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done; "
         "echo 'Invalid data found when processing input' >&2; exit 1",
         Verdict::invalid, 20, false},
        {"head -c 10000000 /dev/zero; echo 5", Verdict::inconclusive, 20, false},
        {"sleep 30", Verdict::inconclusive, 1.5, true},
        {"trap '' TERM; sleep 30", Verdict::inconclusive, 1.5, true},
        {"sleep 30 & echo $! > '" + pidFile.string() + "'; echo 5", Verdict::inconclusive, 600, true},
    };
    for (const auto& c : cases) {
        // The loop variable is a reference into the array, so its distance from the start is the
        // case's index. Separate pid files keep one case from reading the group of another.
        auto groupFile = folder / ("group" + std::to_string(&c - cases) + ".pid");
        testkit::ObservedClock clock;
        // Declared after the clock and the pid path that it uses by reference. The jthread stops
        // and joins in its destructor, so it is gone before they are, even if an ASSERT leaves the
        // loop early.
        std::jthread timeKeeper([&](std::stop_token done) {
            if (!c.timePasses) return;
            // Time starts only when the script has written its pid. Otherwise a slow start could
            // use up the 1.5 seconds before the script runs at all.
            while (!done.stop_requested() && !std::filesystem::exists(groupFile))
                std::this_thread::sleep_for(5ms);
            while (!done.stop_requested()) {
                // Time runs at most about ten times as fast as real time: 1.5 seconds take 15
                // steps, roughly 150 ms. The limit of 600 would take 6000 steps, at least 60 real
                // seconds, so the case with the background sleep can only meet the bound below if
                // the check gives up well before its timeout.
                clock.advance(100ms);
                std::this_thread::sleep_for(10ms);
            }
        });
        auto start = std::chrono::steady_clock::now();
        // The pid is written before the case's own commands, so it is known even if the script is
        // then killed. It is used below as the id of the process group the probe runs in.
        auto check = Completeness::inspect(mediaFile(), stub("echo $$ > '" + groupFile.string() + "'; " + c.script),
                                           Completeness::minimumBytes, c.timeout, {}, clock);
        timeKeeper.request_stop();
        EXPECT_EQ(check.verdict, c.verdict) << c.script;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << c.script;
        auto group = testkit::waitForPidFile(groupFile);
        ASSERT_TRUE(group) << c.script;
        // Covers the shell that ignores TERM and also children such as sleep, which killing the
        // shell alone would leave running.
        EXPECT_TRUE(testkit::liveMembersOfGroup(*group).empty()) << c.script;
    }
    // The background sleep outlives the shell that started it, so it is looked up by its own pid.
    auto background = testkit::waitForPidFile(pidFile);
    ASSERT_TRUE(background);
    EXPECT_FALSE(testkit::processIsRunning(*background));
}

TEST_F(CompletenessInspectTest, FileStatesBeforeAnyProbe) {
    // This probe would call any file verified with five seconds. Another verdict below therefore
    // shows that the state of the file decided.
    auto probe = stub("echo 5");
    // One byte short of the minimum passed on the next line.
    auto small = mediaFile(16'383);
    auto check = untimedInspect(small, probe, 16'384);
    EXPECT_EQ(check.reason, "file too small (16383 bytes)");
    EXPECT_EQ(check.verdict, Verdict::invalid);
    EXPECT_FALSE(check.complete);
    EXPECT_EQ(check.bytes, 16'383);
    EXPECT_EQ(check.identity, FileIdentity::read(small));

    EXPECT_EQ(untimedInspect(mediaFile(0), probe, 1).reason, "file too small (0 bytes)");

    // Without a probe the file is accepted as saved, not verified, and no duration is known.
    auto saved = untimedInspect(mediaFile(), std::nullopt, Completeness::minimumBytes);
    EXPECT_EQ(saved.reason, "saved");
    EXPECT_EQ(saved.verdict, Verdict::saved);
    EXPECT_TRUE(saved.complete);
    EXPECT_FALSE(saved.durationSeconds);

    // A probe that is named but cannot be started differs from having none: the result is
    // inconclusive, yet the file still counts as complete.
    auto missingTool = untimedInspect(mediaFile(), folder / "no-such-probe", 1);
    EXPECT_EQ(missingTool.verdict, Verdict::inconclusive);
    EXPECT_TRUE(missingTool.complete);

    // The link's target is a good file of 20,000 bytes. The expected size of 0 shows that the link
    // is not followed.
    auto link = folder / "link.mp4";
    std::filesystem::create_symlink(mediaFile(), link);
    auto linked = untimedInspect(link, probe, 1);
    EXPECT_EQ(linked, FileCheck::make(true, 0, std::nullopt, false, Completeness::symbolicLinkReason,
                                      Verdict::inconclusive));

    auto directory = untimedInspect(folder.path(), probe, 1);
    EXPECT_EQ(directory, FileCheck::make(true, 0, std::nullopt, false, "not a regular file", Verdict::invalid));

    // The second path treats a regular file as a folder, which the system reports with another
    // error than a plain missing name. Both have to count as missing.
    for (const auto& path : {folder / "missing.mp4", small / "below-a-file"}) {
        auto missing = untimedInspect(path, probe, 1);
        EXPECT_EQ(missing.reason, "file missing") << path;
        EXPECT_TRUE(missing.observedMissing);
        EXPECT_FALSE(missing.exists);
        EXPECT_EQ(missing.verdict, Verdict::invalid);
        EXPECT_FALSE(missing.identity);
    }
}

TEST_F(CompletenessInspectTest, AFileReplacedDuringTheProbeIsNotTrusted) {
    auto path = mediaFile();
    auto replacement = folder / "replacement";
    // The script moves a new file of 30,000 bytes over the checked path and then answers with a
    // good duration. The answer may belong to either file, so inspect has to look at the path
    // again after the probe, report the new size and drop the 12.5.
    auto probe = stub("head -c 30000 /dev/zero > '" + replacement.string() + "'; mv '" + replacement.string() +
                      "' '" + path.string() + "'; echo 12.5");
    auto check = untimedInspect(path, probe, 1);
    EXPECT_EQ(check, FileCheck::make(true, 30'000, std::nullopt, true, Completeness::changedFileReason,
                                     Verdict::inconclusive));
    EXPECT_FALSE(check.identity);
}

TEST_F(CompletenessInspectTest, RevalidationTrustsOnlyAnUnchangedFile) {
    auto path = mediaFile();
    auto check = untimedInspect(path, std::nullopt, 1);
    ASSERT_TRUE(check.identity);
    EXPECT_EQ(Completeness::revalidated(check, path), check);

    // Without an identity there is nothing to compare, so even an untouched file is reported as
    // changed. The size is still taken from the disk.
    auto anonymous = check;
    anonymous.identity.reset();
    EXPECT_EQ(Completeness::revalidated(anonymous, path),
              FileCheck::make(true, 20'000, std::nullopt, true, Completeness::changedFileReason,
                              Verdict::inconclusive));

    // A file once seen missing that is there again is not the file we checked.
    auto reappeared = check;
    reappeared.observedMissing = true;
    EXPECT_EQ(Completeness::revalidated(reappeared, path).reason, Completeness::changedFileReason);

    std::filesystem::remove(path);
    // With the file gone the result is built anew: it no longer exists, has 0 bytes and is not
    // complete, whatever the earlier check said.
    EXPECT_EQ(Completeness::revalidated(check, path),
              FileCheck::make(false, 0, std::nullopt, false, Completeness::changedFileReason,
                              Verdict::inconclusive));
}

// Without an explicit verdict, make derives it from the complete flag: true gives saved, false
// gives invalid. NaN and infinity are dropped, so a stored duration is a finite number.
TEST(FileCheckTest, MakeDefaultsTheVerdictAndDropsNonFiniteDurations) {
    EXPECT_EQ(FileCheck::make(true, 1, std::nullopt, true, "r").verdict, FileCheck::Verdict::saved);
    EXPECT_EQ(FileCheck::make(true, 1, std::nullopt, false, "r").verdict, FileCheck::Verdict::invalid);
    EXPECT_FALSE(FileCheck::make(true, 1, std::numeric_limits<double>::quiet_NaN(), true, "r").durationSeconds);
    EXPECT_FALSE(FileCheck::make(true, 1, std::numeric_limits<double>::infinity(), true, "r").durationSeconds);
    auto inconclusive = Completeness::inconclusive(false, 5);
    EXPECT_FALSE(inconclusive.complete);
    EXPECT_EQ(inconclusive.verdict, FileCheck::Verdict::inconclusive);
    EXPECT_EQ(inconclusive.reason, Completeness::toolUnavailableReason);
}

}  // namespace
}  // namespace tavro
