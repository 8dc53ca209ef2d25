// Staging and publication of a download with a destination, over a page
// extractor that writes given files: where the staging folder lies and that
// it goes, which staged files are side files and under which names they are
// published, the suffixes expected but missing, and the internet mark on a
// network share without extended attributes and in a synced folder.

#include "core/engine/destination_staging.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/engine/browser_file_origin.h"
#include "core/model/engine_error.h"
#include "core/util/crypto.h"
#include "tests/support/engine_entry_support.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::engineErrorOf;
using testkit::folderEntries;
using testkit::internetMark;
using testkit::readFile;
using testkit::TempFolder;
using testkit::writeFile;

// A ramfs (no user extended attributes) mounted for one test; root only.
class RamfsMount {
public:
    // A failed mount is kept as text instead of thrown, so the test can skip itself and say why.
    // An empty text means the mount succeeded, which both mounted() and the destructor rely on.
    explicit RamfsMount(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        if (::mount("ramfs", at.c_str(), "ramfs", 0, nullptr) != 0) error_ = std::strerror(errno);
    }
    ~RamfsMount() {
        // Only a mount made here is undone. The object is local to a test while the temporary
        // folder belongs to the fixture, so the unmount comes before the folder is destroyed. The
        // detach flag lets it succeed even if something in the mount is still open.
        if (error_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    fs::path at_;
    std::string error_;
};

// Shared setup for runs against a temporary folder. The extractor and the log are members that a
// test changes before calling run(), which builds a new engine from them each time.
class DestinationStagingTest : public ::testing::Test {
protected:
    Engine engine() const {
        testkit::EngineParts parts{.client = client, .pageExtractor = extractor};
        StorageLayout layout = StorageLayout::system();
        // Moving the volume roots and the home folder into the temporary folder lets volumes/Share
        // play a network share and home/Dropbox a synced folder, without touching the real ones.
        layout.volumeRoots = {(folder / "volumes").string()};
        layout.homeFolder = (folder / "home").string();
        parts.destinationDetector = DestinationStorageDetector(std::nullopt, layout);
        // Null unless a test has set it, which must happen before run() because the engine
        // receives its log here.
        parts.diagnostics = diagnostics;
        return testkit::makeTestEngine(folder / "scratch", parts);
    }
    fs::path dest() const { return folder / "dest"; }

    // A web page job whose extractor leaves media, subtitles and a picture.
    CaptureJob pageJob(std::optional<std::string> filename = "Talk") const {
        CaptureJob made;
        made.jobId = "3f2a9c1d-job";
        made.kind = MediaKind::page;
        made.pageTitle = "Clip";
        made.source.url = "https://video.test/watch?v=1";
        made.selection = Selection{};
        // Language and format together give the expected subtitle suffix, here "en.srt".
        made.output = MediaOutput{.subtitleLanguage = "en", .subtitleFormat = MediaOutput::Subtitle::srt};
        made.destination = DownloadDestination{std::nullopt, std::move(filename),
                                               DownloadDestination::Collision::keepBoth};
        return made;
    }

    ProducedDownload run(const CaptureJob& job, const fs::path& into) const {
        return engine().downloadForQueue(job, into, {});
    }

    void SetUp() override {
        fs::create_directories(dest());
        // The three files share the stem "page". Publication replaces that stem and keeps what
        // follows, so page.en.srt becomes Talk.en.srt.
        extractor->files = {{"page.mp4", "media"}, {"page.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n"},
                            {"page.jpg", "\xFF\xD8\xFF picture"}};
    }

    TempFolder folder;
    std::shared_ptr<testkit::WatchedClient> client = std::make_shared<testkit::WatchedClient>();
    std::shared_ptr<testkit::FilesWritingExtractor> extractor = std::make_shared<testkit::FilesWritingExtractor>();
    std::shared_ptr<Diagnostics> diagnostics;
};

TEST_F(DestinationStagingTest, SideFilesFollowTheNumberedStemAndTheStagingFolderGoes) {
    // Only the subtitle name is taken and Talk.mp4 is free, yet the whole set has to move to "Talk
    // (2)" so that the files stay together.
    writeFile(dest() / "Talk.en.srt", "an older subtitle");
    std::set<std::string> during;
    // The hook runs while the download is still staged, which is the moment to see the staging
    // folder inside the destination.
    extractor->afterDownload = [&] { during = folderEntries(dest()); };

    const ProducedDownload made = run(pageJob(), dest());

    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(during.contains("Talk.en.srt"));
    const std::string staging = *std::find_if(during.begin(), during.end(),
                                              [](const std::string& n) { return n.starts_with(".tavro-"); });
    // The prefix ".tavro-" is seven characters long, so the rest of the name must be the UUID.
    EXPECT_TRUE(isUuidText(staging.substr(7))) << staging;

    // Comparing the complete listing also shows that the staging folder is gone.
    EXPECT_EQ(folderEntries(dest()),
              (std::set<std::string>{"Talk.en.srt", "Talk (2).mp4", "Talk (2).en.srt", "Talk (2).jpg"}));
    EXPECT_EQ(readFile(dest() / "Talk.en.srt"), "an older subtitle");
    EXPECT_EQ(made.media, dest() / "Talk (2).mp4");
    EXPECT_EQ(made.thumbnail, dest() / "Talk (2).jpg");
    std::set<std::string> listed;
    for (const auto& output : made.files) {
        listed.insert(output.path);
        // The recorded identity is compared with one read now from the published path, so it has
        // to be that of the file in its final place.
        EXPECT_EQ(output.identity, FileIdentity::read(output.path)) << "the identity of the published file";
        EXPECT_TRUE(internetMark(output.path)) << output.path;
    }
    EXPECT_EQ(listed, (std::set<std::string>{(dest() / "Talk (2).mp4").string(), (dest() / "Talk (2).en.srt").string(),
                                             (dest() / "Talk (2).jpg").string()}));
    EXPECT_EQ(folderEntries(folder / "scratch"), std::set<std::string>{});
}

TEST_F(DestinationStagingTest, OnlyRegularFilesNamedAfterTheStemAreSideFiles) {
    const fs::path staging = folder / "staging";
    fs::create_directories(staging);
    // Clip.mp4 is the media itself and so no side file. "Clipper.jpg" begins with the stem but
    // lacks the dot after it, and ".Clip.jpg" has a dot before it.
    for (const char* name : {"Clip.mp4", "Clip.jpg", "Clip.en.srt", "Clip.b.txt", "Clip.a.txt", "Clipper.jpg",
                             "other.jpg", ".Clip.jpg"}) {
        writeFile(staging / name, name);
    }
    // The folder and the link below both have fitting names and must fail on their type. The link
    // points to a regular file, so following it would wrongly let it in.
    fs::create_directory(staging / "Clip.d");
    fs::create_symlink(staging / "other.jpg", staging / "Clip.link.jpg");
    const auto sides = DestinationStaging::sideFiles(staging, staging / "Clip.mp4");
    std::vector<std::string> suffixes;
    for (const auto& side : sides) {
        suffixes.push_back(side.suffix);
        EXPECT_EQ(side.file, staging / ("Clip." + side.suffix));
    }
    // The suffix is everything after "Clip.", so "en.srt" stays whole. The list is sorted: b.txt
    // was written before a.txt but comes after it.
    EXPECT_EQ(suffixes, (std::vector<std::string>{"a.txt", "b.txt", "en.srt", "jpg"}));
    // A staging folder that does not exist is an error, not an empty list.
    EXPECT_THROW(DestinationStaging::sideFiles(folder / "missing", folder / "missing" / "Clip.mp4"),
                 fs::filesystem_error);
}

TEST_F(DestinationStagingTest, MissingSuffixesKeepPublicationClearOfOldSideFiles) {
    // No picture from the extractor: an old Talk.jpg makes the download
    // Talk (2), so it can never look like the old picture's video.
    extractor->files.erase("page.jpg");
    writeFile(dest() / "Talk.jpg", "old picture");
    EXPECT_EQ(run(pageJob(), dest()).media, dest() / "Talk (2).mp4");

    // A subtitle asked for and not produced counts the same way.
    extractor->files = {{"page.mp4", "media"}, {"page.jpg", "\xFF\xD8\xFF picture"}};
    // This job expects "en.vtt", which the extractor does not write, so the old Lecture.en.vtt is
    // what forces the number.
    CaptureJob vtt = pageJob("Lecture");
    vtt.output->subtitleFormat = MediaOutput::Subtitle::vtt;
    writeFile(dest() / "Lecture.en.vtt", "old subtitle");
    EXPECT_EQ(run(vtt, dest()).media, dest() / "Lecture (2).mp4");
    // ... and when it is produced, it is published, not reported missing.
    extractor->files["page.en.vtt"] = "WEBVTT\n";
    // The old subtitle rules out the plain name and the previous run's Lecture (2).mp4 rules out
    // the second, which leaves 3.
    EXPECT_EQ(run(vtt, dest()).media, dest() / "Lecture (3).mp4");
    EXPECT_TRUE(fs::exists(dest() / "Lecture (3).en.vtt"));

    // Plain files and audio expect no picture: an old one is no reason to
    // number them.
    CaptureJob audio = pageJob("Song");
    // Replacing the whole output also drops the subtitle request of pageJob, so neither a picture
    // nor a subtitle is expected.
    audio.output = MediaOutput{.audio = MediaOutput::Audio::mp3};
    extractor->files = {{"page.mp3", "audio"}};
    extractor->mediaName = "page.mp3";
    writeFile(dest() / "Song.jpg", "old picture");
    EXPECT_EQ(run(audio, dest()).media, dest() / "Song.mp3");

    // Asks for the missing suffixes directly, with an empty third argument, so the answers depend
    // only on the job and on whether the staged download names a thumbnail.
    const auto missing = [](const CaptureJob& job, bool thumbnail) {
        ProducedDownload staged = ProducedDownload::fromMedia("/s/Clip.mp4");
        if (thumbnail) staged.thumbnail = "/s/Clip.jpg";
        return DestinationStaging::missingSuffixes(job, staged, {});
    };
    CaptureJob file = pageJob();
    file.kind = MediaKind::file;
    file.output.reset();
    EXPECT_EQ(missing(file, false), std::vector<std::string>{});
    // A plain file expects no picture by itself, but a thumbnail named by the staged download
    // makes "jpg" expected.
    EXPECT_EQ(missing(file, true), std::vector<std::string>{"jpg"});
    // The order is part of the check: the picture comes before the subtitle.
    EXPECT_EQ(missing(pageJob(), false), (std::vector<std::string>{"jpg", "en.srt"}));
}

TEST_F(DestinationStagingTest, ATakenNameWithFailPolicyLeavesEverythingAsItWas) {
    writeFile(dest() / "Talk.mp4", "keep me");
    CaptureJob job = pageJob();
    job.destination->collision = DownloadDestination::Collision::fail;
    // With this policy the taken name ends the run instead of leading to "Talk (2)", and the
    // listing below shows that no side file was published first.
    EXPECT_EQ(engineErrorOf([&] { run(job, dest()); }),
              EngineError::http("A file with this name already exists. Choose Keep both or use another filename."));
    EXPECT_EQ(folderEntries(dest()), (std::set<std::string>{"Talk.mp4"}));
    EXPECT_EQ(readFile(dest() / "Talk.mp4"), "keep me");

    // A failing download leaves no staging folder either.
    extractor->afterDownload = [] { throw EngineError::http("HTTP 500"); };
    EXPECT_EQ(engineErrorOf([&] { run(pageJob("Other"), dest()); }), EngineError::http("HTTP 500"));
    EXPECT_EQ(folderEntries(dest()), (std::set<std::string>{"Talk.mp4"}));
}

TEST_F(DestinationStagingTest, AShareWithoutExtendedAttributesKeepsTheDownloadAndLogsEachFile) {
    const fs::path share = folder / "volumes" / "Share";
    RamfsMount ramfs(share);
    if (!ramfs.mounted()) GTEST_SKIP() << "mounting ramfs is not permitted here: " << ramfs.error();
    diagnostics = std::make_shared<Diagnostics>(folder / "logs", false);

    std::set<std::string> scratchDuring;
    // For a share the hook looks into the scratch folder, because staging takes place there under
    // a name made of ".publish-", the job id and a further part.
    extractor->afterDownload = [&] { scratchDuring = folderEntries(folder / "scratch"); };
    const ProducedDownload made = run(pageJob(), share);

    EXPECT_TRUE(std::any_of(scratchDuring.begin(), scratchDuring.end(),
                            [](const std::string& n) { return n.starts_with(".publish-3f2a9c1d-job-"); }));
    EXPECT_EQ(folderEntries(share), (std::set<std::string>{"Talk.mp4", "Talk.en.srt", "Talk.jpg"}));
    EXPECT_EQ(readFile(made.media), "media");
    // The missing mark is accepted on a share: all three files are kept, and the log is where the
    // lack is recorded.
    EXPECT_FALSE(internetMark(made.media));
    EXPECT_EQ(made.files.size(), 3u);

    std::vector<nlohmann::json> events;
    std::istringstream lines(diagnostics->lastLines(20));
    // The log holds one JSON object per line, so each line is parsed by itself.
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(events.size(), 3u) << "one event for each published file";
    for (const auto& event : events) {
        EXPECT_EQ(event["event"], "quarantine.unsupportedOnNetworkVolume");
        EXPECT_EQ(event["level"], "warn");
        EXPECT_EQ(event["jobId"], "3f2a9c1d-job");
        EXPECT_EQ(event["code"], "quarantineUnsupported");
        EXPECT_EQ(event["extra"]["mountPath"], share.string());
    }
    EXPECT_EQ(folderEntries(folder / "scratch"), std::set<std::string>{});
}

TEST_F(DestinationStagingTest, ASyncedFolderThatCannotBeMarkedGetsNothing) {
    // This mount has the same lack of attributes as the share above, but the folder is recognised
    // as synced, and there an unmarked file is not acceptable.
    const fs::path synced = folder / "home" / "Dropbox";
    RamfsMount ramfs(synced);
    if (!ramfs.mounted()) GTEST_SKIP() << "mounting ramfs is not permitted here: " << ramfs.error();
    writeFile(synced / "notes.txt", "the user's");

    // The Videos folder does not exist beforehand. The run creates it, and it stays behind empty
    // when the published files are taken back.
    EXPECT_EQ(engineErrorOf([&] { run(pageJob(), synced / "Videos"); }),
              EngineError::http(QuarantineMark::failureMessage));
    EXPECT_EQ(folderEntries(synced / "Videos"), std::set<std::string>{}) << "every published file removed";
    EXPECT_EQ(folderEntries(synced), (std::set<std::string>{"Videos", "notes.txt"}));
    // No staging folder is left; what the download fetched stays for the next run.
    EXPECT_EQ(folderEntries(folder / "scratch"), std::set<std::string>{"3f2a9c1d-job"});
}

}  // namespace
}  // namespace tavro
