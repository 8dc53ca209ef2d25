// The install of a verified release archive over an install folder, with the
// real swap helper.

#include "core/update/install_folder_swapper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/http/scripted_http_client.h"
#include "core/runtime/manual_scheduler.h"
#include "core/util/crypto.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_archives.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using Case = AppUpdateInstallError::Case;
using testkit::ArchiveEntry;
using testkit::archiveEntriesOf;
using testkit::InstallFolderOptions;
using testkit::makeArchive;
using testkit::runInstalledProgram;

// Lists entry names in sorted order, because a directory iterator promises no order and the tests
// compare whole lists. A folder that does not exist gives an empty list, so a check for leftovers
// passes whether the folder was emptied or removed.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test its own temporary folder with version 1.1.0 installed in opt/Tavro and a
// separate tmp folder for the swapper's working files. Every update in the tests starts from that
// 1.1.0 state, unless the test names another target.
class InstallFolderSwapperTest : public ::testing::Test {
protected:
    InstallFolderSwapperTest() {
        fs::create_directories(temporary);
        testkit::writeInstallFolder(installed, {.version = "1.1.0"});
        environment.temporaryRoot = temporary;
        environment.defaultInstallPath = folder.path() / "default" / "Tavro";
        environment.swapHelper = TAVRO_UPDATE_SWAP_HELPER;
    }

    // The archive entries of a fresh install folder of `options`, changed by
    // `edit` before the entries are taken.
    std::vector<ArchiveEntry> release(InstallFolderOptions options = {}, const std::function<void(const fs::path&)>& edit = {},
                                      const std::string& top = "Tavro") {
        // A fresh identifier for each tree lets one test build several releases without their
        // files mixing. The folder on disk is called Tavro in every case; only `top` decides the
        // path the entries get inside the archive.
        const fs::path tree = folder.path() / ("build-" + makeUuid()) / "Tavro";
        testkit::writeInstallFolder(tree, options);
        if (edit) edit(tree);
        return archiveEntriesOf(tree, top);
    }

    // Sends the bytes through the real downloader, since the swapper takes a VerifiedUpdateArchive
    // and not a plain path. The digest is computed from the same bytes, so a malformed archive
    // still gets through the download and the refusal comes from the swapper. The offer says 1.2.0
    // even when the archive holds another version; the version the swapper checks is the one given
    // to install().
    VerifiedUpdateArchive verified(const std::string& bytes) {
        const std::string url = "https://cdn.example/" + makeUuid() + ".zip";
        http.add(url, {200}, bytes);
        const AppRelease offered{"1.2.0", url, sha256Hex(bytes), std::nullopt, 8, 1, 2};
        ManualScheduler deadlines;
        return AppUpdateDownloader(http, deadlines, folder.path())
            .downloadVerifiedArchive(offered, std::nullopt, std::nullopt, 1 << 26);
    }
    VerifiedUpdateArchive verified(const std::vector<ArchiveEntry>& entries) { return verified(makeArchive(entries)); }

    // An empty target stands for `installed`, because a default argument cannot name a non-static
    // member. The 0 and false sit where the waiting test passes a process number and asks for a
    // relaunch. With them the swap is expected to be complete on return, so callers look at the
    // folder at once.
    void install(const VerifiedUpdateArchive& archive, std::optional<std::string> version = "1.2.0",
                 std::optional<std::string> team = std::nullopt, const fs::path& target = {}) {
        swapper().install(archive, target.empty() ? installed : target, "Tavro", "com.tavro.app", std::move(version),
                          std::move(team), 0, false);
    }

    // Returns the error by value so a test can compare its kind or its whole message. An exception
    // of another type passes through and fails the test. If the install succeeds, the failure is
    // recorded here and the returned error only lets the caller go on.
    AppUpdateInstallError refusal(const VerifiedUpdateArchive& archive, std::optional<std::string> version = "1.2.0",
                                  std::optional<std::string> team = std::nullopt) {
        try {
            install(archive, std::move(version), std::move(team));
        } catch (const AppUpdateInstallError& error) {
            return error;
        }
        ADD_FAILURE() << "installed";
        return AppUpdateInstallError(Case::installFailed);
    }

