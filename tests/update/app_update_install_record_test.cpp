/*
 * Tests the two-step record of an app update: markPending leaves a note with the release's version
 * and number, and confirmStarted, given the running version, turns that note into the signed
 * update state. The record and the store share one state file, so the tests read back through the
 * store what the record wrote. An earlier state has to be saved before confirmStarted, which
 * builds on what it finds there.
 */
#include "core/update/app_update_install_record.h"

#include <gtest/gtest.h>

#include "core/update/signed_update_state.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

class AppUpdateInstallRecordTest : public ::testing::Test {
protected:
    testkit::TempFolder folder{"tavro-install-record"};
    std::filesystem::path stateFile = folder.path() / "app-update-state.json";
    std::filesystem::path pendingFile = folder.path() / std::string(AppUpdateInstallRecord::pendingFileName);
    AppUpdateInstallRecord record{stateFile, pendingFile};
    SignedUpdateStateStore store{stateFile};
    AppRelease release{"1.2.0", "https://cdn.example/a.zip", std::string(64, 'a'), std::nullopt, 9, 1, 2};
};

TEST_F(AppUpdateInstallRecordTest, RecordsTheReleaseOnlyWhenTheNewVersionStarts) {
    store.save(SignedUpdateState{9, 4, "1.2.0", 3, "tools"});
    record.markPending(release);
    EXPECT_EQ(record.pending(), (PendingAppInstall{"1.2.0", 9}));

    // The old version starts again (the swap has not happened, or failed).
    EXPECT_FALSE(record.confirmStarted("1.1.0"));
    EXPECT_EQ(store.load(), (SignedUpdateState{9, 4, "1.2.0", 3, "tools"}));
    EXPECT_TRUE(std::filesystem::exists(pendingFile));

    EXPECT_TRUE(record.confirmStarted("1.2.0"));
    EXPECT_EQ(store.load(), (SignedUpdateState{9, 9, "1.2.0", 3, "tools"}));
    EXPECT_FALSE(std::filesystem::exists(pendingFile));
    EXPECT_FALSE(record.confirmStarted("1.2.0"));
}

TEST_F(AppUpdateInstallRecordTest, AnUnreadableStateCountsAsEmptyAndNumbersNeverGoDown) {
    testkit::writeFile(stateFile, "{broken");
    record.markPending(release);
    // "1.2" matches the pending 1.2.0, so the match is not a plain text comparison; the state then
    // takes the note's spelling.
    EXPECT_TRUE(record.confirmStarted("1.2"));
    EXPECT_EQ(store.load(), (SignedUpdateState{9, 9, "1.2.0", 0, std::nullopt}));

    store.save(SignedUpdateState{12, 11, "1.3.0", 0, std::nullopt});
    record.markPending(release);
    EXPECT_TRUE(record.confirmStarted("1.2.0"));
    // The second number stays 11 because the pending 9 is lower, while the version text still
    // moves from 1.3.0 to 1.2.0.
    EXPECT_EQ(store.load(), (SignedUpdateState{12, 11, "1.2.0", 0, std::nullopt}));
}

TEST_F(AppUpdateInstallRecordTest, AStaleNoteIsDroppedWithoutRecording) {
    record.markPending(release);
    // 1.4.0 is past the pending 1.2.0, so the note is dropped; the older 1.1.0 in the first test
    // keeps it.
    EXPECT_FALSE(record.confirmStarted("1.4.0"));
    EXPECT_FALSE(std::filesystem::exists(pendingFile));
    EXPECT_FALSE(std::filesystem::exists(stateFile));
    testkit::writeFile(pendingFile, "not json");
    EXPECT_FALSE(record.confirmStarted("1.2.0"));
    EXPECT_FALSE(std::filesystem::exists(pendingFile));
}

}  // namespace
}  // namespace tavro
