// The clean-up of failed outputs removes a produced file only while it is
// still that very file, alone, and inside its folder; every other case is
// left in place, including a tree changed between the check and the removal.

#include "core/engine/failed_output_cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::writeFile;

// Arranges small trees in a temporary folder and checks which files FailedOutputCleanup still
// agrees to delete. The fixture sets up a root called "downloads" and a sibling called "outside";
// produce() writes a file and returns its path together with the identity read at that moment. A
// test then disturbs the tree or the record and either calls remove(), or calls
// confinedRegularFile() and removeRegularFile() itself so that a change fits between them. The
// members are public because the case tables reach them through a reference to the fixture, which
// protected access would not allow.
class FailedOutputCleanupTest : public ::testing::Test {
public:
    FailedOutputCleanupTest() {
        fs::create_directories(root);
        fs::create_directories(outside);
    }

    // A file made now, recorded as produced.
    ProducedOutput produce(const fs::path& path, const std::string& bytes = "media") {
        // Lets a test name a nested path without preparing its folders first.
        fs::create_directories(path.parent_path());
        writeFile(path, bytes);
        // Read after the write, so the record describes the finished file and a later change to it
        // no longer matches.
        auto output = ProducedOutput::of(path);
        EXPECT_TRUE(output) << path;
        return *output;
    }

    // Must stay the first member: members are initialised in the order of declaration, and both
    // paths below are built from this one.
    TempFolder folder;
    fs::path root = folder / "downloads";
    fs::path outside = folder / "outside";
};

TEST_F(FailedOutputCleanupTest, RemovesWhatWasProducedAndNothingElse) {
    const auto top = produce(root / "clip.mp4");
    const auto nested = produce(root / "sub" / "deeper" / "clip.jpg");
    writeFile(root / "neighbour.mp4", "not ours");
    FailedOutputCleanup::remove({top, nested}, root);
    EXPECT_FALSE(fs::exists(top.path));
    EXPECT_FALSE(fs::exists(nested.path));
    EXPECT_TRUE(fs::exists(root / "neighbour.mp4"));
    // Only files are removed; the folders that held them stay even when they end up empty.
    EXPECT_TRUE(fs::exists(root / "sub" / "deeper"));

    FailedOutputCleanup::remove({}, root);  // an empty list removes nothing
    EXPECT_TRUE(fs::exists(root / "neighbour.mp4"));
}

