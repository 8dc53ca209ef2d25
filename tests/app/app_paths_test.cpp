// The application's folders and where it finds its tools: the install
// folder's own tools, updated copies in the support folder, the home folder
// and the search path, in that order; a release build's tools only from its
// install folder; places others can write passed over.

#include "app/model/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/app/app_test_environment.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::writeFile;
using testkit::writeProgram;

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask drops the
// file type and keeps the permission and special bits: a folder with 040700 gives 0700. If the
// call fails, the expectation is recorded and the result is 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The environment is plain data that a test changes before it calls paths(), and each call builds
// a new AppPaths from it, so a lookup sees the current environment and the files on disk at that
// moment. The members depend on their order: root comes first, then the environment made from it,
// then the folders taken from both.
class AppPathsTest : public ::testing::Test {
protected:
    TempFolder root{"tavro-paths"};
    AppEnvironment environment = testkit::appEnvironmentIn(root.path());
    // A copy, so it still names the folder after a test clears environment.home.
    fs::path home = environment.home;
    // Where the install folder keeps its own tools. It has to agree with the place of
    // environment.executable.
    fs::path bundle = root / "install" / "libexec" / "tavro";
    fs::path usrBin = root / "usr" / "bin";
    fs::path localBin = root / "usr" / "local" / "bin";

    void SetUp() override {
        writeProgram(environment.executable);
        // Replaces the machine's own search path, so tools installed there cannot change a result.
        // The order matters: localBin is asked before usrBin.
        environment.searchPath = {localBin, usrBin};
    }
    AppPaths paths() const { return AppPaths(environment); }
    // Only puts the name together. AppPaths::support() also creates the folder, which the
    // migration tests must be able to avoid.
    fs::path support() const { return environment.dataHome / "Tavro"; }
};

TEST_F(AppPathsTest, FoldersLieWhereTheUserExpectsThem) {
    const AppPaths p = paths();
    EXPECT_EQ(p.defaultOutput(), home / "Downloads" / "Tavro");
    // Asking for the output folder does not create it, unlike the support folder below.
    EXPECT_FALSE(fs::exists(p.defaultOutput()));
    EXPECT_EQ(p.settingsFile(), home / ".config" / "Tavro" / "Tavro.conf");
    EXPECT_EQ(p.legacySettingsFile(), home / ".config" / "Zendrofel" / "Zendrofel.conf");

    EXPECT_EQ(p.support(), support());
    EXPECT_TRUE(fs::is_directory(support()));
    EXPECT_EQ(modeOf(support()), 0700u);
    EXPECT_EQ(p.safariGroupSocket(), support() / "safari.sock");

    // One that others may enter is closed to them.
    ASSERT_EQ(::chmod(support().c_str(), 0755), 0);
    // Called for its effect: a folder that already exists is set from 0755 back to 0700.
    p.support();
    EXPECT_EQ(modeOf(support()), 0700u);
}

TEST_F(AppPathsTest, AReleaseBuildsSafariSocketLiesInItsGroupFolder) {
    // Has to be set before paths() is called. Without a team the socket lies in the support
    // folder, as the test above shows.
    environment.releaseTeam = "ABCDE12345";
    const fs::path group = environment.dataHome / "ABCDE12345.com.tavro.ipc";
    EXPECT_EQ(paths().safariGroupSocket(), group / "s.sock");
    EXPECT_TRUE(fs::is_directory(group));
    EXPECT_EQ(modeOf(group), 0700u);
}

// Reading the support folder only makes sure it exists; the earlier
// installation is brought over once, at start, by its own call.
TEST_F(AppPathsTest, ReadingTheSupportFolderMigratesNothing) {
    const fs::path earlier = environment.dataHome / "Zendrofel";
    // The comma expression creates the folder before the file in it is written.
    writeFile((fs::create_directories(earlier), earlier / "jobs.json"), "[]");
    const AppPaths p = paths();
    // The earlier jobs.json is there to be found, so an empty folder proves that reading alone
    // brings nothing over.
    EXPECT_TRUE(fs::is_empty(p.support()));

    // No value means success. A failure comes back as text, as in the next test.
    EXPECT_EQ(p.migrateEarlierInstallation(), std::nullopt);
    EXPECT_TRUE(fs::exists(support() / "jobs.json"));

    fs::remove(support() / "jobs.json");
    EXPECT_TRUE(fs::is_empty(p.support())) << "a later read does not bring it back";
}

