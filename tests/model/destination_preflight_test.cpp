/*
 * Judges download folders in two ways: against real mounts built inside a temporary folder, and
 * against a detector whose volume probe is a lambda with canned answers. In the tables a row gives
 * a folder, an optional byte requirement and the exact status expected, and the small builders at
 * the top assemble that status so that rows compare by value. The fixture has to finish mounting
 * before a test asks for its detector, because the detector's layout points at the fixture's media
 * and home folders. Where mounting is refused, the fixture's tests are skipped instead of failing.
 */
#include "core/model/destination_preflight.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/model/download_destination.h"
#include "core/model/engine_error.h"
#include "tests/support/storage_test_mount.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using Status = DestinationPreflightStatus;
using Kind = DestinationStorageKind;

// The texts are spelled out here rather than taken from the code under test, so a change of
// wording there fails these tests.
const std::string kAbsolute = "Choose an absolute local folder without parent or device path components.";
const std::string kLocalPath = "Could not prepare the download folder. Check its path.";
const std::string kLocalPermissions = "Could not write to the download folder. Check its permissions.";
// Expected only in the injected table, for a local path whose canned answer is missing; the real
// tables accept a local folder that has yet to be created.
const std::string kLocalUnavailable = "The download folder is unavailable.";
const std::string kSpace = "The destination folder does not have enough free space.";

// Status holds one of several alternative structs, so each builder names the alternative in the
// inner braces and the outer braces wrap it.
Status ready(Kind kind) { return {Status::Ready{std::move(kind)}}; }
Status notWritable(std::string message) { return {Status::NotWritable{std::move(message)}}; }
// The mount is the root of the volume, not the folder asked for: a request for
// /media/alice/NAS/Movies reports share NAS and mount /media/alice/NAS.
Status offline(const std::string& share, const std::string& mount) {
    return {Status::Offline{share, mount,
                            "Destination volume '" + share + "' is offline or disconnected. Mount the share and retry."}};
}
Status providerMissing(const std::string& provider) {
    return {Status::CloudProviderUnavailable{
        provider, "Cloud storage folder for '" + provider + "' is unavailable. Open " + provider + " and retry."}};
}
// Available comes first and required second; both are plain byte counts, so swapping them would
// still compile.
Status noSpace(std::int64_t available, std::optional<std::int64_t> required) {
    return {Status::InsufficientSpace{available, required, kSpace}};
}
// The name is not always the last part of the request. With media/Full/Movies, where Movies has
// not been created, the message names Full; an injected answer for NAS/Movies itself names Movies.
std::string permissions(const std::string& name) { return "Could not write to '" + name + "'. Check its permissions."; }

// Real folders: a small tmpfs, a read-only bind mount, a file standing where
// a folder should be, volumes under a removable-volume root and a sync-client
// folder in a home folder of the test's own.
class DestinationPreflightTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty 64k tmpfs offers exactly 65536 bytes, the number that the space rows rely on.
        // Anything stored on it would break them.
        small_.emplace(testkit::StorageTestMount::tmpfs(temp_ / "small", "size=64k"));
        // GTEST_SKIP returns from SetUp, so when the first mount is refused nothing else is
        // attempted and the test body does not run.
        if (!small_->mounted()) GTEST_SKIP() << small_->error();
        // 1m gives 1048576 bytes, enough for the 4096-byte row and too little for the
        // 2'000'000-byte one.
        usb_.emplace(testkit::StorageTestMount::tmpfs(temp_ / "media/USB", "size=1m"));
        // One inode: the root folder takes it, so access() passes but no file
        // can be created, whoever asks.
        full_.emplace(testkit::StorageTestMount::tmpfs(temp_ / "media/Full", "size=64k,nr_inodes=1"));
        // A bind mount needs an existing source, so the folder is made before it is mounted
        // read-only as ro.
        fs::create_directories(temp_ / "source");
        readOnly_.emplace(testkit::StorageTestMount::readOnlyBind(temp_ / "source", temp_ / "ro"));
        if (!usb_->mounted() || !full_->mounted() || !readOnly_->mounted()) GTEST_SKIP() << "mounting refused";
        // Plain sits under the removable-volume root without anything mounted on it, which is how
        // a disconnected share looks; it has to report offline although the folder exists.
        fs::create_directories(temp_ / "media/Plain");
        // The home folder starts without a Dropbox folder, so the first request for it finds the
        // provider unavailable.
        fs::create_directories(temp_ / "home");
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before a test looks at it.
        std::ofstream(temp_ / "file.txt") << "not a folder";
    }

    std::string at(const std::string& relative) const { return (temp_ / relative).string(); }

    // Without a probe function the detector looks at the real file system; the layout tells it
    // which folders count as the volume root and the home folder.
    DestinationStorageDetector detector() const {
        return DestinationStorageDetector(std::nullopt, StorageLayout{{at("media")}, at("home")});
    }

    testkit::TempFolder temp_;
    // Declared after the folder so they are unmounted before it is removed.
    std::optional<testkit::StorageTestMount> small_, usb_, full_, readOnly_;
};

