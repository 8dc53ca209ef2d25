// Staging the browser extension from the install folder into the support
// folder: a first copy, nothing while the copy is intact, a whole new copy
// after any change, and refusals that leave the disk as it was.

#include "core/update/browser_extension_stager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <system_error>

#include "core/model/engine_error.h"
#include "core/update/extension_stage_state.h"
#include "core/util/crypto.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;
using Outcome = BrowserExtensionStageOutcome;

// Four paths at three depths: the root, one folder down and two folders down. Their number is the
// 4 that the staged outcomes below expect, so a change here has to be carried into those checks.
const std::vector<std::string> kSmallAllowlist = {"background.js", "icons/icon-16.png", "lib/deep/x.js",
                                                   "manifest.json"};

// Binary mode keeps the bytes exact for digests and comparisons. A file that cannot be opened
// reads as an empty string, so a missing file shows up as a mismatch and not as an exception.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first and truncates, so one helper can both plant a new file and
// overwrite an old one. The stream is a temporary that closes at the end of the statement, so the
// bytes are written out before the next step reads them.
void writeAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string manifestOf(const std::string& version) {
    return R"({"manifest_version":3,"name":"Tavro","version":")" + version + R"("})";
}

// Every regular file below `root` by relative path, with its bytes; links
// and other items are listed with a marker so a comparison sees them.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // Links are tested first because is_regular_file and is_directory follow them; in another
        // order a link would be listed as the thing it points to.
        if (entry.is_symlink()) {
            out[relative] = "<link>";
        } else if (entry.is_regular_file()) {
            out[relative] = readAll(entry.path());
        } else if (entry.is_directory() && fs::is_empty(entry.path())) {
            // A folder with something in it shows through its contents, so an entry of its own is
            // needed just for an empty one.
            out[relative] = "<empty folder>";
        }
    }
    return out;
}

// Tells a replaced item from an untouched one: a folder swapped for a new copy has another inode
// number, even when the contents are equal. lstat looks at the item itself, so a link is not
// followed to its target.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Holds the inputs of one sync as plain members, which a test changes before it calls sync again.
// The paths are built from temp and from one another, so the declaration order matters: temp
// first, support before staged and state. The support folder is not created here, which lets a
// refusal test take its absence as proof that nothing was written.
class BrowserExtensionStagerTest : public ::testing::Test {
protected:
    TempFolder temp;
    fs::path source = temp / "Tavro" / "share" / "tavro" / "extension";
    fs::path support = temp / "support";
    fs::path staged = support / "Extension";
    fs::path state = support / "extension-stage-state.json";
    std::vector<std::string> allowlist = kSmallAllowlist;
    std::string version = "1.1.0";

    // Writes a full source folder. Tests also call it midway to repair what they broke; it
    // rewrites files but removes nothing, so an item that stands in the way of a file or folder
    // has to be deleted first.
    void SetUp() override {
        // Apart from the manifest, each file holds its own path as text, so two files swapped by
        // mistake would differ in a tree comparison.
        for (const std::string& path : BrowserExtensionStager::runtimeAllowlist()) {
            writeAll(source / path, path == "manifest.json" ? manifestOf(version) : "// " + path + "\n");
        }
        // These two are written outside the loop: x.js is needed by the small allowlist, and
        // README.md is there to be left out of the copy.
        writeAll(source / "lib/deep/x.js", "deep();\n");
        writeAll(source / "README.md", "not staged\n");
    }

    Outcome sync(bool force = false) {
        return BrowserExtensionStager::syncIfNeeded(source, staged, state, version, allowlist, force);
    }

    // Reads the source at the moment of the call, so it describes the right tree just as long as
    // the source has not changed since the sync under test.
    std::map<std::string, std::string> expectedTree() const {
        std::map<std::string, std::string> out;
        for (const std::string& path : allowlist) out[path] = readAll(source / path);
        return out;
    }

    // Runs sync and returns the sentence of the EngineError it throws.
    std::string refusal(const std::function<Outcome()>& run) {
        try {
            run();
        } catch (const EngineError& error) {
            // A different kind is reported but does not stop the helper, so the caller still gets
            // to compare the sentence. Exceptions of other types pass through and fail the test.
            EXPECT_EQ(error.kind(), EngineError::Case::badManifest);
            return error.userMessage();
        }
        // A sync that goes through is recorded as a failure here, and the empty string is returned
        // only to give the caller something to compare.
        ADD_FAILURE() << "no refusal";
        return {};
    }
    std::string refusal() {
        return refusal([this] { return sync(); });
    }

