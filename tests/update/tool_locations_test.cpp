// Where tools are found: the install folder's libexec/tavro/, the support
// folder's override copies, and the rule that a tool runs only from a place
// nobody but the user can change.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/update/bundled_helpers.h"
#include "core/update/helper_store.h"
#include "core/update/tool_location_trust.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;

// Creates a small script and gives it an exact mode. The stream closes before chmod, which is
// needed because the umask shapes the mode of a new file. The tests only look the script up and
// judge it; they never run it.
void writeTool(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// An owner the test files do not belong to: as root the files are moved to
// another user; otherwise the check is asked on behalf of another user.
struct ForeignOwnership {
    ToolOwner owner;
    void give(const fs::path& path) const {
        // Changing a file's owner needs root, so for other users this does nothing and the foreign
        // owner value does the work.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 54321, 54321), 0) << path;
        }
    }
    static ForeignOwnership make() {
        // For example, user 1000 asks on behalf of 55321, to whom files of 1000 are foreign. Root
        // keeps its own identity and gives the files to 54321 instead.
        return {::geteuid() == 0 ? ToolOwner::currentUser() : ToolOwner{::geteuid() + 54321}};
    }
};

class ToolLocationsTest : public ::testing::Test {
protected:
    TempFolder temp;
    fs::path install = temp / "Tavro";
    // Lookups start from this path, so it has to sit in bin beside libexec for the bundled folder
    // to be found.
    fs::path program = install / "bin" / "Tavro";
    fs::path bundled = install / "libexec" / "tavro";
    fs::path overrides = temp / "support" / "helpers";

    void SetUp() override {
        writeTool(program, 0755);
        fs::create_directories(bundled);
        fs::create_directories(overrides);
    }
};

TEST_F(ToolLocationsTest, BundledToolsLieInLibexecTwoLevelsAboveTheProgram) {
    // Pure path arithmetic, as this path need not exist: dropping "Tavro" and then "bin" leaves
    // the install folder, to which libexec/tavro is added.
    EXPECT_EQ(BundledHelpers::directory("/home/u/.local/opt/Tavro/bin/Tavro"), "/home/u/.local/opt/Tavro/libexec/tavro");
    EXPECT_EQ(BundledHelpers::directory(program), bundled);
    EXPECT_EQ(HelperStore::overrideDirectory("/data/Tavro"), "/data/Tavro/helpers");
    EXPECT_EQ(HelperStore::executableName("yt-dlp"), "yt-dlp");
}

TEST_F(ToolLocationsTest, OnlyExecutableRegularFilesAreFound) {
    writeTool(bundled / "ffmpeg", 0755);
    writeTool(bundled / "ffprobe", 0644);
    // The folder gets mode 0755, so a check of the execute bits alone would accept it; it has to
    // be refused for not being a regular file.
    fs::create_directories(bundled / "yt-dlp");
    ::chmod((bundled / "yt-dlp").c_str(), 0755);

    EXPECT_EQ(BundledHelpers::executable("ffmpeg", program), bundled / "ffmpeg");
    EXPECT_EQ(BundledHelpers::executable("ffprobe", program), std::nullopt) << "no execute permission";
    EXPECT_EQ(BundledHelpers::executable("yt-dlp", program), std::nullopt) << "a folder of that name";
    EXPECT_EQ(BundledHelpers::executable("deno", program), std::nullopt) << "missing";
}

TEST_F(ToolLocationsTest, AnExecutableOverrideCopyWinsOverTheBundledOne) {
    writeTool(bundled / "yt-dlp", 0755);
    writeTool(bundled / "deno", 0755);
    writeTool(overrides / "yt-dlp", 0755);
    // Mode 0600 has no execute bit, so this copy exists but cannot run.
    writeTool(overrides / "deno", 0600);

    const auto bundledYtDlp = BundledHelpers::executable("yt-dlp", program);
    const auto bundledDeno = BundledHelpers::executable("deno", program);
    EXPECT_EQ(HelperStore::resolvedExecutable("yt-dlp", overrides, bundledYtDlp), overrides / "yt-dlp");
    EXPECT_EQ(HelperStore::resolvedExecutable("deno", overrides, bundledDeno), bundled / "deno")
        << "a copy that cannot run falls back to the bundled one";
    // With neither an override nor a bundled copy the answer is empty. On the next line a missing
    // override folder is no error either and simply yields the bundled tool.
    EXPECT_EQ(HelperStore::resolvedExecutable("ffmpeg", overrides, std::nullopt), std::nullopt);
    EXPECT_EQ(HelperStore::resolvedExecutable("yt-dlp", temp / "no-such-folder", bundledYtDlp), bundledYtDlp);
}