// A folder that does not exist yet is judged by what is already there: small/new/child gets the
// 65536 bytes of small. Space fails only when the requirement exceeds what is free, so 65536
// passes and 65537 is refused.
TEST_F(DestinationPreflightTest, RealFolderTable) {
    const auto d = detector();
    // The probe flag asks for a trial write. It matters for media/Full/Movies, which is ready
    // without it and refused with it, because the volume has no inode left for a file. The
    // read-only ro/sub is refused even without a trial write.
    const struct {
        std::string folder;
        std::optional<std::int64_t> required;
        bool probe;
        Status expected;
    } cases[] = {
        {at("small"), 1'048'576, false, noSpace(65536, 1'048'576)},
        {at("small/new/child"), 65537, true, noSpace(65536, 65537)},
        {at("small"), 65536, false, ready(Kind::local())},
        {at("small"), std::nullopt, false, ready(Kind::local())},
        {at("small"), 0, false, ready(Kind::local())},
        {at("file.txt/sub"), std::nullopt, false, notWritable(kLocalPath)},
        {at("file.txt"), std::nullopt, false, notWritable(kLocalPath)},
        {at("new/child"), std::nullopt, false, ready(Kind::local())},
        {at("ro/sub"), std::nullopt, false, notWritable(kLocalPermissions)},
        {at("ro"), std::nullopt, true, notWritable(kLocalPermissions)},
        {"Movies", std::nullopt, false, notWritable(kAbsolute)},
        {"https://example.com/a", std::nullopt, false, notWritable(kAbsolute)},
        {at("a/../b"), std::nullopt, false, notWritable(kAbsolute)},
        {"", std::nullopt, false, notWritable(kAbsolute)},
        {at("media/USB/Movies"), 4096, true, ready(Kind::networkVolume(at("media/USB")))},
        {at("media/USB/Movies"), 2'000'000, false, noSpace(1'048'576, 2'000'000)},
        {at("media/Plain/Movies"), std::nullopt, false, offline("Plain", at("media/Plain"))},
        {at("media/Absent"), std::nullopt, false, offline("Absent", at("media/Absent"))},
        {at("media/Full/Movies"), std::nullopt, false, ready(Kind::networkVolume(at("media/Full")))},
        {at("media/Full/Movies"), std::nullopt, true, notWritable(permissions("Full"))},
        {at("home/Dropbox/Movies"), std::nullopt, false, providerMissing("Dropbox")},
    };
    // Rows share the mounts and run in order, so a row that left data behind on small would lower
    // the free space that later rows expect.
    for (const auto& c : cases) {
        EXPECT_EQ(DestinationPreflight::inspectDestination(c.folder, c.required, d, c.probe), c.expected)
            << c.folder << (c.probe ? " with probe" : "");
    }

    // Created only after the table has run, because its last row needs the sync folder to be
    // absent.
    fs::create_directories(temp_ / "home/Dropbox");
    EXPECT_EQ(DestinationPreflight::inspectDestination(at("home/Dropbox/Movies"), std::nullopt, d),
              ready(Kind::cloudSynced("Dropbox")));
    // Inside the sync folder, a file standing in the way is an invalid path.
    std::ofstream(temp_ / "home/Dropbox/clip") << "x";
    // The message names the requested sub, not the file clip that blocks it, and uses a wording
    // for invalid paths instead of the one about permissions.
    EXPECT_EQ(DestinationPreflight::inspectDestination(at("home/Dropbox/clip/sub"), std::nullopt, d),
              notWritable("Could not write to 'sub'. Check that the folder path is valid."));
}