    // The installed folder still runs as 1.1.0, matches its manifest, and
    // nothing of the attempt is left beside it or in the temporary folder.
    void expectUnchanged() {
        EXPECT_EQ(runInstalledProgram(installed), "1.1.0");
        const auto manifest = InstallManifest::decode(testkit::readFile(installed / "share/tavro/install-manifest.json"));
        EXPECT_NO_THROW(verifyInstallTree(installed, manifest));
        // Compares the whole list, so a staging or backup folder under any name shows up, not just
        // a missing Tavro.
        EXPECT_EQ(names(installed.parent_path()), std::vector<std::string>{"Tavro"});
        EXPECT_TRUE(names(temporary).empty());
    }

    // Builds a new swapper on each call, so a test that changes `environment` first has its change
    // used by the next install.
    InstallFolderSwapper swapper() const { return InstallFolderSwapper(environment); }

    // Must stay the first member: `temporary` and `installed` are built from its path, and members
    // are initialised in the order they are declared.
    testkit::TempFolder folder{"tavro-swap"};
    fs::path temporary = folder.path() / "tmp";
    fs::path installed = folder.path() / "opt" / "Tavro";
    AppBundleSwapEnvironment environment;
    MemoryHTTPClient http;
};

TEST_F(InstallFolderSwapperTest, AGoodUpdateReplacesTheInstallFolder) {
    const auto archive = verified(release());
    install(archive);
    EXPECT_EQ(runInstalledProgram(installed), "1.2.0");
    const auto manifest = InstallManifest::decode(testkit::readFile(installed / "share/tavro/install-manifest.json"));
    EXPECT_EQ(manifest.version, "1.2.0");
    EXPECT_NO_THROW(verifyInstallTree(installed, manifest));
    EXPECT_EQ(names(installed.parent_path()), std::vector<std::string>{"Tavro"});
    EXPECT_TRUE(names(temporary).empty());
}

TEST_F(InstallFolderSwapperTest, TheRealBundleIsFoundBesideMacOSXLeftoversAndTarArchivesWork) {
    // The copy under __MACOSX carries 6.6.6 so that a wrong choice is noticed: it would fail the
    // check for 1.2.0. It must not count as a second bundle either, whereas a copy under any
    // ordinary folder, such as Nested in the next test, does.
    auto entries = release();
    auto copy = release({.version = "6.6.6"}, {}, "__MACOSX/Tavro");
    entries.insert(entries.end(), copy.begin(), copy.end());
    install(verified(entries));
    EXPECT_EQ(runInstalledProgram(installed), "1.2.0");

    // Installs over the 1.2.0 folder from the step above, so a folder that was itself put there by
    // an update is updated again.
    const auto tar = verified(makeArchive(release({.version = "1.3.0"}), testkit::ArchiveFormat::tarGzip));
    install(tar, "1.3.0");
    EXPECT_EQ(runInstalledProgram(installed), "1.3.0");
}

