// The shortcut actions as a user runs them: the built Tavro program with an
// action's arguments (offscreen, in a home of its own), with and without a
// running Tavro, its output and exit status checked.

#include "app/shortcuts/shortcut_command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/app/shortcut_media_test_support.h"
#include "tests/support/server_process.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh temporary root holding its own home and tmp folder, while the sample
// media is made once and shared by the suite. Tests copy the samples into their own root before
// cutting, so one test's output can't change another's names.
class ShortcutCommandLineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = std::make_unique<testkit::ShortcutMedia>(); }
    static void TearDownTestSuite() { media.reset(); }

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(root / "tmp");
    }

    // Builds the argument vector run through env, which drops the two session variables, points
    // the home, data, config and temporary folders into this test's root and then replaces itself
    // with Tavro. The process id therefore stays the same, which the interrupt test relies on when
    // it signals the child. Arguments are passed as separate strings with no shell, so spaces in
    // paths need no quoting.
    std::vector<std::string> command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-u", "XDG_RUNTIME_DIR",
                                      "-u", "DBUS_SESSION_BUS_ADDRESS",
                                      "HOME=" + home.string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "TMPDIR=" + (root / "tmp").string(),
                                      "QT_QPA_PLATFORM=offscreen",
                                      TAVRO_APP_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    testkit::ToolResult tavro(const std::vector<std::string>& arguments) const {
        return testkit::runTool(command(arguments));
    }

    // A final newline adds no empty entry: "a\nb\n" gives two lines and empty text gives none, so
    // the size equals the number of printed paths.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    static std::unique_ptr<testkit::ShortcutMedia> media;
    // Must be declared before home, whose initializer uses it; members are initialized in
    // declaration order.
    testkit::TempFolder root{"tavro-shortcut-cli"};
    fs::path home = root / "home";
};

std::unique_ptr<testkit::ShortcutMedia> ShortcutCommandLineTest::media;