// A trial write has to remove its own file; repeating it also shows that an earlier run does not
// get in the way of the next.
TEST_F(DestinationPreflightTest, WriteProbeLeavesNothingBehind) {
    const auto d = detector();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(DestinationPreflight::inspectDestination(at("media/USB"), std::nullopt, d, true).isReady());
    }
    EXPECT_TRUE(fs::is_empty(temp_ / "media/USB"));
    // The folder new does not exist, and the volume is still empty afterwards, so verifying
    // neither creates the folder nor leaves a trial file.
    EXPECT_NO_THROW(DestinationPreflight::verifyWritableDestination(at("media/USB/new"), 10, d));
    EXPECT_TRUE(fs::is_empty(temp_ / "media/USB"));

    // Caught by hand because both the code and the message are compared, which EXPECT_THROW does
    // not do.
    try {
        // No probe flag is passed here, yet the full volume is refused: verifying includes the
        // trial write that inspectDestination makes only on request.
        DestinationPreflight::verifyWritableDestination(at("media/Full"), std::nullopt, d);
        // Without this line a call that threw nothing would let the test pass.
        ADD_FAILURE() << "a folder where no file can be created was accepted";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), "http");
        EXPECT_EQ(error.message(), permissions("Full"));
    }
    // An offline verdict also becomes an exception, so a caller cannot carry on by ignoring a
    // returned status.
    EXPECT_THROW(DestinationPreflight::verifyWritableDestination(at("media/Plain"), std::nullopt, d), EngineError);
}

TEST_F(DestinationPreflightTest, DestinationHelpers) {
    const auto d = detector();
    // The folder in a destination wins over the default one. The default small would be ready with
    // no space requirement, so a permission refusal proves that ro/x was the folder inspected.
    const DownloadDestination inFolder{at("ro/x"), std::nullopt, DownloadDestination::Collision::keepBoth};
    const DownloadDestination useDefault{std::nullopt, "clip", DownloadDestination::Collision::keepBoth};
    EXPECT_EQ(preflight(inFolder, at("small"), std::nullopt, d), notWritable(kLocalPermissions));
    // With no folder of its own the destination falls back to small, where 1'000'000 bytes exceed
    // the 65536 free.
    EXPECT_EQ(preflight(useDefault, at("small"), 1'000'000, d), noSpace(65536, 1'000'000));
    EXPECT_EQ(preflightFolder(at("new"), std::nullopt, d), ready(Kind::local()));
    EXPECT_EQ(preflightFolder("relative", std::nullopt, d), notWritable(kAbsolute));
}

