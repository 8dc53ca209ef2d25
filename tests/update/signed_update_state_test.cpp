/*
 * Exercises a store that keeps update sequence numbers, plus optional version and hash text, in
 * one JSON file. The tests write raw JSON or call save, then check what load returns or throws. A
 * missing file is a valid empty state, while a path that cannot be read, JSON of the wrong shape
 * and negative numbers each raise their own exception type.
 */
#include "core/update/signed_update_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/update/signed_update_envelope.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::readFile;
using testkit::TempFolder;
using testkit::writeFile;

class SignedUpdateStateStoreTest : public ::testing::Test {
protected:
    // Declaration order matters: file is built from folder, and store from file.
    TempFolder folder{"tavro-update-state"};
    std::filesystem::path file = folder.path() / "app-update-state.json";
    SignedUpdateStateStore store{file};
};

TEST_F(SignedUpdateStateStoreTest, NoFileIsTheEmptyStateAndCreatesNothing) {
    EXPECT_EQ(store.load(), SignedUpdateState{});
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SignedUpdateStateStoreTest, OptionalFieldsReadAsZeroAndAbsent) {
    writeFile(file, R"({"lastAppSequence":5,"lastHelperSequence":0,"future":"ignored"})");
    // An absent installedAppSequence reads as 0, and unknown keys are skipped. The null version
    // below counts the same as a missing one.
    EXPECT_EQ(store.load(), (SignedUpdateState{5, 0, std::nullopt, 0, std::nullopt}));
    writeFile(file, R"({"lastAppSequence":5,"lastHelperSequence":0,"lastAppVersion":null})");
    EXPECT_EQ(store.load(), (SignedUpdateState{5, 0, std::nullopt, 0, std::nullopt}));
}

TEST_F(SignedUpdateStateStoreTest, MissingOrMistypedNumbersAreDecodeErrors) {
    // Numbers are not coerced: the text "5" is not converted and 5.5 is not cut to 5.
    for (const char* text : {R"({"lastAppSequence":5})", R"({"lastAppSequence":"5","lastHelperSequence":0})",
                             R"({"lastAppSequence":5.5,"lastHelperSequence":0})", "not json", "[]"}) {
        writeFile(file, text);
        EXPECT_THROW(store.load(), JsonDecodeError) << text;
    }
}

TEST_F(SignedUpdateStateStoreTest, NegativeNumbersAreRefusedAsInvalid) {
    for (const char* text : {R"({"lastAppSequence":-1,"lastHelperSequence":0})",
                             R"({"lastAppSequence":0,"installedAppSequence":-1,"lastHelperSequence":0})",
                             R"({"lastAppSequence":0,"lastHelperSequence":-1})"}) {
        writeFile(file, text);
        try {
            store.load();
            // Reached only when load returns normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const SignedUpdateVerificationError& error) {
            EXPECT_EQ(error.kind(), SignedUpdateVerificationError::Case::invalidEnvelope);
        }
    }
}

TEST_F(SignedUpdateStateStoreTest, AFolderInTheWayIsAReadError) {
    // Puts a folder at the state file's own path, so that an existing but unreadable item is not
    // mistaken for a missing file.
    std::filesystem::create_directories(file);
    EXPECT_THROW(store.load(), std::system_error);
}

TEST_F(SignedUpdateStateStoreTest, SaveCreatesFoldersAndAnOwnerOnlyFileThatReadsBackEqual) {
    const SignedUpdateStateStore nested(folder.path() / "a" / "b" / "state.json");
    const SignedUpdateState state{7, 6, "1.2.0", 3, std::string(64, 'a')};
    nested.save(state);
    EXPECT_EQ(nested.load(), state);
    struct stat info {};
    ASSERT_EQ(::stat(nested.url().c_str(), &info), 0);
    // The file must be exactly 0600; its folder only has to deny group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(nested.url().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    store.save(SignedUpdateState{1, 0, std::nullopt, 0, std::nullopt});
    // The raw text is searched because load treats null and absent alike, so reading back could
    // not show that empty fields are left out.
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("lastAppVersion"), std::string::npos);
    EXPECT_EQ(text.find("lastHelperManifestSHA256"), std::string::npos);
    EXPECT_EQ(store.load(), (SignedUpdateState{1, 0, std::nullopt, 0, std::nullopt}));
}

TEST_F(SignedUpdateStateStoreTest, AFailedSaveLeavesTheOldFile) {
    // This state is the witness: the blocked save needs a folder at the path of this very file.
    store.save(SignedUpdateState{4, 4, "1.0", 0, std::nullopt});
    // A file where the folder of another state should be.
    const SignedUpdateStateStore blocked(file / "inner.json");
    EXPECT_THROW(blocked.save(SignedUpdateState{}), std::system_error);
    EXPECT_EQ(store.load(), (SignedUpdateState{4, 4, "1.0", 0, std::nullopt}));
}

}  // namespace
}  // namespace tavro
