// The engine's entry end to end: a clip made by ffmpeg, served by a real
// nginx, downloaded with the real ffmpeg into a folder on the scratch volume
// and into a second volume (a tmpfs mounted by the test, so every move into
// it crosses devices), with and without a destination; the folder vanishing
// or filling up in the middle of the download; audio export and thumbnails.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>

#include "core/engine/browser_file_origin.h"
#include "core/engine/engine.h"
#include "core/model/engine_error.h"
#include "tests/support/engine_entry_support.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/storage_test_mount.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::engineErrorOf;
using testkit::folderEntries;
using testkit::internetMark;
using testkit::readFile;
using testkit::TempFolder;

// Follows links, because it uses stat, and gives the device number of what it finds. A path that
// can't be read gives 0, so two missing paths would look like one device; callers should compare
// folders that exist.
std::uint64_t deviceOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_dev;
}

// Looks at the opening bytes alone: the start marker FF D8 and the FF that begins the next marker.
// At least one more byte has to follow, so a file cut off right after its signature is refused.
bool isJpeg(const fs::path& file) {
    const std::string bytes = readFile(file);
    return bytes.size() >= 4 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
}

// Names that a finished download must never leave in a folder: staging
// folders, part files and other hidden temporaries.
std::vector<std::string> hiddenEntries(const fs::path& folder) {
    // Keeps the sorted order of folderEntries, and stays empty when no name begins with a dot.
    std::vector<std::string> hidden;
    for (const auto& name : folderEntries(folder)) {
        if (name.starts_with(".")) hidden.push_back(name);
    }
    return hidden;
}

// The clip and the web server are costly, so the suite makes them once and its tests share them.
// Each test gets its own fixture object, and with it an empty temporary folder for scratch files
// and destinations. Tests may change that folder freely but must leave the shared site as it is.
class DownloadEntryServedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TempFolder("tavro-entry-site");
        // The length given here is what the audio test relies on: it expects exports of 2.0
        // seconds, give or take 0.3.
        testkit::makeProgressiveClip(site_->path() / "clip.mp4", 2);
        testkit::NginxOptions options;
        options.root = site_->path();
        options.mediaTypes = true;
        server_ = new testkit::NginxServer(options);
    }
    static void TearDownTestSuite() {
        // The server goes before its root folder, so the folder exists for as long as nginx may
        // read from it.
        delete server_;
        delete site_;
    }

    // Builds a new engine on each call, but with the same scratch folder, so leftovers of one
    // engine would show up in a later check.
    Engine engine() const { return testkit::makeServedEngine(folder / "scratch"); }
    fs::path source() const { return site_->path() / "clip.mp4"; }

    // File names in the tests come from these fields. Without a filename, the title "Clip" and the
    // first eight characters of the job id give "Clip-7c41e0aa.mp4"; with "Lecture" the result is
    // "Lecture.mp4" and the id is left out.
    CaptureJob job(std::optional<std::string> filename = std::nullopt) const {
        CaptureJob made;
        made.jobId = "7c41e0aa-job";
        made.kind = MediaKind::progressive;
        made.pageTitle = "Clip";
        made.source.url = server_->url("/clip.mp4");
        made.selection = Selection{};
        // The destination names no folder, so the folder handed to downloadForQueue decides where
        // the file lands. Without a filename the destination stays unset, which is what makes the
        // job a plain one.
        if (filename) made.destination = DownloadDestination{std::nullopt, filename, {}};
        return made;
    }

    // A tmpfs at `at`; skips the test where mounting is not permitted.
    std::optional<testkit::StorageTestMount> secondVolume(const fs::path& at, const std::string& size = "64m") {
        // The size goes to tmpfs as a mount option: "64m" is 64 MiB, and a bare number is a count
        // of bytes.
        auto mount = testkit::StorageTestMount::tmpfs(at, "size=" + size);
        if (!mount.mounted()) return std::nullopt;
        return mount;
    }

    // The two folders are judged differently: a destination may hold visible files, so hidden
    // names alone count there, while scratch has to be completely empty. Comparing with empty
    // lists makes a failure print the names that were left.
    void expectNoLeftovers(const fs::path& destination) const {
        EXPECT_EQ(hiddenEntries(destination), std::vector<std::string>{}) << destination;
        EXPECT_EQ(folderEntries(folder / "scratch"), std::set<std::string>{}) << "scratch and staging are gone";
    }

    TempFolder folder;
    // Static pointers let SetUpTestSuite and TearDownTestSuite decide when the site and the server
    // live and die, instead of leaving it to program start and exit.
    static TempFolder* site_;
    static testkit::NginxServer* server_;
};

TempFolder* DownloadEntryServedTest::site_ = nullptr;
testkit::NginxServer* DownloadEntryServedTest::server_ = nullptr;