TEST_F(FailedOutputCleanupTest, RefusesEveryCaseThatIsNoLongerTheProducedFile) {
    struct Case {
        const char* name;
        // Returns the record to hand to the clean-up, which may differ from what produce() gave,
        // in its path or its identity.
        std::function<ProducedOutput(FailedOutputCleanupTest&)> arrange;
        std::vector<fs::path> mustRemain;  // relative to the test folder
    };
    // Each case works on a file with its own letter, so all of them can share one tree without
    // disturbing each other.
    const std::vector<Case> cases = {
        {"replaced by another file of the same name",
         [](auto& t) {
             auto output = t.produce(t.root / "a.mp4");
             fs::remove(t.root / "a.mp4");
             // The new content is 11 bytes where 5 were recorded.
             writeFile(t.root / "a.mp4", "other bytes");
             return output;
         },
         {"downloads/a.mp4"}},
        {"rewritten in place (size changed)",
         [](auto& t) {
             auto output = t.produce(t.root / "b.mp4");
             // 12 bytes now against the 5 recorded, so the size alone gives the change away.
             writeFile(t.root / "b.mp4", "grown larger");
             return output;
         },
         {"downloads/b.mp4"}},
        {"a second hard link",
         [](auto& t) {
             auto output = t.produce(t.root / "c.mp4");
             fs::create_hard_link(t.root / "c.mp4", t.outside / "c-link.mp4");
             // Read again after linking, so an outdated identity cannot be the reason for
             // refusing. What remains is the second name for the file.
             output.identity = *FileIdentity::read(t.root / "c.mp4");
             return output;
         },
         {"downloads/c.mp4", "outside/c-link.mp4"}},
        {"the path now a symbolic link to the produced file",
         [](auto& t) {
             auto output = t.produce(t.root / "d.mp4");
             fs::rename(t.root / "d.mp4", t.root / "d-real.mp4");
             // The link leads to the very file that was produced, with the same inode and size.
             // Following it would find a match, so the link itself has to be the ground for
             // refusal.
             fs::create_symlink(t.root / "d-real.mp4", t.root / "d.mp4");
             return output;
         },
         {"downloads/d.mp4", "downloads/d-real.mp4"}},
        {"reached through a linked folder that leads outside",
         [](auto& t) {
             auto output = t.produce(t.outside / "e" / "e.mp4");
             fs::create_directory_symlink(t.outside / "e", t.root / "e-link");
             // As text this path lies under the root; only resolving the link shows that the file
             // is outside.
             output.path = (t.root / "e-link" / "e.mp4").string();
             return output;
         },
         {"outside/e/e.mp4"}},
        {"a folder in its place",
         [](auto& t) {
             auto output = t.produce(t.root / "f.mp4");
             fs::remove(t.root / "f.mp4");
             fs::create_directory(t.root / "f.mp4");
             return output;
         },
         {"downloads/f.mp4"}},
        {"outside the folder",
         [](auto& t) { return t.produce(t.outside / "g.mp4"); },
         {"outside/g.mp4"}},
        {"a relative path",
         [](auto& t) {
             auto output = t.produce(t.root / "h.mp4");
             // The file is untouched and still under the root; only the way it is named has
             // changed.
             output.path = "downloads/h.mp4";
             return output;
         },
         {"downloads/h.mp4"}},
        {"a parent component",
         [](auto& t) {
             auto output = t.produce(t.root / "i.mp4");
             output.path = (t.root / "sub" / ".." / "i.mp4").string();
             // The folder has to exist for the ".." path to resolve to the real file. Without it
             // the lookup would fail as missing and the parent component would not be tested.
             fs::create_directories(t.root / "sub");
             return output;
         },
         {"downloads/i.mp4"}},
        {"a NUL inside the path",
         [](auto& t) {
             auto output = t.produce(t.root / "j.mp4");
             // The length 5 counts the NUL and the four characters after it. Without it the string
             // would be built up to the NUL, which is empty, and the path would stay unchanged. A
             // system call stops reading at the NUL and would see the real j.mp4.
             output.path += std::string("\0.txt", 5);
             return output;
         },
         {"downloads/j.mp4"}},
        {"the root itself",
         [](auto& t) {
             auto output = t.produce(t.root / "k.mp4");
             // Pairs the root's path with the identity of a file inside it.
             output.path = t.root.string();
             return output;
         },
         {"downloads/k.mp4"}},
        {"missing",
         [](auto& t) {
             auto output = t.produce(t.root / "l.mp4");
             fs::remove(t.root / "l.mp4");
             return output;
         },
         {}},
    };
    for (const auto& c : cases) {
        const ProducedOutput output = c.arrange(*this);
        FailedOutputCleanup::remove({output}, root);
        // Asked after remove() on a tree that should be unchanged, this shows that the refusal
        // already comes from the first check.
        EXPECT_FALSE(FailedOutputCleanup::confinedRegularFile(output.path, output.identity, root)) << c.name;
        for (const auto& kept : c.mustRemain) {
            // symlink_status looks at the entry itself. A plain exists() would follow d.mp4 to its
            // target and could not tell whether the link had been kept.
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder.path() / kept))) << c.name << ": " << kept;
        }
    }
    EXPECT_TRUE(fs::exists(root));
}

TEST_F(FailedOutputCleanupTest, ALinkedFolderThatStaysInsideIsFollowed) {
    const auto output = produce(root / "real" / "clip.mp4");
    fs::create_directory_symlink(root / "real", root / "alias");
    // Only the path differs; the identity is still that of the file in "real".
    ProducedOutput viaAlias = output;
    viaAlias.path = (root / "alias" / "clip.mp4").string();
    // The link resolves to a place under the root, so the file behind it is removed. This is the
    // counterpart of the e-link case above, where the same kind of link led outside.
    FailedOutputCleanup::remove({viaAlias}, root);
    EXPECT_FALSE(fs::exists(root / "real" / "clip.mp4"));
}

TEST_F(FailedOutputCleanupTest, RootsThatAreNoFolderRemoveNothing) {
    const auto output = produce(root / "clip.mp4");
    writeFile(folder / "plain-file", "x");
    // One output serves for all five roots because none of them may remove it. The last step of
    // the test removes it through a valid root, which shows that the roots were the obstacle.
    for (const fs::path& badRoot : {fs::path("/"), folder / "plain-file", fs::path("downloads"), fs::path(),
                                    folder / "missing"}) {
        FailedOutputCleanup::remove({output}, badRoot);
        EXPECT_TRUE(fs::exists(output.path)) << badRoot;
    }
    // A root given through a link to the folder is the folder.
    fs::create_directory_symlink(root, folder / "root-link");
    FailedOutputCleanup::remove({output}, folder / "root-link");
    EXPECT_FALSE(fs::exists(output.path));
}