TEST_F(ShortcutCommandLineTest, HelpListsTheActions) {
    const auto help = tavro({"--help"});
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    EXPECT_NE(help.out.find("Tavro trim FILE"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Split video by chapters in Tavro"), std::string::npos);
    EXPECT_NE(help.out.find("Tavro status"), std::string::npos);
    EXPECT_TRUE(help.err.empty()) << help.err;
}

// Cuts first with no other Tavro running, then again beside one, and compares the two results.
TEST_F(ShortcutCommandLineTest, TrimsAndSplitsWithAndWithoutARunningTavro) {
    if (!media->ready()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const fs::path folder = root / "media";
    const fs::path plain = testkit::ShortcutMedia::copyInto(media->plain(), folder, "Talk.mp4");
    const fs::path chaptered = testkit::ShortcutMedia::copyInto(media->chaptered(), folder, "Lecture.mp4");

    const auto exact = tavro({"trim", plain.string(), "--start", "1", "--end", "3"});
    ASSERT_EQ(exact.exitStatus, 0) << exact.err;
    ASSERT_EQ(lines(exact.out).size(), 1u) << exact.out;
    // Standard output holds just the path of the new clip, which lands beside its source.
    const fs::path clip = lines(exact.out)[0];
    EXPECT_EQ(clip.parent_path(), folder);
    // From 1 to 3 seconds is a 2 second clip; the 0.2 leaves room for frame and container
    // rounding.
    EXPECT_NEAR(testkit::probedDuration(clip), 2.0, 0.2);

    const auto split = tavro({"split-chapters", chaptered.string(), "--fast"});
    ASSERT_EQ(split.exitStatus, 0) << split.err;
    const auto files = lines(split.out);
    // One path is printed for each chapter, and the files go into a folder named after the source.
    ASSERT_EQ(files.size(), 3u) << split.out;
    for (const auto& file : files) EXPECT_EQ(fs::path(file).parent_path(), folder / "Lecture - Chapters");

    // A running Tavro is neither needed nor disturbed: the action runs here.
    testkit::ServerProcess running(command({}), root / "running.log");
    // Waits up to 60 seconds for the start message in the log. The existence check comes first so
    // that the log isn't read before it has been created.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!fs::exists(root / "running.log") ||
            testkit::readFile(root / "running.log").find("Tavro is running.") == std::string::npos)) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(running.running()) << testkit::readFile(root / "running.log");
    const auto fast = tavro({"trim", plain.string(), "--start=1", "--end=3", "--fast"});
    ASSERT_EQ(fast.exitStatus, 0) << fast.err;
    // The same range asks for the same name as the first clip, which is still there, so the new
    // file gets " (2)" after its stem instead of replacing it.
    EXPECT_EQ(fs::path(lines(fast.out).at(0)).stem().string(), clip.stem().string() + " (2)");
    EXPECT_EQ(fast.out.find("handed over"), std::string::npos);
    EXPECT_TRUE(running.running());
    // No temporary copy of ours stays (the running Tavro keeps Qt's
    // runtime folder there).
    for (const auto& name : testkit::folderEntries(root / "tmp")) {
        // A search with rfind from position 0 matches only at the start, so npos means the name
        // lacks this prefix.
        EXPECT_EQ(name.rfind("tavro-intent-", 0), std::string::npos) << name;
    }
}

// Exit status 2 stands for arguments that were refused, 1 for an action that was accepted and then
// failed.
TEST_F(ShortcutCommandLineTest, BadArgumentsAndFailuresPrintTheSentenceWithAnExitStatus) {
    fs::create_directories(root / "media");
    testkit::writeFile(root / "media" / "notes.txt", "not media");
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string sentence;
    };
    // This file is never created. Cases that pair it with a bad option still expect the option's
    // sentence, which pins that arguments are checked before the file is opened.
    const std::string missing = (root / "media" / "gone.mp4").string();
    const Case cases[] = {
        {{"trim"}, 2, "Name the media file, or - to read it from standard input."},
        {{"trim", missing, "--start", "-1"}, 2, "Start time must be a valid non-negative number of seconds."},
        {{"trim", missing, "--start", "2", "--end", "1"}, 2,
         "End time must be at least 0.1 seconds after the start time."},
        {{"trim", missing, "--speed", "2"}, 2, "Tavro trim has no option --speed. See Tavro --help."},
        {{"download", "https://user:pw@example.test/v"}, 2,
         "Enter an absolute HTTP or HTTPS URL without embedded credentials or a fragment."},
        {{"status", "x"}, 2, "Tavro status takes no arguments."},
        {{"trim", missing}, 1, "The selected media file could not be opened."},
        {{"split-chapters", missing}, 1, "The selected media file could not be opened."},
        // The download and status actions that get past their arguments run
        // on a model: see ShortcutProgramTest.
    };
    for (const auto& c : cases) {
        const auto result = tavro(c.arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.arguments.front() << ": " << result.err;
        // The comparison is exact, so any extra warning on standard error fails the case as well.
        EXPECT_EQ(result.err, c.sentence + "\n") << c.arguments.front();
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    // These failures show only after the media has been probed, so they need the tools: a file
    // without several chapters, and a start at 60 seconds, past the end of the sample.
    if (media->ready()) {
        const fs::path plain = testkit::ShortcutMedia::copyInto(media->plain(), root / "media", "plain.mp4");
        const auto split = tavro({"split-chapters", plain.string()});
        EXPECT_EQ(split.exitStatus, 1);
        EXPECT_EQ(split.err, "This file does not contain multiple chapters to split.\n");
        const auto past = tavro({"trim", plain.string(), "--start", "60"});
        EXPECT_EQ(past.exitStatus, 1);
        EXPECT_EQ(past.err, "Start time exceeds the media duration.\n");
    }
    // No action was mistaken for the window's start.
    EXPECT_FALSE(fs::exists(home / ".local/share/Tavro/app.sock"));
}

// Whether any process runs with `text` in its command line.
bool someProcessMentions(const std::string& text) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Folders in /proc whose names are all digits are processes; the other entries are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline;
        try {
            cmdline = testkit::readFile(entry.path() / "cmdline");
        } catch (...) {
            continue;  // ended meanwhile
        }
        // The kernel separates arguments in cmdline with NUL bytes, so the text is found only if
        // it lies within a single argument, as a path does.
        if (cmdline.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_F(ShortcutCommandLineTest, InterruptStopsALongCutAndLeavesNothing) {
    if (!media->ready()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const fs::path folder = root / "long";
    fs::create_directories(folder);
    const fs::path source = folder / "Long.mp4";
    // 40 seconds at 25 frames a second makes 1000 frames, which gives the test time to interrupt
    // the cut before it ends.
    ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=duration=40:size=1280x720:rate=25", "-c:v",
                                    "libx264", "-preset", "ultrafast", source.string()}));

    // The raw pointers refer into these strings, so argv must stay alive and unchanged until the
    // spawn. The list ends with a null pointer, as exec requires.
    auto argv = command({"trim", source.string()});
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (root / "cut.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open of descriptor 1, since the actions run in order and this one sends
    // standard error to the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawn returns the error number itself and doesn't search PATH, which is why the first
    // argument is a full path.
    ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Once ffmpeg writes its hidden file, the cut is under way.
    bool writing = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        for (const auto& name : testkit::folderEntries(folder)) {
            writing = writing || name.rfind(".tavro-trim-", 0) == 0;
        }
        if (!writing) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(writing) << testkit::readFile(root / "cut.log");
    // The signal goes to this one process, not to its group, so a child such as ffmpeg doesn't get
    // it and has to be stopped by Tavro.
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Tavro must end by its own exit, not be killed by the signal, since only then can it clean
    // up. The status is 128 + 2 = 130.
    ASSERT_TRUE(WIFEXITED(status)) << testkit::readFile(root / "cut.log");
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    // Neither the hidden partial file nor a finished clip may remain beside the source.
    EXPECT_EQ(testkit::folderEntries(folder), std::set<std::string>{"Long.mp4"});
    // The path lies in this test's own temporary folder, so a match could only be a process left
    // over from this cut.
    EXPECT_FALSE(someProcessMentions(source.string()));
}

// Calls the command line code inside the test process, with streams in place of the real ones.
// Bytes have no source folder to put the clip beside, so it goes to the download folder given in
// the tools.
TEST_F(ShortcutCommandLineTest, BytesFromStandardInputGoToTheDownloadFolder) {
    if (!media->ready()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    std::istringstream in(testkit::ShortcutMedia::bytesOf(media->plain()));
    ShortcutTools tools{testkit::findTool("ffmpeg"), testkit::findTool("ffprobe"), root / "Downloads", root / "tmp"};
    TrimLocalMediaIntent intent{ShortcutFile::ofBytes(in, "From Stdin.mp4"), 0, 1, false};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ShortcutCommandLine::run(intent, tools, nullptr, out, err), 0) << err.str();
    const fs::path clip = lines(out.str()).at(0);
    EXPECT_EQ(clip.parent_path(), root / "Downloads");
    // The clip takes its name from the one given with the bytes, without the extension.
    EXPECT_EQ(clip.filename().string().rfind("From Stdin (Clip ", 0), 0u);
}

}  // namespace
}  // namespace tavro