TEST_F(DownloadEntryServedTest, CompleteFilesArePublishedOnTheSameVolumeAndAcrossVolumes) {
    // Scratch has to exist before the devices are compared. For a missing folder deviceOf gives 0,
    // and the check below would then pass without proving that two volumes are in play.
    fs::create_directories(folder / "scratch");
    const fs::path second = folder / "second";
    auto mount = secondVolume(second);
    if (!mount) GTEST_SKIP() << "a second volume needs the right to mount tmpfs (root in CI)";
    ASSERT_NE(deviceOf(second), deviceOf(folder / "scratch")) << "the second volume is another device";

    const std::string original = readFile(source());
    // Neither folder is made here, so the engine has to create both, one beside scratch and one on
    // the tmpfs.
    for (const fs::path& destination : {folder.path() / "same", second / "Videos"}) {
        SCOPED_TRACE(destination.string());
        const Engine e = engine();

        // Straight into the folder: the scratch file is moved (or copied
        // across devices) under its final name.
        const ProducedDownload plain = e.downloadForQueue(job(), destination, {});
        EXPECT_EQ(plain.media, destination / "Clip-7c41e0aa.mp4");
        EXPECT_EQ(readFile(plain.media), original);
        ASSERT_TRUE(plain.thumbnail);
        EXPECT_TRUE(isJpeg(*plain.thumbnail));

        // Staged, then published under the destination's name.
        const ProducedDownload named = e.downloadForQueue(job("Lecture"), destination, {});
        EXPECT_EQ(named.media, destination / "Lecture.mp4");
        EXPECT_EQ(named.thumbnail, destination / "Lecture.jpg");
        EXPECT_EQ(readFile(named.media), original);

        for (const auto* made : {&plain, &named}) {
            // Two files are expected, the video and its thumbnail. The check is fatal so that the
            // loop below doesn't run on a wrong list.
            ASSERT_EQ(made->files.size(), 2u);
            for (const auto& output : made->files) {
                // Reading the identity afresh from the final path shows that the record describes
                // the published file. After a copy to another device the scratch file's identity
                // would no longer match.
                EXPECT_EQ(output.identity, FileIdentity::read(output.path)) << output.path;
                EXPECT_EQ(output.identity.device, deviceOf(destination));
                EXPECT_TRUE(internetMark(output.path)) << output.path;
            }
        }
        EXPECT_EQ(folderEntries(destination),
                  (std::set<std::string>{"Clip-7c41e0aa.mp4", "Clip-7c41e0aa.jpg", "Lecture.mp4", "Lecture.jpg"}));
        expectNoLeftovers(destination);
    }
}