TEST_F(FailedOutputCleanupTest, ARefusedOutputDoesNotStopTheNext) {
    auto first = produce(root / "first.mp4");
    const auto second = produce(root / "second.mp4");
    // The file on disk is untouched; shifting the recorded time by one is enough to break the
    // match. It stands first in the list, so the second file goes only if the loop carries on
    // after a refusal.
    first.identity.modified += 1;
    FailedOutputCleanup::remove({first, second}, root);
    EXPECT_TRUE(fs::exists(root / "first.mp4"));
    EXPECT_FALSE(fs::exists(root / "second.mp4"));
}

// Changes made after the first check and before the removal: the walk from
// the root and the second comparison refuse each of them.
TEST_F(FailedOutputCleanupTest, ATreeChangedBetweenTheTwoChecksIsLeftAlone) {
    struct Case {
        const char* name;
        fs::path relative;  // the produced file, under the root
        // Runs after the first check has accepted the file and before the removal is asked for.
        std::function<void(FailedOutputCleanupTest&)> change;
        std::vector<fs::path> mustRemain;  // relative to the test folder
    };
    const std::vector<Case> cases = {
        {"file replaced", "a/clip.mp4",
         [](auto& t) {
             // Same size, a new inode: written beside it, moved over it.
             writeFile(t.root / "a" / "clip.new", "media");
             fs::rename(t.root / "a" / "clip.new", t.root / "a" / "clip.mp4");
         },
         {"downloads/a/clip.mp4"}},
        {"file swapped for a symbolic link", "b/clip.mp4",
         [](auto& t) {
             fs::rename(t.root / "b" / "clip.mp4", t.outside / "b-clip.mp4");
             // Moving the file keeps its inode, so the link leads to something that still matches
             // the record.
             fs::create_symlink(t.outside / "b-clip.mp4", t.root / "b" / "clip.mp4");
         },
         {"downloads/b/clip.mp4", "outside/b-clip.mp4"}},
        {"a hard link added", "c/clip.mp4",
         [](auto& t) { fs::create_hard_link(t.root / "c" / "clip.mp4", t.outside / "c-link.mp4"); },
         {"downloads/c/clip.mp4", "outside/c-link.mp4"}},
        {"a folder on the way swapped for a link", "d/clip.mp4",
         [](auto& t) {
             // The file moves along with its folder and keeps its inode, size and time. Comparing
             // identities would therefore pass, and the link now standing at "d" is what has to be
             // noticed.
             fs::rename(t.root / "d", t.outside / "d");
             fs::create_directory_symlink(t.outside / "d", t.root / "d");
         },
         {"outside/d/clip.mp4"}},
        {"modified in place, same size", "e/clip.mp4",
         [](auto& t) {
             const fs::path path = t.root / "e" / "clip.mp4";
             // Five seconds on from the file's own time, so the difference shows even where times
             // are stored coarsely. Inode and size stay as recorded.
             fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
         },
         {"downloads/e/clip.mp4"}},
    };
    for (const auto& c : cases) {
        const auto output = produce(root / c.relative);
        const auto confined = FailedOutputCleanup::confinedRegularFile(output.path, output.identity, root);
        // Shows that the file was acceptable before the change. Without this the later refusal
        // would prove nothing, and there would be no path to pass on.
        ASSERT_TRUE(confined) << c.name;
        c.change(*this);
        EXPECT_FALSE(FailedOutputCleanup::removeRegularFile(*confined, output.identity, root)) << c.name;
        for (const auto& kept : c.mustRemain) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder.path() / kept))) << c.name << ": " << kept;
        }
    }

    // Untouched between the two checks, the same steps remove it.
    const auto output = produce(root / "f" / "clip.mp4");
    const auto confined = FailedOutputCleanup::confinedRegularFile(output.path, output.identity, root);
    ASSERT_TRUE(confined);
    // The control for the table: a removal that refused everything would pass each case above and
    // fail here.
    EXPECT_TRUE(FailedOutputCleanup::removeRegularFile(*confined, output.identity, root));
    EXPECT_FALSE(fs::exists(root / "f" / "clip.mp4"));
}

}  // namespace
}  // namespace tavro
