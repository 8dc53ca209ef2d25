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

TEST(MountTableTest, KeepsItsCopyUntilAMountOrUnmountAndThenReadsAgain) {
    MountTable table;
    const auto first = table.current();
    EXPECT_EQ(*first, currentMounts());
    // Nothing changed: the same copy, not a new read.
    EXPECT_EQ(table.current(), first);

    const testkit::TempFolder folder("tavro-mount-table");
    const std::string target = (folder / "volume").string();
    std::optional<testkit::StorageTestMount> mount = testkit::StorageTestMount::tmpfs(target, "size=1m");
    if (!mount->mounted()) GTEST_SKIP() << "cannot mount here: " << mount->error();
    const auto mounted = table.current();
    EXPECT_NE(mounted, first);
    EXPECT_EQ(typeMountedAt(*mounted, target), "tmpfs");
    EXPECT_EQ(*mounted, currentMounts());

    mount.reset();
    const auto unmounted = table.current();
    EXPECT_EQ(typeMountedAt(*unmounted, target), std::nullopt);
    EXPECT_EQ(*unmounted, currentMounts());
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