TEST_F(AppPathsTest, AMigrationThatFailsIsReportedNotThrown) {
    const fs::path earlier = environment.dataHome / "Zendrofel";
    fs::create_directories(earlier);
    writeFile(earlier / "jobs.json", "[]");
    fs::create_directories(environment.dataHome);
    // A plain file under the folder's name makes creating the folder impossible, and does so even
    // for a user whom permissions would not stop.
    writeFile(support(), "a file where the folder belongs");
    const auto failure = paths().migrateEarlierInstallation();
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
}

// Each step adds a tool in a place of higher rank and leaves the lower ones where they are, so a
// changed answer shows which place wins.
TEST_F(AppPathsTest, ADevelopmentBuildPrefersItsOwnThenHomeThenSearchPath) {
    writeProgram(usrBin / "ffmpeg");
    writeProgram(usrBin / "ffprobe");
    writeProgram(usrBin / "node");
    EXPECT_EQ(paths().ffmpegURL(), usrBin / "ffmpeg");
    EXPECT_EQ(paths().ffprobeURL(), usrBin / "ffprobe");
    // No yt-dlp has been written anywhere, and a missing tool is an empty result.
    EXPECT_EQ(paths().ytdlpURL(), std::nullopt);
    EXPECT_EQ(paths().jsRuntime(), (JavaScriptRuntime{"node", usrBin / "node"}));

    // The search path in its order.
    writeProgram(localBin / "ffmpeg");
    EXPECT_EQ(paths().ffmpegURL(), localBin / "ffmpeg");
    // The home folder before the search path.
    writeProgram(home / ".local" / "bin" / "ffmpeg");
    writeProgram(home / ".local" / "bin" / "node");
    EXPECT_EQ(paths().ffmpegURL(), home / ".local" / "bin" / "ffmpeg");
    EXPECT_EQ(paths().jsRuntime(), (JavaScriptRuntime{"node", home / ".local" / "bin" / "node"}));
    // deno anywhere wins over node.
    writeProgram(usrBin / "deno");
    // The kind of runtime counts before the place: deno in the last search folder beats node in
    // the home folder.
    EXPECT_EQ(paths().jsRuntime(), (JavaScriptRuntime{"deno", usrBin / "deno"}));
    // The install folder's own tools first of all.
    writeProgram(bundle / "ffmpeg");
    writeProgram(bundle / "deno");
    EXPECT_EQ(paths().ffmpegURL(), bundle / "ffmpeg");
    // Between two copies of deno, the place decides again.
    EXPECT_EQ(paths().jsRuntime(), (JavaScriptRuntime{"deno", bundle / "deno"}));
}

TEST_F(AppPathsTest, FfprobeComesFromBesideTheFfmpegInUse) {
    writeProgram(localBin / "ffmpeg");
    writeProgram(localBin / "ffprobe");
    // By the usual order this copy would win, since home comes before the search path. The one
    // beside the ffmpeg in use is still preferred, which keeps the two programs from the same
    // place.
    writeProgram(home / ".local" / "bin" / "ffprobe");
    EXPECT_EQ(paths().ffprobeURL(), localBin / "ffprobe");
    // Without one beside it, the usual order.
    fs::remove(localBin / "ffprobe");
    EXPECT_EQ(paths().ffprobeURL(), home / ".local" / "bin" / "ffprobe");
}

TEST_F(AppPathsTest, AnUpdatedExtractorInTheSupportFolderWinsWhenItCanRun) {
    writeProgram(bundle / "yt-dlp");
    writeProgram(usrBin / "yt-dlp");
    EXPECT_EQ(paths().ytdlpURL(), bundle / "yt-dlp");
    const fs::path updated = support() / "helpers" / "yt-dlp";
    // Written without any execute permission, so that its place alone would make it win.
    writeProgram(updated, 0644);
    EXPECT_EQ(paths().ytdlpURL(), bundle / "yt-dlp") << "not executable: passed over";
    ASSERT_EQ(::chmod(updated.c_str(), 0755), 0);
    // For yt-dlp the support folder ranks above the install folder, so an update takes effect
    // without changing the installation.
    EXPECT_EQ(paths().ytdlpURL(), updated);
}