    // Lists dot-named items directly inside the support folder, where a temporary or previous copy
    // would sit beside the staged one. Hidden files within the staged folder are not looked at. A
    // missing support folder gives an empty list, since directory_iterator would throw on it.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        if (!fs::exists(support)) return out;
        for (const auto& entry : fs::directory_iterator(support)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) out.push_back(name);
        }
        return out;
    }
};

TEST_F(BrowserExtensionStagerTest, TheFirstRunCopiesTheAllowlistAndRecordsEveryDigest) {
    EXPECT_EQ(sync(), Outcome::staged(staged, 4));

    EXPECT_EQ(treeOf(staged), expectedTree()) << "only allowlisted files, README.md stays behind";
    const auto recorded = ExtensionStageState::decode(readAll(state));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->version, "1.1.0");
    // at() throws for a path that was not recorded, and the size check below rules out extra ones,
    // so together they show that the recorded paths are exactly the allowlist.
    for (const std::string& path : allowlist) EXPECT_EQ(recorded->files.at(path), sha256Hex(readAll(source / path)));
    EXPECT_EQ(recorded->files.size(), allowlist.size());
    EXPECT_EQ(readAll(state).find('\n'), std::string::npos) << "compact";

    struct stat info {};
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with the set-id and sticky bits,
    // so 0600 means that the owner alone can read and write the file.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(BrowserExtensionStagerTest, AnIntactCopyIsLeftAloneUnlessForced) {
    allowlist.assign(BrowserExtensionStager::runtimeAllowlist().begin(), BrowserExtensionStager::runtimeAllowlist().end());
    // Pins the size of the real list; adding or removing a runtime file means changing this number
    // and the two staged counts below.
    ASSERT_EQ(allowlist.size(), 34u);
    EXPECT_EQ(sync(), Outcome::staged(staged, 34));
    // Both numbers are taken before the second sync, so equal values afterwards show that neither
    // the folder nor the state file was swapped for a new one.
    const ino_t folder = inodeOf(staged);
    const ino_t stateFile = inodeOf(state);

    EXPECT_EQ(sync(), Outcome::alreadyUpToDate(staged));
    EXPECT_EQ(inodeOf(staged), folder);
    EXPECT_EQ(inodeOf(state), stateFile) << "nothing written";

    EXPECT_EQ(sync(true), Outcome::staged(staged, 34));
    EXPECT_NE(inodeOf(staged), folder) << "a whole new copy";
    EXPECT_EQ(treeOf(staged), expectedTree());
    EXPECT_TRUE(leftovers().empty()) << "the previous copy is gone";
}

TEST_F(BrowserExtensionStagerTest, AnyChangeToTheStagedCopyBringsAWholeNewCopy) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& staged, const fs::path& state)> change;
    };
    const Case cases[] = {
        {"an edited byte", [](const fs::path& s, const fs::path&) { writeAll(s / "background.js", "// evil\n"); }},
        {"a deleted file", [](const fs::path& s, const fs::path&) { fs::remove(s / "lib/deep/x.js"); }},
        {"a hidden extra file", [](const fs::path& s, const fs::path&) { writeAll(s / ".DS_Store", "x"); }},
        {"an extra empty folder", [](const fs::path& s, const fs::path&) { fs::create_directory(s / "icons/more"); }},
        {"a file replaced by a link",
         [](const fs::path& s, const fs::path&) {
             // The file has to go first, because create_symlink fails on a name that is already
             // taken.
             fs::remove(s / "manifest.json");
             fs::create_symlink("/etc/hostname", s / "manifest.json");
         }},
        {"a folder replaced by a link",
         [](const fs::path& s, const fs::path&) {
             // The moved folder still holds the right bytes, so reading through the link would
             // give matching digests; the change can be noticed only by looking at the link
             // itself.
             fs::rename(s / "icons", s.parent_path() / "icons-elsewhere");
             fs::create_directory_symlink(s.parent_path() / "icons-elsewhere", s / "icons");
         }},
        {"a missing state file", [](const fs::path&, const fs::path& st) { fs::remove(st); }},
        {"a state file that is not JSON", [](const fs::path&, const fs::path& st) { writeAll(st, "{"); }},
        {"a state file for another version",
         [](const fs::path&, const fs::path& st) {
             // The digests stay correct and just the version differs, 1.0.9 against the expected
             // 1.1.0, so this row shows that the version in the state is compared too.
             auto recorded = *ExtensionStageState::decode(readAll(st));
             recorded.version = "1.0.9";
             writeAll(st, recorded.encode());
         }},
    };
    for (const Case& c : cases) {
        // Clears the staged copy, the state and the icons-elsewhere folder of an earlier row, so
        // each row starts from a first copy.
        fs::remove_all(support);
        ASSERT_EQ(sync().kind, Outcome::Kind::staged) << c.what;
        const ino_t before = inodeOf(staged);
        c.change(staged, state);

        EXPECT_EQ(sync(), Outcome::staged(staged, 4)) << c.what;
        EXPECT_NE(inodeOf(staged), before) << c.what << ": replaced whole, never edited in place";
        EXPECT_EQ(treeOf(staged), expectedTree()) << c.what;
        // A further run that copies nothing shows that the state was rewritten to match the new
        // copy; otherwise the stager would copy again on each start.
        EXPECT_EQ(sync(), Outcome::alreadyUpToDate(staged)) << c.what;
    }
}