TEST_F(InstallFolderSwapperTest, ArchivesWithoutExactlyOneWellFormedBundleAreRefused) {
    const auto removeProgram = [](const fs::path& tree) { fs::remove(tree / "bin" / "Tavro"); };
    struct Row {
        const char* what;
        std::vector<ArchiveEntry> entries;
    };
    // Every row must end in bundleNotFound, including those whose tree also disagrees with its
    // manifest. The main program is therefore examined before the files are compared with the
    // manifest, where a difference would give codeSignatureInvalid.
    std::vector<Row> rows;
    {
        auto two = release();
        auto other = release({}, {}, "Nested/Tavro");
        two.insert(two.end(), other.begin(), other.end());
        rows.push_back({"two bundles", two});
    }
    rows.push_back({"a bundle of another name", release({}, {}, "Tavro Media")});
    {
        // The complete tree is in the archive under the name Real, and Tavro only points to it. A
        // link with the right name does not count as the bundle.
        auto linked = release({}, {}, "Real");
        linked.push_back(ArchiveEntry::symlink("Tavro", "Real"));
        rows.push_back({"the bundle only as a link", linked});
    }
    rows.push_back({"a hidden bundle", release({}, {}, ".Tavro")});
    rows.push_back({"no main program", release({}, [&](const fs::path& tree) {
                        removeProgram(tree);
                        // Rewrites the manifest after the program is gone, so the row is about the
                        // absent program and not about a manifest left as it was before the
                        // removal.
                        testkit::rewriteInstallManifest(tree, InstallManifest::decode(testkit::readFile(
                                                                  tree / "share/tavro/install-manifest.json")));
                    })});
    rows.push_back({"a main program that is not executable", release({}, [](const fs::path& tree) {
                        fs::permissions(tree / "bin" / "Tavro", fs::perms(0644));
                    })});
    rows.push_back({"a main program that is a link", release({}, [](const fs::path& tree) {
                        fs::remove(tree / "bin" / "Tavro");
                        // The target is relative to bin and names a file that exists there, so the
                        // link resolves. It is refused for being a link, not for being broken.
                        fs::create_symlink("TavroHost", tree / "bin" / "Tavro");
                    })});
    // Joined to bin, this name leads back to the install folder itself, so the manifest's
    // executable has to be a plain file name.
    rows.push_back({"a main program named ..", release({.executable = ".."})});
    rows.push_back({"a manifest that does not decode", release({}, [](const fs::path& tree) {
                        testkit::writeFile(tree / "share/tavro/install-manifest.json", "{");
                    })});
    // All rows share one installed folder, so it is checked after each refusal and damage shows up
    // at the row that caused it.
    for (const auto& row : rows) {
        EXPECT_EQ(refusal(verified(row.entries)).kind(), Case::bundleNotFound) << row.what;
        expectUnchanged();
    }
}

TEST_F(InstallFolderSwapperTest, IdentifierAndVersionMustBeTheOnesExpected) {
    EXPECT_EQ(refusal(verified(release({.bundleIdentifier = "com.other.app"}))).kind(), Case::bundleIdentifierMismatch);
    EXPECT_EQ(refusal(verified(release({.version = "1.2.1"}))),
              AppUpdateInstallError::installFailed("Update bundle version mismatch (expected 1.2.0, got 1.2.1)."));
    // An empty version in the manifest is a mismatch like any other, and the message shows it as
    // "unknown" instead of leaving a gap.
    EXPECT_EQ(refusal(verified(release({.version = ""}))),
              AppUpdateInstallError::installFailed("Update bundle version mismatch (expected 1.2.0, got unknown)."));
    expectUnchanged();
    // Without an expected version the version check is skipped, so 9.9 goes in although the
    // download was offered as 1.2.0.
    install(verified(release({.version = "9.9"})), std::nullopt);
    EXPECT_EQ(runInstalledProgram(installed), "9.9");
}