TEST_F(AppPathsTest, AReleaseBuildRunsOnlyItsOwnTools) {
    environment.releaseTeam = "ABCDE12345";
    // Every place a development build would search is filled, while the install folder is still
    // empty. The empty results below therefore show that none of these places is used.
    for (const char* tool : {"ffmpeg", "ffprobe", "yt-dlp", "deno", "node"}) {
        writeProgram(usrBin / tool);
        writeProgram(home / ".local" / "bin" / tool);
        writeProgram(support() / "helpers" / tool);
    }
    EXPECT_EQ(paths().ffmpegURL(), std::nullopt);
    EXPECT_EQ(paths().ffprobeURL(), std::nullopt);
    EXPECT_EQ(paths().ytdlpURL(), std::nullopt);
    EXPECT_EQ(paths().jsRuntime(), std::nullopt);

    for (const char* tool : {"ffmpeg", "ffprobe", "yt-dlp", "deno", "node"}) writeProgram(bundle / tool);
    EXPECT_EQ(paths().ffmpegURL(), bundle / "ffmpeg");
    EXPECT_EQ(paths().ffprobeURL(), bundle / "ffprobe");
    EXPECT_EQ(paths().ytdlpURL(), bundle / "yt-dlp") << "not the support folder's copy";
    // Both runtimes are present now, and deno is preferred here as well.
    EXPECT_EQ(paths().jsRuntime(), (JavaScriptRuntime{"deno", bundle / "deno"}));
}

// A tool that someone else could swap between two runs is not used.
TEST_F(AppPathsTest, ToolsInFoldersOthersCanWriteArePassedOver) {
    writeProgram(localBin / "ffmpeg");
    writeProgram(usrBin / "ffmpeg");
    // Only the folder is opened to others. The ffmpeg in it is unchanged, yet it is passed over,
    // because whoever can write to the folder can replace the file.
    ASSERT_EQ(::chmod(localBin.c_str(), 0777), 0);
    EXPECT_EQ(paths().ffmpegURL(), usrBin / "ffmpeg");
    // Now the folder is in order and the file itself is writable by all, which is enough to rule
    // it out. No candidate is left after that.
    ASSERT_EQ(::chmod((usrBin / "ffmpeg").c_str(), 0777), 0);
    EXPECT_EQ(paths().ffmpegURL(), std::nullopt);
}

// Joining an empty home with ".local/bin" would give a relative path, and the answer would then
// depend on where the program was started.
TEST_F(AppPathsTest, WithoutAHomeNothingIsLookedUpRelativeToTheWorkingFolder) {
    environment.home.clear();
    environment.searchPath.clear();
    EXPECT_EQ(paths().ffmpegURL(), std::nullopt);
}

TEST(AppEnvironmentParsingTest, SearchPathKeepsAbsoluteFoldersInOrderOnce) {
    using AppEnvironmentParsing::searchPath;
    // A null pointer is what getenv returns for an unset variable. It gives the same empty list as
    // an empty string.
    EXPECT_EQ(searchPath(nullptr), std::vector<fs::path>{});
    EXPECT_EQ(searchPath(""), std::vector<fs::path>{});
    // Of the six entries, ".", the empty one and "bin" are dropped as not absolute,
    // "/usr/local/bin/" loses its trailing slash, and the second "/usr/bin" is a repeat. Two
    // remain, in their first order.
    EXPECT_EQ(searchPath("/usr/bin:.::bin:/usr/local/bin/:/usr/bin"),
              (std::vector<fs::path>{"/usr/bin", "/usr/local/bin"}));
    // Doubled slashes and ".." are resolved: "/a//b/../c" becomes "/a/c".
    EXPECT_EQ(searchPath("/a//b/../c"), std::vector<fs::path>{"/a/c"});
}

TEST(AppEnvironmentParsingTest, RelativeXdgFoldersAreIgnored) {
    using AppEnvironmentParsing::xdgFolder;
    EXPECT_EQ(xdgFolder("/data", "/home/u/.local/share"), "/data");
    // Without its leading slash the value is relative, so the fallback is used, just as for an
    // empty or unset variable.
    EXPECT_EQ(xdgFolder("data", "/home/u/.local/share"), "/home/u/.local/share");
    EXPECT_EQ(xdgFolder("", "/home/u/.local/share"), "/home/u/.local/share");
    EXPECT_EQ(xdgFolder(nullptr, "/home/u/.local/share"), "/home/u/.local/share");
}

}  // namespace
}  // namespace tavro