TEST_F(BrowserExtensionStagerTest, ANewVersionIsCopiedAgain) {
    ASSERT_EQ(sync().kind, Outcome::Kind::staged);
    version = "1.2.0";
    // The source manifest has to move together with the expected version, or the sync would be
    // refused for a mismatch. The other three files keep their bytes, yet the outcome below still
    // counts 4, because a copy is made whole.
    writeAll(source / "manifest.json", manifestOf("1.2.0"));

    EXPECT_EQ(sync(), Outcome::staged(staged, 4));
    EXPECT_EQ(readAll(staged / "manifest.json"), manifestOf("1.2.0"));
    EXPECT_EQ(ExtensionStageState::decode(readAll(state))->version, "1.2.0");
}

TEST_F(BrowserExtensionStagerTest, SymbolicLinksInTheSourceAreRefusedAndNothingIsWritten) {
    writeAll(temp / "outside" / "secret.js", "secret\n");
    // This file has the name the allowlist asks for, so lib/deep/x.js can still be reached through
    // the linked folder and the refusal cannot come from a missing file.
    writeAll(temp / "outside" / "x.js", "outside\n");
    struct Case {
        const char* what;
        std::function<void(const fs::path& source)> change;
        std::string message;
    };
    const fs::path outside = temp / "outside";
    const Case cases[] = {
        {"a file that is a link",
         [&](const fs::path& s) {
             fs::remove(s / "background.js");
             fs::create_symlink(outside / "secret.js", s / "background.js");
         },
         "bundled extension file must be a regular non-symlink file: background.js"},
        {"a folder on the way that is a link",
         [&](const fs::path& s) {
             fs::remove_all(s / "lib/deep");
             fs::create_directory_symlink(outside, s / "lib/deep");
         },
         "extension directory component is symlink or non-directory: lib/deep/x.js"},
        {"a folder on the way that is a file",
         [&](const fs::path& s) {
             fs::remove_all(s / "lib");
             writeAll(s / "lib", "file");
         },
         "extension directory component is symlink or non-directory: lib/deep/x.js"},
        {"the source folder itself a link",
         [&](const fs::path& s) {
             // The real folder stays complete under another name, so the link leads to a valid
             // source and is refused for being a link.
             fs::rename(s, s.parent_path() / "real-extension");
             fs::create_directory_symlink(s.parent_path() / "real-extension", s);
         },
         "bundled extension directory must not be a symbolic link"},
    };
    for (const Case& c : cases) {
        // Removing the parent also takes away real-extension, which one row leaves beside the
        // source; SetUp then builds a fresh tree where no link or odd file is left from the row
        // before.
        fs::remove_all(source.parent_path());
        SetUp();
        c.change(source);
        EXPECT_EQ(refusal(), c.message) << c.what;
        EXPECT_FALSE(fs::exists(support)) << c.what << ": nothing written";
    }
}

