// The rules of the leftover sweep and of the held temporaries it knows: in a
// folder a user sees, only regular files and folders with a name this system
// alone writes, and whose lock nobody holds, are removed; links, entries of
// another name or of the other kind, and temporaries that are being written
// stay. In a private work folder, the entries nothing wants are put aside.

#include "core/platform/leftover_sweep.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/platform/held_temporary.h"
#include "core/util/text.h"
#include "tests/support/file_contents.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::placeFile;
using testkit::readFile;
using testkit::TempFolder;
using testkit::writeFile;

constexpr const char* kUuid = "3F2A9C1D-0B4E-4C11-9A7D-5E6F7A8B9C0D";
constexpr const char* kOtherUuid = "A1B2C3D4-E5F6-4789-8ABC-DEF012345678";

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(HeldTemporaryTest, NamesHaveTheFormTheSweepKnowsAndNoOther) {
    struct Case {
        std::string name;
        HeldTemporaryForm form;
    };
    const std::string uuid = kUuid;
    const Case cases[] = {
        {".tavro-remux-" + uuid + ".mp4", HeldTemporaryForm::file},
        {".tavro-thumb-" + uuid + ".jpg", HeldTemporaryForm::file},
        {".tavro-part-" + uuid, HeldTemporaryForm::file},
        {".tavro-trim-" + uuid + ".M4A", HeldTemporaryForm::file},
        {".tavro-" + uuid, HeldTemporaryForm::folder},
        // What a user or another program might name a file.
        {"tavro-remux-" + uuid + ".mp4", HeldTemporaryForm::none},                 // not hidden
        {".tavro-remux-" + text::lowercased(uuid) + ".mp4", HeldTemporaryForm::none},  // not the form we write
        {".tavro-remux-1234.mp4", HeldTemporaryForm::none},
        {".tavro-Remux-" + uuid + ".mp4", HeldTemporaryForm::none},
        {".tavro--" + uuid + ".mp4", HeldTemporaryForm::none},
        {".tavro-remux-" + uuid + ".mp4.bak", HeldTemporaryForm::none},
        {".tavro-remux-" + uuid + ".", HeldTemporaryForm::none},
        {".tavro-remux-" + uuid + "x", HeldTemporaryForm::none},
        {".tavro-remux-" + uuid + ".abcdefghijklmnopq", HeldTemporaryForm::none},  // 17 characters
        {".Holiday-thumb-" + uuid + ".jpg", HeldTemporaryForm::none},
        {".tavro-notes.txt", HeldTemporaryForm::none},
        {".tavro-" + uuid + "-vconcat.txt", HeldTemporaryForm::none},
        {".tavro-" + uuid.substr(0, 35), HeldTemporaryForm::none},
        {"", HeldTemporaryForm::none},
    };
    for (const auto& c : cases) EXPECT_EQ(heldTemporaryForm(c.name), c.form) << c.name;

    TempFolder folder;
    const HeldTemporary file = HeldTemporary::file(folder.path(), "remux", ".mp4");
    EXPECT_EQ(heldTemporaryForm(file.path().filename().string()), HeldTemporaryForm::file);
    const HeldTemporary staged = HeldTemporary::folder(folder.path());
    EXPECT_EQ(heldTemporaryForm(staged.path().filename().string()), HeldTemporaryForm::folder);
    EXPECT_THROW(HeldTemporary::file(folder.path(), "Remux", ".mp4"), std::invalid_argument);
    EXPECT_THROW(HeldTemporary::file(folder.path(), "remux", "mp4"), std::invalid_argument);
    EXPECT_THROW(HeldTemporary::file(folder / "missing", "remux", ".mp4"), fs::filesystem_error);
}

