/*
 * Checks how a destination path is sorted into local folder, mounted volume or synced cloud
 * folder. Path rules in a StorageLayout are tried on plain text first, then with a
 * DestinationStorageDetector that adds a volume probe, replaced here by a lambda or left to the
 * system. The mount table parser and the network filesystem check are tested on fixed input. The
 * last test mounts real volumes and is skipped where mounting is not possible.
 */
#include "core/platform/destination_storage.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/storage_test_mount.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using Kind = DestinationStorageKind;

// The first member lists the roots that hold volumes, the second is the home folder. The tests on
// this layout use paths as text, so none of these folders has to exist.
StorageLayout aliceLayout() { return StorageLayout{{"/media/alice", "/run/media/alice", "/mnt"}, "/home/alice"}; }

// A volume is the first folder below a root, however deep the path goes: /mnt/nas/share gives
// /mnt/nas. A root itself is no volume, and roots match by whole components, so /mntx/a is not
// under /mnt.
TEST(StorageLayoutTest, VolumeMountPaths) {
    const auto layout = aliceLayout();
    const struct {
        const char* path;
        std::optional<std::string> mount;
    } cases[] = {
        {"/media/alice/USB/Movies", "/media/alice/USB"},
        {"/media/alice/USB", "/media/alice/USB"},
        {"/run/media/alice/Backup Disk/a/b", "/run/media/alice/Backup Disk"},
        {"/mnt/nas/share", "/mnt/nas"},
        {"/media/alice", std::nullopt},
        {"/media/bob/USB", std::nullopt},
        {"/mnt", std::nullopt},
        {"/mntx/a", std::nullopt},
        {"/home/alice/Movies", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(layout.volumesMountPath(c.path), c.mount) << c.path;
}

// The folder name may carry a suffix after the provider, as in "OneDrive - Contoso" or "box-work",
// and case does not matter. A longer word such as Boxes or Megaphone must not match.
TEST(StorageLayoutTest, SyncClientFolders) {
    const auto layout = aliceLayout();
    const struct {
        const char* path;
        std::optional<std::string> provider;
    } cases[] = {
        {"/home/alice/Dropbox/Movies", "Dropbox"},
        {"/home/alice/Dropbox (Personal)", "Dropbox"},
        {"/home/alice/OneDrive - Contoso/Clips", "OneDrive"},
        {"/home/alice/GoogleDrive/x", "Google Drive"},
        {"/home/alice/Google Drive", "Google Drive"},
        {"/home/alice/Box", "Box"},
        {"/home/alice/box-work/a", "Box"},
        {"/home/alice/Boxes", std::nullopt},
        {"/home/alice/Nextcloud/Media", "Nextcloud"},
        {"/home/alice/MEGA", "MEGA"},
        {"/home/alice/Megaphone", std::nullopt},
        {"/home/alice/Movies/Dropbox", std::nullopt},  // only folders directly in the home folder
        {"/home/alicex/Dropbox", std::nullopt},
        {"/home/alice", std::nullopt},
        {"/srv/Dropbox", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(layout.cloudProvider(c.path), c.provider) << c.path;
    // The root is the synced folder itself, without the subfolders or the trailing slash of the
    // path asked about.
    EXPECT_EQ(layout.cloudContainerRoot("/home/alice/Dropbox/a/b/"), "/home/alice/Dropbox");
    EXPECT_EQ(layout.cloudContainerRoot("/home/alice/Movies"), std::nullopt);
}

TEST(DestinationStorageDetectorTest, ClassifiesByPathAndProbe) {
    std::optional<DestinationVolumeProbeResult> answer;
    // The lambda captures answer by reference, so each change to it below alters what the next
    // classify call is told. It starts empty, which leaves the path rules alone to decide.
    DestinationStorageDetector detector([&](const std::string&) { return answer; }, aliceLayout());

    EXPECT_EQ(detector.classify("/media/alice/USB/Movies/"), Kind::networkVolume("/media/alice/USB"));
    EXPECT_EQ(detector.classify("/home/alice/Dropbox/Movies"), Kind::cloudSynced("Dropbox"));
    EXPECT_EQ(detector.classify("https://example.com/folder"), Kind::local());
    EXPECT_EQ(detector.classify("relative/folder"), Kind::local());
    EXPECT_EQ(detector.classify("/srv/media"), Kind::local());

    // /srv/nfs is under no volume root, so only the probe can make it a network volume. The
    // trailing slash of its mount path is dropped in the result.
    answer = DestinationVolumeProbeResult{true, false, "/srv/nfs/", true, std::nullopt, "nfs4"};
    EXPECT_EQ(detector.classify("/srv/nfs/media"), Kind::networkVolume("/srv/nfs"));
    // A volume mounted at / is the system's own, so the folder counts as local although the probe
    // still says the volume is not.
    answer->mountPath = "/";
    EXPECT_EQ(detector.classify("/srv/nfs/media"), Kind::local());
    answer->mountPath = "/srv/nfs";
    // An unknown locality counts as local; only an explicit false makes a network volume.
    answer->isLocalVolume.reset();
    EXPECT_EQ(detector.classify("/srv/nfs/media"), Kind::local());
    answer->isLocalVolume = true;
    EXPECT_EQ(detector.classify("/srv/nfs/media"), Kind::local());

    // The name is the last component of the mount path, found from the path or passed in. With /
    // as the mount there is no such component, so the path's own last one, x, is used, and for /
    // itself a fixed text.
    EXPECT_EQ(detector.shareName("/media/alice/USB/Movies", std::nullopt), "USB");
    EXPECT_EQ(detector.shareName("/srv/x", std::string("/srv/nfs")), "nfs");
    EXPECT_EQ(detector.shareName("/srv/x", std::string("/")), "x");
    EXPECT_EQ(detector.shareName("/", std::nullopt), "External Volume");
}

// A folder that does not exist yet is judged by where its existing ancestors
// really are, through symbolic links, dangling ones included.
TEST(DestinationStorageDetectorTest, ClassifiesThroughSymbolicLinks) {
    testkit::TempFolder temp;
    fs::create_directories(temp / "media/USB/real");
    fs::create_symlink(temp / "media/USB/real", temp / "link");
    // The relative target is resolved from the folder that holds the link, so dangling/new leads
    // to media/Gone/x/new, whose volume is media/Gone though nothing exists there.
    fs::create_symlink("media/Gone/x", temp / "dangling");
    const StorageLayout layout{{(temp / "media").string()}, (temp / "home").string()};
    DestinationStorageDetector detector([](const std::string&) { return std::nullopt; }, layout);

    const std::string usb = (temp / "media/USB").string();
    // The link is followed, then the missing part new/sub is appended to its target unchanged.
    EXPECT_EQ(DestinationStorageDetector::resolvedPathThroughExistingAncestor((temp / "link/new/sub").string()),
              usb + "/real/new/sub");
    EXPECT_EQ(detector.classify((temp / "link/new/sub").string()), Kind::networkVolume(usb));
    EXPECT_EQ(detector.classify((temp / "dangling/new").string()),
              Kind::networkVolume((temp / "media/Gone").string()));
    EXPECT_EQ(detector.classify((temp / "plain/new").string()), Kind::local());
}

TEST(MountInfoTest, ParsesTheMountTable) {
    // The number of fields before the lone dash varies from line to line, so the type is found
    // from the dash. \040 is octal for 32, a space. Lines with no dash or with a relative mount
    // point are dropped without ending the parse, and the last line counts without a newline.
    const auto mounts = parseMountInfo(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "45 22 0:40 / /media/alice/My\\040Disk rw,nosuid - vfat /dev/sdb1 rw\n"
        "46 22 0:41 / /srv/nfs rw shared:5 master:2 - nfs4 server:/export rw\n"
        "garbage line\n"
        "47 22 0:42 / relative rw - tmpfs tmpfs rw\n"
        "48 22 0:43 / /no/separator rw tmpfs tmpfs rw\n"
        "49 22 0:44 / /home/alice/remote rw - fuse.sshfs alice@host: rw");
    const std::vector<MountEntry> expected = {
        {"/", "ext4"},
        {"/media/alice/My Disk", "vfat"},
        {"/srv/nfs", "nfs4"},
        {"/home/alice/remote", "fuse.sshfs"},
    };
    EXPECT_EQ(mounts, expected);
    EXPECT_FALSE(currentMounts().empty());
}

TEST(MountInfoTest, NetworkFilesystems) {
    const struct {
        const char* type;
        std::uint64_t magic;
        bool network;
    } cases[] = {
        {"nfs4", 0x6969, true},         {"cifs", 0xFF534D42, true},  {"smb3", 0xFE534D42, true},
        {"9p", 0x01021997, true},       {"fuse.sshfs", 0x65735546, true}, {"fuse.rclone", 0x65735546, true},
        {"fuse.gvfsd-fuse", 0x65735546, true}, {"fuse.ntfs-3g", 0x65735546, false}, {"ext4", 0xEF53, false},
        {"tmpfs", 0x01021994, false},   {"", 0x6969, true},          {"", 0xEF53, false},
    };
    // The type name decides when there is one: fuse.sshfs and fuse.ntfs-3g have the same magic but
    // different answers. With an empty name the magic decides.
    for (const auto& c : cases) EXPECT_EQ(isNetworkFilesystem(c.type, c.magic), c.network) << c.type;
}

TEST(DestinationStorageDetectorTest, SystemProbeOnRealMounts) {
    testkit::TempFolder temp;
    // Declared after temp, the mounts are destroyed before it, so the volumes are gone when the
    // folder is removed.
    auto usb = testkit::StorageTestMount::tmpfs(temp / "media/USB", "size=64k");
    if (!usb.mounted()) GTEST_SKIP() << usb.error();
    fs::create_directories(temp / "media/Plain");
    fs::create_directories(temp / "source");
    auto readOnly = testkit::StorageTestMount::readOnlyBind(temp / "source", temp / "ro");
    if (!readOnly.mounted()) GTEST_SKIP() << readOnly.error();

    const StorageLayout layout{{(temp / "media").string()}, (temp / "home").string()};
    // Without a probe of its own, the detector asks the real system.
    const auto detector = DestinationStorageDetector(std::nullopt, layout);

    // Movies is never created; the probe answers for the volume it would be on.
    const auto mounted = detector.systemVolumeProbe((temp / "media/USB/Movies").string());
    ASSERT_TRUE(mounted);
    EXPECT_TRUE(mounted->isMounted);
    EXPECT_EQ(mounted->isLocalVolume, true);
    EXPECT_EQ(mounted->mountPath, (temp / "media/USB").string());
    EXPECT_EQ(mounted->filesystemType, "tmpfs");
    // 64k is 64 * 1024 = 65536 bytes, all free because nothing was written.
    EXPECT_EQ(mounted->availableCapacityBytes, 65536);
    EXPECT_TRUE(mounted->isWritable);
    // Lying under a volume root is enough, even though the probe calls this tmpfs local.
    EXPECT_EQ(detector.classify((temp / "media/USB/Movies").string()),
              Kind::networkVolume((temp / "media/USB").string()));

    // A plain folder under the volume root is no volume.
    const auto plain = detector.systemVolumeProbe((temp / "media/Plain").string());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isMounted);
    EXPECT_FALSE(plain->isWritable);

    // For a missing volume the probe still names the place where it would be mounted, but gives no
    // capacity or type.
    const auto gone = detector.systemVolumeProbe((temp / "media/Gone/x").string());
    EXPECT_EQ(gone, (DestinationVolumeProbeResult{false, false, (temp / "media/Gone").string(), false,
                                                  std::nullopt, std::nullopt}));

    // Mounted and writable are separate answers: a read-only volume is present but cannot take
    // files.
    const auto ro = detector.systemVolumeProbe((temp / "ro/new").string());
    ASSERT_TRUE(ro);
    EXPECT_TRUE(ro->isMounted);
    EXPECT_FALSE(ro->isWritable);
    EXPECT_EQ(ro->mountPath, (temp / "ro").string());
}

}  // namespace
}  // namespace tavro