TEST_F(DownloadEntryServedTest, AFolderThatVanishesMidDownloadGetsNoPartialFile) {
    // Error 2 is ENOENT on Linux: the path no longer exists.
    const std::string notSaved = "Could not save the download output (filesystem error 2).";
    struct Case {
        std::string what;
        std::optional<std::string> filename;
        bool unmount;  // the volume goes, not just the folder
    };
    const std::vector<Case> cases{
        {"folder removed, plain job", std::nullopt, false},
        {"folder removed, staged job", "Lecture", false},
        {"volume unmounted, plain job", std::nullopt, true},
        {"volume unmounted, staged job", "Lecture", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name per round, "volume-1" to "volume-4", keeps the remains of one case out of
        // the next.
        const fs::path volume = folder / ("volume-" + std::to_string(++round));
        const auto mount = c.unmount ? secondVolume(volume) : std::nullopt;
        // Skipping ends the whole test, not just this round. The two folder cases stand first in
        // the list, so they have already run by then.
        if (c.unmount && !mount) GTEST_SKIP() << "unmounting a volume needs the right to mount tmpfs (root in CI)";
        const fs::path destination = volume / "Videos";
        fs::create_directories(destination);

        std::atomic<bool> gone{false};
        const ProgressCallback vanish = [&](const ProgressUpdate& update) {
            // Updates without bytes return before the flag is touched, so the folder goes only
            // once data has arrived. The exchange then lets a single update act, even if updates
            // come from several threads.
            if (update.bytes <= 0 || gone.exchange(true)) return;
            // A lazy detach works even while the download holds files open there. Afterwards the
            // path leads to the plain folder beneath the mount, which has no "Videos" in it.
            if (c.unmount) {
                ::umount2(volume.c_str(), MNT_DETACH);
            } else {
                fs::remove_all(destination);
            }
        };
        EXPECT_EQ(engineErrorOf([&] { engine().downloadForQueue(job(c.filename), destination, vanish); }),
                  EngineError::http(notSaved));
        // Proves that the callback struck; otherwise the error could have come from some other
        // cause.
        EXPECT_TRUE(gone);
        EXPECT_FALSE(fs::exists(destination)) << "the folder is not made again, nor written into";
        // After an unmount this lists the folder beneath the mount point, so it would reveal a
        // file written to the parent disk by mistake.
        EXPECT_EQ(folderEntries(volume), std::set<std::string>{});
    }
}

TEST_F(DownloadEntryServedTest, AFolderThatFillsUpMidDownloadGetsNoPartialFile) {
    const auto clipBytes = static_cast<std::int64_t>(fs::file_size(source()));
    for (const auto& filename : {std::optional<std::string>(), std::optional<std::string>("Lecture")}) {
        SCOPED_TRACE(filename.value_or("plain job"));
        const fs::path volume = folder / ("small-" + filename.value_or("plain"));
        // The volume holds three clips, so there is room when the download begins.
        auto mount = secondVolume(volume, std::to_string(clipBytes * 3));
        if (!mount) GTEST_SKIP() << "a small volume needs the right to mount tmpfs (root in CI)";

        // Another program takes all but a sliver of the room once the
        // download has begun.
        std::atomic<bool> filled{false};
        const ProgressCallback fill = [&](const ProgressUpdate& update) {
            // Acts once, on the first update with bytes. For a clip of 400,000 bytes the volume
            // has 1,200,000 and the filler takes 1,100,000, which leaves at most about 100,000: a
            // quarter of the clip.
            if (update.bytes <= 0 || filled.exchange(true)) return;
            testkit::writeFile(volume / "filler.bin",
                               std::string(static_cast<std::size_t>(clipBytes * 3 - clipBytes / 4), 'f'));
        };
        EXPECT_EQ(engineErrorOf([&] { engine().downloadForQueue(job(filename), volume, fill); }),
                  EngineError::http("The download folder is full."));
        EXPECT_EQ(folderEntries(volume), (std::set<std::string>{"filler.bin"})) << "no part file, no staging folder";
    }
}

TEST_F(DownloadEntryServedTest, AudioIsExportedFromRealMedia) {
    struct Case {
        MediaOutput::Audio format;
        std::string extension;
        std::string codec;
    };
    const std::vector<Case> cases{
        {MediaOutput::Audio::mp3, ".mp3", "mp3"},
        {MediaOutput::Audio::m4a, ".m4a", "aac"},
        {MediaOutput::Audio::original, ".mka", "aac"},  // the first audio stream, copied
    };
    const fs::path destination = folder / "audio";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        CaptureJob audio = job();
        // The job still downloads the video; setting this output asks for the audio to be made
        // from it afterwards.
        audio.output = MediaOutput{.audio = c.format};
        const ProducedDownload made = engine().downloadForQueue(audio, destination, {});

        EXPECT_EQ(made.media, destination / ("Clip-7c41e0aa" + c.extension));
        const auto probed = testkit::probeWithFfprobe(made.media);
        ASSERT_TRUE(probed);
        // A single entry means that no video or picture stream came along into the audio file.
        EXPECT_EQ(probed->codecTypes, std::vector<std::string>{"audio"});
        EXPECT_EQ(probed->codecNames, std::vector<std::string>{c.codec});
        // The tolerance allows for the padding that lossy audio encoders add.
        EXPECT_NEAR(probed->durationSeconds, 2.0, 0.3);
        ASSERT_EQ(made.files.size(), 1u) << "the audio file alone";
        EXPECT_EQ(made.files[0].path, made.media.string());
        EXPECT_EQ(made.files[0].identity, FileIdentity::read(made.media));
        EXPECT_FALSE(made.thumbnail);
        EXPECT_TRUE(internetMark(made.media));
        EXPECT_FALSE(fs::exists(destination / "Clip-7c41e0aa.mp4")) << "the video is replaced by its audio";
    }
    // The three exports share one stem and differ by extension, so none of them needs a number.
    EXPECT_EQ(folderEntries(destination),
              (std::set<std::string>{"Clip-7c41e0aa.mp3", "Clip-7c41e0aa.m4a", "Clip-7c41e0aa.mka"}));
}

TEST_F(DownloadEntryServedTest, AThumbnailFollowsItsVideoUnderANumberedName) {
    const fs::path destination = folder / "thumbs";
    fs::create_directories(destination);
    // Takes the name "Lecture.mp4" in advance, while "Lecture.jpg" stays free.
    testkit::writeFile(destination / "Lecture.mp4", "an older lecture");

    const ProducedDownload made = engine().downloadForQueue(job("Lecture"), destination, {});
    EXPECT_EQ(made.media, destination / "Lecture (2).mp4");
    // The picture takes the video's number although "Lecture.jpg" was free, so the two can still
    // be matched by name. The check is fatal because the next line reads through the optional.
    ASSERT_EQ(made.thumbnail, destination / "Lecture (2).jpg");
    EXPECT_TRUE(isJpeg(*made.thumbnail));
    // Goes further than isJpeg: ffprobe has to recognise the picture, and it reports JPEG images
    // as "mjpeg".
    const auto picture = testkit::probeWithFfprobe(*made.thumbnail);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->codecNames, std::vector<std::string>{"mjpeg"});
    EXPECT_EQ(readFile(destination / "Lecture.mp4"), "an older lecture");
    EXPECT_EQ(folderEntries(destination), (std::set<std::string>{"Lecture.mp4", "Lecture (2).mp4", "Lecture (2).jpg"}));
}

}  // namespace
}  // namespace tavro