TEST_F(BrowserExtensionStagerTest, MissingOrOddSourceItemsAreNamed) {
    fs::remove(source / "icons/icon-16.png");
    EXPECT_EQ(refusal(), "missing bundled extension file: icons/icon-16.png");
    SetUp();

    fs::remove_all(source / "lib");
    // The sentence names the allowlisted file that needs the folder, not the folder that is
    // missing.
    EXPECT_EQ(refusal(), "missing extension directory component for lib/deep/x.js");
    SetUp();

    // A pipe in place of a file is refused without waiting for a writer.
    fs::remove(source / "background.js");
    ASSERT_EQ(::mkfifo((source / "background.js").c_str(), 0644), 0);
    EXPECT_EQ(refusal(), "bundled extension file must be a regular non-symlink file: background.js");
    // The pipe has to go before SetUp, which would otherwise open it for writing and block until
    // something opened it for reading.
    fs::remove(source / "background.js");
    SetUp();

    fs::remove_all(source);
    EXPECT_EQ(refusal(), "missing bundled extension directory");
    // The path now exists but is a plain file, which gets another sentence than a missing folder.
    writeAll(source, "a file");
    EXPECT_EQ(refusal(), "bundled extension directory must be a regular directory");
    EXPECT_FALSE(fs::exists(support));
}

TEST_F(BrowserExtensionStagerTest, TheAllowlistIsCheckedBeforeAnythingIsRead) {
    struct Case {
        std::vector<std::string> paths;
        std::string message;
    };
    // The sentences fall into two groups. An empty path, a leading slash or a backslash is
    // "invalid"; a path with an empty, "." or ".." part is "unsafe". "lib/" belongs to the second
    // group because its last part, after the slash, is empty.
    const Case cases[] = {
        {{}, "extension allowlist is empty"},
        {{"manifest.json", ""}, "invalid extension allowlist path: "},
        {{"manifest.json", "/popup.js"}, "invalid extension allowlist path: /popup.js"},
        {{"manifest.json", "lib\\x.js"}, "invalid extension allowlist path: lib\\x.js"},
        {{"manifest.json", "lib//x.js"}, "unsafe extension allowlist path: lib//x.js"},
        {{"manifest.json", "lib/"}, "unsafe extension allowlist path: lib/"},
        {{"manifest.json", "./popup.js"}, "unsafe extension allowlist path: ./popup.js"},
        {{"manifest.json", "lib/../../x.js"}, "unsafe extension allowlist path: lib/../../x.js"},
        {{"popup.js", "manifest.json", "popup.js"}, "duplicate extension allowlist path: popup.js"},
        {{"popup.js", "missing.js"}, "extension allowlist must include manifest.json"},
        // Every path is judged before the missing manifest is noticed.
        {{"popup.js", "../x.js"}, "unsafe extension allowlist path: ../x.js"},
    };
    for (const Case& c : cases) {
        allowlist = c.paths;
        EXPECT_EQ(refusal(), c.message);
    }
    // The version comes first of all.
    allowlist.clear();
    version.clear();
    EXPECT_EQ(refusal(), "expected extension version is empty");
    EXPECT_FALSE(fs::exists(support));
}

TEST_F(BrowserExtensionStagerTest, TheSourceManifestMustCarryTheExpectedVersion) {
    // A version that is a number, a missing version, an array at the top and text that is not JSON
    // share one sentence; a readable version that differs gets a sentence with both values.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version":110})", "bundled extension manifest.json is invalid or missing version"},
        {R"({"name":"Tavro"})", "bundled extension manifest.json is invalid or missing version"},
        {R"(["1.1.0"])", "bundled extension manifest.json is invalid or missing version"},
        {"not json", "bundled extension manifest.json is invalid or missing version"},
        {manifestOf("1.0.0"), "bundled extension version 1.0.0 does not match expected 1.1.0"},
    };
    for (const auto& [manifest, message] : cases) {
        writeAll(source / "manifest.json", manifest);
        EXPECT_EQ(refusal(), message) << manifest;
        EXPECT_FALSE(fs::exists(support)) << manifest;
    }
}

TEST_F(BrowserExtensionStagerTest, TheStateFileMustLieOutsideTheStagedFolder) {
    // A state file in the staged folder would itself be an extra item there, and would be lost
    // whenever the folder is replaced whole. The staged folder's own path counts as inside as
    // well.
    const std::string inside = "extension stage state file must reside outside staged extension directory";
    EXPECT_EQ(refusal([&] { return BrowserExtensionStager::syncIfNeeded(source, staged, staged / "state.json",
                                                                        version, allowlist, false); }),
              inside);
    EXPECT_EQ(refusal([&] { return BrowserExtensionStager::syncIfNeeded(source, staged, staged, version, allowlist,
                                                                        false); }),
              inside);

    // Through a link higher up than the state file's own folder.
    fs::create_directories(staged / "sub");
    // The path support/alias/sub/state.json does not begin with the staged folder's path, yet it
    // ends up in staged/sub. Comparing the paths as text would miss this; the link has to be
    // resolved first.
    fs::create_directory_symlink(staged, support / "alias");
    EXPECT_EQ(refusal([&] {
                  return BrowserExtensionStager::syncIfNeeded(source, staged, support / "alias" / "sub" / "state.json",
                                                              version, allowlist, false);
              }),
              inside);
    fs::remove(support / "alias");
    // The folder made for the link case is removed so that the sync below is a first copy.
    fs::remove_all(staged);

    // A sibling whose name merely begins with the staged folder's name.
    const fs::path sibling = support / "Extension-state" / "state.json";
    EXPECT_EQ(BrowserExtensionStager::syncIfNeeded(source, staged, sibling, version, allowlist, false),
              Outcome::staged(staged, 4));
    // The Extension-state folder did not exist before, so the sync also had to create the parent
    // of the state file.
    EXPECT_TRUE(fs::is_regular_file(sibling));
}