// A tool opens the held file again by its path and writes it whole (ffmpeg
// -y truncates, never replaces): the file keeps its lock. Published under
// another name, it is left where it went; otherwise it goes with its object.
TEST(HeldTemporaryTest, AFileWrittenAgainByItsPathStaysHeldAndGoesWithItsObjectUnlessPublished) {
    TempFolder folder;
    fs::path published;
    {
        const HeldTemporary kept = HeldTemporary::file(folder.path(), "remux", ".mp4");
        HeldTemporary dropped = HeldTemporary::file(folder.path(), "thumb", ".jpg");
        writeFile(kept.path(), "written by the tool");
        EXPECT_TRUE(LeftoverSweep::sweepFolder(folder.path()).empty());
        EXPECT_EQ(readFile(kept.path()), "written by the tool");

        dropped.remove();
        EXPECT_FALSE(fs::exists(dropped.path()));
        published = folder / "Clip.mp4";
        fs::rename(kept.path(), published);
    }
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"Clip.mp4"}));
    EXPECT_EQ(readFile(published), "written by the tool");

    // A folder goes with all it holds.
    fs::path staged;
    {
        const HeldTemporary staging = HeldTemporary::folder(folder.path());
        staged = staging.path();
        struct stat info {};
        ASSERT_EQ(::stat(staged.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        writeFile(staged / "media.mp4", "staged");
        EXPECT_TRUE(LeftoverSweep::sweepFolder(folder.path()).empty());
    }
    EXPECT_FALSE(fs::exists(staged));
}

// One folder of a user's after a kill, as a table: each entry and whether
// the sweep removes it.
TEST(LeftoverSweepTest, RemovesOnlyUnheldTemporariesOfThisSystemAndNothingOfTheUsers) {
    TempFolder root;
    const fs::path folder = root / "Downloads";
    const fs::path elsewhere = root / "Elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    const std::string uuid = kUuid;
    const std::string other = kOtherUuid;
    writeFile(elsewhere / "precious.mp4", "the user's own file");
    fs::create_directories(elsewhere / "Album");
    writeFile(elsewhere / "Album" / "photo.jpg", "the user's own photo");

    struct Entry {
        std::string name;
        bool removed;
        std::string what;
    };
    const std::vector<Entry> entries = {
        {".tavro-remux-" + uuid + ".mp4", true, "a join's output"},
        {".tavro-thumb-" + uuid + ".jpg", true, "a thumbnail"},
        {".tavro-part-" + uuid, true, "a copy across volumes"},
        {".tavro-" + uuid, true, "a staging folder, with what it holds"},
        {"Clip.mp4", false, "a finished download"},
        {".Clip-thumb-" + uuid + ".jpg", false, "a hidden file of a name we do not write"},
        {".tavro-remux-" + text::lowercased(other) + ".mp4", false, "a similar name"},
        {"tavro-remux-" + other + ".mp4", false, "not hidden"},
        {".tavro-remux-" + other + ".mp4.bak", false, "a copy the user made"},
        {".tavro-remux-" + other + ".mkv", false, "a folder with a file's name"},
        {".tavro-" + other, false, "a file with a folder's name"},
        {".tavro-thumb-" + other + ".jpg", false, "a link to the user's file"},
        {".tavro-" + std::string("0B4E2A9C-3F1D-4C11-9A7D-5E6F7A8B9C0D"), false, "a link to the user's folder"},
        {".tavro-trim-" + other + ".mp4", false, "a fifo"},
        {"Sub", false, "a subfolder, not looked into"},
    };
    writeFile(folder / entries[0].name, std::string(4096, 'v'));
    writeFile(folder / entries[1].name, "jpeg");
    writeFile(folder / entries[2].name, "part");
    fs::create_directories(folder / entries[3].name / "inner");
    writeFile(folder / entries[3].name / "inner" / "v_joined.mp4", "joined");
    // A link inside a staging folder goes, what it points to stays.
    fs::create_symlink(elsewhere / "precious.mp4", folder / entries[3].name / "inner" / "link");
    writeFile(folder / entries[4].name, "done");
    writeFile(folder / entries[5].name, "user");
    writeFile(folder / entries[6].name, "user");
    writeFile(folder / entries[7].name, "user");
    writeFile(folder / entries[8].name, "user");
    fs::create_directories(folder / entries[9].name);
    writeFile(folder / entries[9].name / "keep.txt", "user");
    writeFile(folder / entries[10].name, "user");
    fs::create_symlink(elsewhere / "precious.mp4", folder / entries[11].name);
    fs::create_directory_symlink(elsewhere / "Album", folder / entries[12].name);
    ASSERT_EQ(::mkfifo((folder / entries[13].name).c_str(), 0600), 0);
    fs::create_directories(folder / "Sub");
    writeFile(folder / "Sub" / (".tavro-remux-" + uuid + ".mp4"), "one level down");

    // Temporaries whose makers still run: held, each on a descriptor of its
    // own, as another process would hold them.
    const HeldTemporary writing = HeldTemporary::file(folder, "remux", ".mp4");
    writeFile(writing.path(), "being joined");
    const HeldTemporary staging = HeldTemporary::folder(folder);
    writeFile(staging.path() / "media.mp4", "being staged");

    const std::vector<std::string> removed = LeftoverSweep::sweepFolder(folder);

    std::set<std::string> expected = {writing.path().filename().string(), staging.path().filename().string()};
    std::set<std::string> expectedRemoved;
    for (const auto& entry : entries) (entry.removed ? expectedRemoved : expected).insert(entry.name);
    EXPECT_EQ(namesIn(folder), expected);
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), expectedRemoved);
    for (const auto& entry : entries) {
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / entry.name)), !entry.removed) << entry.what;
    }
    EXPECT_EQ(readFile(elsewhere / "precious.mp4"), "the user's own file");
    EXPECT_EQ(readFile(elsewhere / "Album" / "photo.jpg"), "the user's own photo");
    EXPECT_EQ(readFile(folder / "Sub" / (".tavro-remux-" + uuid + ".mp4")), "one level down");
    EXPECT_EQ(readFile(writing.path()), "being joined");
    EXPECT_EQ(readFile(staging.path() / "media.mp4"), "being staged");

    // A lock that another holder let go of frees the temporary for the next
    // sweep; a missing folder is nothing to sweep.
    const fs::path leftover = folder / (".tavro-remux-" + other + ".mp4");
    writeFile(leftover, "left");
    {
        const int held = ::open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        EXPECT_TRUE(LeftoverSweep::sweepFolder(folder).empty());
        ::close(held);
    }
    EXPECT_EQ(LeftoverSweep::sweepFolder(folder), (std::vector<std::string>{leftover.filename().string()}));
    EXPECT_TRUE(LeftoverSweep::sweepFolder(root / "missing").empty());
}