TEST_F(InstallFolderSwapperTest, FilesMustMatchTheManifestAndTheTeam) {
    struct Row {
        const char* what;
        std::vector<ArchiveEntry> entries;
        std::optional<std::string> team;
    };
    // The first five rows change the tree after its manifest was written and leave the manifest
    // alone, so the two disagree. They expect no team; the last two have an intact tree and fail
    // on the team alone.
    const Row rows[] = {
        {"a changed file", release({}, [](const fs::path& tree) {
             testkit::writeFile(tree / "share/tavro/extension/manifest.json", "{\"evil\": true}");
         })},
        {"an unlisted file", release({}, [](const fs::path& tree) { testkit::writeFile(tree / "bin/extra", "x"); })},
        {"a listed file missing", release({}, [](const fs::path& tree) { fs::remove(tree / "bin/TavroHost"); })},
        {"a changed execute bit", release({}, [](const fs::path& tree) {
             // The bytes stay the same, so the digest still matches and only the executable flag
             // differs.
             fs::permissions(tree / "libexec/tavro/tool", fs::perms(0644));
         })},
        {"a link retargeted", release({}, [](const fs::path& tree) {
             fs::remove(tree / "lib/current");
             // The new target exists and lies inside the folder, so the link is refused only
             // because it differs from the one in the manifest.
             fs::create_symlink("../bin", tree / "lib/current");
         })},
        {"no team where one is expected", release(), "AB12CD34EF"},
        {"another team", release({.teamIdentifier = "ZZ12CD34EF"}), "AB12CD34EF"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(refusal(verified(row.entries), "1.2.0", row.team).kind(), Case::codeSignatureInvalid) << row.what;
        expectUnchanged();
    }
    // The same team on both sides is accepted, which shows that the two team rows were refused for
    // their values and not because a team was asked for.
    install(verified(release({.teamIdentifier = "AB12CD34EF"})), "1.2.0", "AB12CD34EF");
    EXPECT_EQ(runInstalledProgram(installed), "1.2.0");
}

TEST_F(InstallFolderSwapperTest, MalformedExpectationsFailBeforeAnythingIsWritten) {
    const auto archive = verified(release());
    // The first team has nine characters, one fewer than the team used elsewhere; the second has
    // ten, but in lower case.
    for (const char* team : {"AB12CD34E", "ab12cd34ef"}) {
        EXPECT_EQ(refusal(archive, "1.2.0", team).kind(), Case::codeSignatureInvalid) << team;
    }
    try {
        // Calls the staging step directly because install() in this fixture has a fixed bundle
        // identifier, and here the identifier is the malformed part: it contains a space.
        swapper().stageAndVerify(archive, "Tavro", "com.tavro app", "1.2.0", "AB12CD34EF");
        FAIL();
    } catch (const AppUpdateInstallError& error) {
        EXPECT_EQ(error.kind(), Case::codeSignatureInvalid);
    }
    expectUnchanged();
}

// One entry that climbs out of the folder refuses the whole archive, although the other entries
// form a good release. Unpacked straight into the temporary folder it would land beside it, which
// is checked by name; from a subfolder it would land inside, where expectUnchanged() finds it.
TEST_F(InstallFolderSwapperTest, AnUnsafeArchiveIsNotUnpacked) {
    auto entries = release();
    entries.push_back(ArchiveEntry::file("../escape", "x"));
    EXPECT_EQ(refusal(verified(entries)), AppUpdateInstallError::installFailed("Could not unpack the update archive."));
    EXPECT_FALSE(fs::exists(temporary.parent_path() / "escape"));
    expectUnchanged();
}

TEST_F(InstallFolderSwapperTest, TargetsThatAreNotInstallFoldersOrNotWritableAreRefused) {
    const auto archive = verified(release());
    // An existing folder without an install manifest is refused, while a target that does not
    // exist yet is accepted, as the next test shows.
    const fs::path plain = folder.path() / "plain";
    fs::create_directories(plain);
    try {
        install(archive, "1.2.0", std::nullopt, plain);
        FAIL();
    } catch (const AppUpdateInstallError& error) {
        EXPECT_EQ(error, AppUpdateInstallError::installFailed("In-app updates require an installed Tavro folder."));
    }
    // A file where the destination's folder should be.
    testkit::writeFile(folder.path() / "blocked", "x");
    // A regular file in the path stops the write for every user. Permission bits would not do,
    // because root ignores them.
    const fs::path unwritable = folder.path() / "blocked" / "Tavro";
    try {
        install(archive, "1.2.0", std::nullopt, unwritable);
        FAIL();
    } catch (const AppUpdateInstallError& error) {
        EXPECT_EQ(error.userMessage(), "Cannot write to " + unwritable.string() +
                                           ". Install the new Tavro package, or move the Tavro folder to one you can write, and try again.");
    }
    expectUnchanged();
}

TEST_F(InstallFolderSwapperTest, AnInstallWhereNoneIsYetMovesTheFolderIn) {
    // Neither fresh nor fresh/opt exists, so the missing parent folders have to be created as
    // well.
    const fs::path fresh = folder.path() / "fresh" / "opt" / "Tavro";
    install(verified(release()), "1.2.0", std::nullopt, fresh);
    EXPECT_EQ(runInstalledProgram(fresh), "1.2.0");
    EXPECT_EQ(names(fresh.parent_path()), std::vector<std::string>{"Tavro"});
}

TEST_F(InstallFolderSwapperTest, AHelperThatCannotStartLeavesEverythingAsItWas) {
    // The release itself is good, so the attempt gets as far as starting the helper, and what was
    // staged by then has to be removed again. Only the start of the message is compared, as the
    // rest depends on the cause.
    environment.swapHelper = folder.path() / "missing-helper";
    const auto error = refusal(verified(release()));
    EXPECT_EQ(error.kind(), Case::installFailed);
    EXPECT_TRUE(error.userMessage().starts_with("Could not launch installer helper: ")) << error.userMessage();
    expectUnchanged();
}

TEST_F(InstallFolderSwapperTest, TheHelperWaitsForTheApplicationThenSwapsAndRelaunches) {
    const fs::path marker = folder.path() / "relaunched.txt";
    const auto archive = verified(release({.launchMarker = marker}));
    // The child stands for the running application whose end the helper waits for.
    const pid_t application = ::fork();
    ASSERT_GE(application, 0);
    // After a fork the child should only exec or leave. _exit skips the exit handlers and buffered
    // output inherited from the test program, and the limited sleep keeps a forgotten child from
    // staying forever.
    if (application == 0) {
        ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    swapper().install(archive, installed, "Tavro", "com.tavro.app", "1.2.0", std::nullopt, application, true);
    // The helper is waiting: the old folder is still in place and runs.
    EXPECT_EQ(runInstalledProgram(installed), "1.1.0");

    ::kill(application, SIGTERM);
    ::waitpid(application, nullptr, 0);
    // The child has been reaped by this point; until then its process number would still exist as
    // a zombie. The 120 seconds are only an upper limit, since the loop ends as soon as the marker
    // is complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The shell creates the marker before it writes to it: wait for the whole line.
    const auto started = [&] { return fs::exists(marker) && testkit::readFile(marker) == "started 1.2.0\n"; };
    while (!started() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stops here after a timeout, so the failure reads as a missing marker and not as an error
    // from reading one.
    ASSERT_TRUE(fs::exists(marker));
    EXPECT_EQ(testkit::readFile(marker), "started 1.2.0\n");
    // Read once, right after the relaunch, so the helper must have removed the old folder before
    // it starts the new program.
    EXPECT_EQ(names(installed.parent_path()), std::vector<std::string>{"Tavro"});
}

TEST(InstallFolderSwapperTargetTest, ReplacesTheRunningFolderOnlyWhenItIsOurs) {
    testkit::TempFolder folder("tavro-target");
    const fs::path ours = folder.path() / "Tavro";
    testkit::writeInstallFolder(ours);
    const fs::path theirs = folder.path() / "Other";
    testkit::writeInstallFolder(theirs, {.bundleIdentifier = "com.other.app"});
    // Is only compared with the result, so it need not exist.
    const fs::path fallback = "/home/user/.local/opt/Tavro";
    const auto resolve = [&](const fs::path& current) {
        return InstallFolderSwapper::resolveTargetAppURL(current, "com.tavro.app", fallback);
    };
    EXPECT_EQ(resolve(ours), ours);
    // A path with a trailing slash compares unequal to one without, so the result has to be
    // normalised before it is returned.
    EXPECT_EQ(resolve(ours.string() + "/"), ours);
    // The folder x is never created, so the ".." must be resolved even though the operating system
    // could not follow this path.
    EXPECT_EQ(resolve(folder.path() / "x" / ".." / "Tavro"), ours);
    EXPECT_EQ(resolve(theirs), fallback);
    EXPECT_EQ(resolve(folder.path() / "missing"), fallback);
    EXPECT_EQ(resolve("/media/usb/Tavro"), fallback);
    EXPECT_EQ(resolve("/run/media/user/usb/Tavro"), fallback);
    EXPECT_EQ(InstallFolderSwapper::defaultInstallURL().filename(), "Tavro");
    EXPECT_EQ(InstallFolderSwapper::defaultExpectedTeamIdentifier(), std::nullopt);
}

}  // namespace
}  // namespace tavro