TEST_F(BrowserExtensionStagerTest, AStagedFolderReplacedByALinkIsRefusedAndItsTargetUntouched) {
    ASSERT_EQ(sync().kind, Outcome::Kind::staged);
    const fs::path elsewhere = temp / "elsewhere";
    writeAll(elsewhere / "keep.txt", "mine\n");
    fs::remove_all(staged);
    fs::create_directory_symlink(elsewhere, staged);
    const std::string stateBefore = readAll(state);

    EXPECT_EQ(refusal(), "staged extension directory must not be a symbolic link");
    EXPECT_EQ(treeOf(elsewhere), (std::map<std::string, std::string>{{"keep.txt", "mine\n"}}));
    EXPECT_EQ(readAll(state), stateBefore);

    // This removes the link and leaves its target, so keep.txt is still there for the second half,
    // where the state file is the link. Writing through that link would overwrite keep.txt.
    fs::remove(staged);
    fs::remove(state);
    fs::create_symlink(temp / "elsewhere" / "keep.txt", state);
    EXPECT_EQ(refusal(), "extension stage state file must not be a symbolic link");
    EXPECT_EQ(readAll(elsewhere / "keep.txt"), "mine\n");
}

TEST_F(BrowserExtensionStagerTest, AFailedStateWriteLeavesANewCopyThatTheNextRunCopiesAgain) {
    const fs::path stateInBlockedFolder = temp / "blocked" / "extension-stage-state.json";
    // A plain file holds the name of the state's parent folder, so the folder cannot be created
    // and the state write fails without any change of permissions.
    writeAll(temp / "blocked", "a file where the state's folder should be");

    EXPECT_THROW(BrowserExtensionStager::syncIfNeeded(source, staged, stateInBlockedFolder, version, allowlist, false),
                 std::system_error);
    // The copy goes in before the state is written. A failure between the two leaves good files
    // without a record, which costs one more copy; the reverse order could leave a record for
    // files that never arrived.
    EXPECT_EQ(treeOf(staged), expectedTree()) << "the copy is in place";
    EXPECT_TRUE(leftovers().empty());

    fs::remove(temp / "blocked");
    EXPECT_EQ(BrowserExtensionStager::syncIfNeeded(source, staged, stateInBlockedFolder, version, allowlist, false),
              Outcome::staged(staged, 4))
        << "no matching state: copied again";
}

TEST(ExtensionStageStateTest, DecodesOnlyTheFullShape) {
    // The unknown "extra" field is accepted but not kept: encoding again gives just files and
    // version, without spaces and with the keys in alphabetical order.
    const auto state = ExtensionStageState::decode(R"({"files":{"a.js":"ab"},"version":"1.1.0","extra":1})");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->files, (std::map<std::string, std::string>{{"a.js", "ab"}}));
    EXPECT_EQ(state->version, "1.1.0");
    EXPECT_EQ(ExtensionStageState::decode(state->encode()), state);
    EXPECT_EQ(state->encode(), R"({"files":{"a.js":"ab"},"version":"1.1.0"})");

    // Each text breaks one rule: a missing field, a field of the wrong type, a digest that is not
    // a string, a top level that is not an object, or no text. The result is an empty optional and
    // not an exception, so the stager can treat a bad state like a missing one.
    for (const char* text : {R"({"files":{}})", R"({"version":"1"})", R"({"files":[],"version":"1"})",
                             R"({"files":{"a":1},"version":"1"})", R"({"files":{},"version":1})", "[]", "",
                             R"({"files":{},"version":null})"}) {
        EXPECT_FALSE(ExtensionStageState::decode(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace tavro