// The scratch root after a kill: folders of rows that still exist stay,
// everything else nobody holds is renamed out of the way at once, still
// whole, for a later removal.
TEST(LeftoverSweepTest, PutsAsideWhatAPrivateFolderNoLongerWantsUnlessItIsHeld) {
    TempFolder scratch;
    placeFile(scratch / "job-kept" / "piece-1.ts", "kept");
    placeFile(scratch / "job-gone" / "piece-1.ts", "gone");
    placeFile(scratch / (".publish-job-gone-" + std::string(kUuid)) / "media.mp4", "staged");
    writeFile(scratch / "stray", "a file");
    const HeldTemporary running = HeldTemporary::folder(scratch.path(), ".publish-job-running-");

    const std::vector<fs::path> aside =
        LeftoverSweep::setAside(scratch.path(), [](std::string_view name) { return name == "job-kept"; });

    ASSERT_EQ(aside.size(), 3u);
    std::set<std::string> contents;
    for (const auto& path : aside) {
        EXPECT_EQ(path.parent_path(), scratch.path());
        EXPECT_EQ(heldTemporaryForm(path.filename().string()), HeldTemporaryForm::folder) << path;
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::directory_iterator(path)) contents.insert(readFile(entry.path()));
        } else {
            contents.insert(readFile(path));
        }
    }
    EXPECT_EQ(contents, (std::set<std::string>{"gone", "staged", "a file"}));
    std::set<std::string> expected = {"job-kept", running.path().filename().string()};
    for (const auto& path : aside) expected.insert(path.filename().string());
    EXPECT_EQ(namesIn(scratch.path()), expected);
    EXPECT_EQ(readFile(scratch / "job-kept" / "piece-1.ts"), "kept");
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