// Each row loosens either the tool or its folder and keeps the other strict, so a refusal points
// to one cause. The sticky bit does not help: it limits deleting and renaming, but others can
// still add files to the folder.
TEST_F(ToolLocationsTest, ToolsInPlacesOthersCanChangeAreNotUsed) {
    struct Case {
        const char* what;
        mode_t toolMode;
        mode_t folderMode;
    };
    const Case cases[] = {
        {"group-writable tool", 0775, 0700},
        {"world-writable tool", 0757, 0700},
        {"group-writable folder", 0755, 0770},
        {"world-writable folder", 0755, 0777},
        {"world-writable folder with the sticky bit", 0755, 01777},
    };
    for (const Case& c : cases) {
        const fs::path folder = temp / "shared";
        fs::remove_all(folder);
        writeTool(folder / "yt-dlp", c.toolMode);
        // Set after the tool is written, and by chmod, because the umask would remove the very
        // write bits under test from a new folder.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        EXPECT_FALSE(ToolLocationTrust::isTrustedExecutable(folder / "yt-dlp")) << c.what;
        // No bundled path is offered, so a refused override shows up as an empty result and not as
        // a fallback.
        EXPECT_EQ(HelperStore::resolvedExecutable("yt-dlp", folder, std::nullopt), std::nullopt) << c.what;
    }

    // The counterpart: the same tool with strict modes is accepted, so the refusals above are not
    // blanket ones.
    writeTool(overrides / "yt-dlp", 0755);
    EXPECT_TRUE(ToolLocationTrust::isTrustedExecutable(overrides / "yt-dlp"));
}

TEST_F(ToolLocationsTest, ToolsOwnedBySomeoneElseAreNotUsed) {
    const ForeignOwnership foreign = ForeignOwnership::make();
    writeTool(overrides / "yt-dlp", 0755);
    foreign.give(overrides / "yt-dlp");
    EXPECT_FALSE(ToolLocationTrust::isTrustedExecutable(overrides / "yt-dlp", foreign.owner));

    writeTool(bundled / "ffmpeg", 0755);
    // Only the folder is handed over here. Whoever owns it could swap the tool inside, so the
    // tool's own owner is not enough.
    foreign.give(bundled);
    EXPECT_EQ(BundledHelpers::executable("ffmpeg", program, foreign.owner), std::nullopt) << "folder of another user";
}

TEST_F(ToolLocationsTest, ALinkIsJudgedByBothItsOwnFolderAndItsTarget) {
    const fs::path shared = temp / "shared";
    fs::create_directories(shared);
    // Needs chmod, since the umask usually strips write permission for others from a new folder.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);

    // A trusted link to a tool in a folder anyone can write.
    writeTool(shared / "deno", 0755);
    // The link's own folder is fine; whoever can write to the target's folder could replace what
    // would run.
    fs::create_symlink(shared / "deno", overrides / "deno");
    EXPECT_FALSE(ToolLocationTrust::isTrustedExecutable(overrides / "deno"));

    // A link in a folder anyone can write, to a trusted tool.
    writeTool(bundled / "ffmpeg", 0755);
    // Here the target is fine, but the link itself could be swapped for another.
    fs::create_symlink(bundled / "ffmpeg", shared / "ffmpeg");
    EXPECT_FALSE(ToolLocationTrust::isTrustedExecutable(shared / "ffmpeg"));

    // A trusted link to a trusted tool, as a distribution's alternatives do.
    fs::create_symlink(bundled / "ffmpeg", overrides / "ffmpeg");
    EXPECT_TRUE(ToolLocationTrust::isTrustedExecutable(overrides / "ffmpeg"));
    // The result is the path of the link, not the resolved target.
    EXPECT_EQ(HelperStore::resolvedExecutable("ffmpeg", overrides, std::nullopt), overrides / "ffmpeg");

    // With no target there is nothing to judge, so the answer is no and not an exception.
    fs::create_symlink(temp / "nowhere", overrides / "dangling");
    EXPECT_FALSE(ToolLocationTrust::isTrustedExecutable(overrides / "dangling"));
}

}  // namespace
}  // namespace tavro
