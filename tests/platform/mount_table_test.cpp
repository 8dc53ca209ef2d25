#include "core/platform/mount_table.h"

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/storage_test_mount.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

std::optional<std::string> typeMountedAt(const std::vector<MountEntry>& mounts, const std::string& point) {
    std::optional<std::string> type;
    for (const auto& mount : mounts) {
        if (mount.mountPoint == point) type = mount.filesystemType;
    }
    return type;
}

// ctest runs other tests beside this one, and some of them mount and
// unmount a tmpfs of their own: a check that meets such a change between its
// two reads is made again (the table notices the change and reads again, so
// a table that never does still fails every time).
constexpr int kAttempts = 20;

// The table's copy is the kernel's table as it stands.
testing::AssertionResult copyIsCurrent(MountTable& table) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (*table.current() == currentMounts()) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the table's copy never matched the kernel's mounts";
}

// Asked twice with nothing mounted between, the table answers the same copy,
// not a new read.
testing::AssertionResult keepsItsCopy(MountTable& table) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto first = table.current();
        if (table.current() == first) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the table read the mounts again at every ask";
}

TEST(MountTableTest, KeepsItsCopyUntilAMountOrUnmountAndThenReadsAgain) {
    MountTable table;
    const auto first = table.current();
    EXPECT_TRUE(copyIsCurrent(table));
    EXPECT_TRUE(keepsItsCopy(table));

    const testkit::TempFolder folder("tavro-mount-table");
    const std::string target = (folder / "volume").string();
    std::optional<testkit::StorageTestMount> mount = testkit::StorageTestMount::tmpfs(target, "size=1m");
    if (!mount->mounted()) GTEST_SKIP() << "cannot mount here: " << mount->error();
    const auto mounted = table.current();
    EXPECT_NE(mounted, first);
    EXPECT_EQ(typeMountedAt(*mounted, target), "tmpfs");
    EXPECT_TRUE(copyIsCurrent(table));

    mount.reset();
    const auto unmounted = table.current();
    EXPECT_EQ(typeMountedAt(*unmounted, target), std::nullopt);
    EXPECT_TRUE(copyIsCurrent(table));
}

TEST(MountTableTest, DetectorsShareOneTableAndClassifyANewMountAtOnce) {
    const testkit::TempFolder folder("tavro-mount-table");
    const DestinationStorageDetector detector =
        DestinationStorageDetector(std::nullopt, StorageLayout{{}, folder.path().string()});
    const DestinationStorageDetector copy = detector;
    const std::string target = (folder / "share").string();
    ASSERT_EQ(detector.systemVolumeProbe(target)->filesystemType, copy.systemVolumeProbe(target)->filesystemType);
    EXPECT_EQ(detector.mounts(), copy.mounts());

    std::optional<testkit::StorageTestMount> mount = testkit::StorageTestMount::tmpfs(target, "size=1m");
    if (!mount->mounted()) GTEST_SKIP() << "cannot mount here: " << mount->error();
    const auto probe = copy.systemVolumeProbe(target + "/sub");
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->mountPath, target);
    EXPECT_EQ(probe->filesystemType, "tmpfs");
    mount.reset();
    EXPECT_NE(detector.systemVolumeProbe(target)->mountPath, target);
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