// Network, sync-client and local volumes as an injected probe reports them.
TEST(DestinationPreflightProbeTest, InjectedProbeTable) {
    // These paths are only text matched against the layout; they need not exist on the machine,
    // since the injected probe answers for them.
    const StorageLayout layout{{"/media/alice"}, "/home/alice"};
    using R = DestinationVolumeProbeResult;
    // The fields are positional: the third holds the volume path and the fifth the free capacity,
    // as the later answers show.
    const R missing{false, false, std::nullopt, false, std::nullopt, std::nullopt};
    const R readOnly{true, false, std::nullopt, false, std::nullopt, std::nullopt};
    // An absent capacity and a capacity of 0 both have to lead to ready with 1000 bytes required,
    // so neither counts as a shortage, while 999 does.
    auto writable = [](std::optional<std::int64_t> capacity) { return R{true, true, std::nullopt, true, capacity, {}}; };
    const Kind nas = Kind::networkVolume("/media/alice/NAS");
    const Kind dropbox = Kind::cloudSynced("Dropbox");
    const struct {
        std::string folder;
        R answer;
        std::optional<std::int64_t> required;
        Status expected;
    } cases[] = {
        {"/media/alice/NAS/Movies", missing, std::nullopt, offline("NAS", "/media/alice/NAS")},
        {"/media/alice/NAS/Movies", readOnly, std::nullopt, notWritable(permissions("Movies"))},
        {"/media/alice/NAS/Movies", writable(999), 1000, noSpace(999, 1000)},
        {"/media/alice/NAS/Movies", writable(1000), 1000, ready(nas)},
        {"/media/alice/NAS/Movies", writable(std::nullopt), 1000, ready(nas)},
        {"/media/alice/NAS/Movies", writable(0), 1000, ready(nas)},
        {"/media/alice/NAS/Movies", writable(999), std::nullopt, ready(nas)},
        {"/home/alice/Dropbox/Movies", missing, std::nullopt, providerMissing("Dropbox")},
        {"/home/alice/Dropbox/Movies", readOnly, std::nullopt, notWritable(permissions("Movies"))},
        {"/home/alice/Dropbox/Movies", writable(10), 20, noSpace(10, 20)},
        {"/home/alice/Dropbox/Movies", writable(10), 5, ready(dropbox)},
        {"/srv/media", missing, std::nullopt, notWritable(kLocalUnavailable)},
        {"/srv/media", readOnly, std::nullopt, notWritable(kLocalPermissions)},
        {"/srv/media", writable(5), 6, noSpace(5, 6)},
    };
    for (const auto& c : cases) {
        // The lambda captures the row by reference and ignores the path, so each detector must be
        // used within its own iteration.
        DestinationStorageDetector d([&](const std::string&) { return c.answer; }, layout);
        EXPECT_EQ(DestinationPreflight::inspectDestination(c.folder, c.required, d, true), c.expected) << c.folder;
    }

    // The probe may know only the volume, not the folder.
    DestinationStorageDetector onlyMount(
        [](const std::string& path) -> std::optional<R> {
            // Only the volume root gets an answer, one that reports it as missing but names its
            // path.
            if (path == "/media/alice/NAS") return R{false, false, "/media/alice/NAS", false, {}, {}};
            // No answer for the folder itself; the detector then has to ask about its volume to
            // reach the offline verdict.
            return std::nullopt;
        },
        layout);
    EXPECT_EQ(DestinationPreflight::inspectDestination("/media/alice/NAS/a", std::nullopt, onlyMount),
              offline("NAS", "/media/alice/NAS"));
}

// Offline and provider statuses yield a storage kind built from their own fields: share NAS at
// /media/alice/NAS gives a network volume with that mount. Refusals and space shortages carry no
// kind.
TEST(DestinationPreflightProbeTest, DerivedValues) {
    const Status offlineStatus = offline("NAS", "/media/alice/NAS");
    EXPECT_FALSE(offlineStatus.isReady());
    EXPECT_EQ(offlineStatus.storageKind(), Kind::networkVolume("/media/alice/NAS"));
    EXPECT_EQ(offlineStatus.errorMessage(),
              "Destination volume 'NAS' is offline or disconnected. Mount the share and retry.");
    EXPECT_EQ(providerMissing("Dropbox").storageKind(), Kind::cloudSynced("Dropbox"));
    EXPECT_EQ(providerMissing("Dropbox").errorMessage(),
              "Cloud storage folder for 'Dropbox' is unavailable. Open Dropbox and retry.");
    EXPECT_EQ(ready(Kind::local()).storageKind(), Kind::local());
    EXPECT_TRUE(ready(Kind::local()).isReady());
    // The message is optional, and a ready status has none, not an empty text.
    EXPECT_FALSE(ready(Kind::local()).errorMessage());
    EXPECT_FALSE(notWritable("x").storageKind());
    EXPECT_FALSE(noSpace(1, 2).storageKind());
    EXPECT_EQ(noSpace(1, 2).errorMessage(), kSpace);
    // The static helper has to produce the same sentence that an offline status carries.
    EXPECT_EQ(DestinationPreflight::offlineMessage("Backup"),
              "Destination volume 'Backup' is offline or disconnected. Mount the share and retry.");
}

}  // namespace
}  // namespace tavro
