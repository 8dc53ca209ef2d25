// The engine's entry over substitutes: the checks made before any request,
// which jobs are written straight into their folder and which are staged,
// the audio export's conditions, the internet mark on every produced file,
// and the two entries failing alike.

#include "core/engine/download_entry.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "core/engine/browser_file_origin.h"
#include "core/engine/download_export.h"
#include "core/media/missing_ffmpeg_remuxer.h"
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

// Taken from the engine's own constant, so a change of wording needs no change here.
const std::string kMarkFailure = QuarantineMark::failureMessage;

// False for an empty set. A test that expects no match therefore has to make sure that it looked
// at something.
bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
}

// Requests are answered from memory, pages by a substitute extractor, and the network share by a
// made-up probe, while the files are written to a real temporary folder. SetUp has to run before
// engine() is called, since it builds the detector that the engine is given.
class DownloadEntryTest : public ::testing::Test {
protected:
    // Each call makes a separate engine, but the client and the extractor are shared with the
    // fixture. That is how a test can watch requests or add answers after the engine exists. A
    // test passes its own remuxer when it needs a particular one.
    Engine engine(std::shared_ptr<Remuxer> remuxer = nullptr) const {
        testkit::EngineParts parts{.client = client, .remuxer = std::move(remuxer), .pageExtractor = extractor};
        parts.destinationDetector = detector;
        return testkit::makeTestEngine(scratch(), parts);
    }
    // Gives a path and creates nothing. The test of refused jobs depends on this when it checks
    // that scratch doesn't exist.
    fs::path scratch() const { return folder / "scratch"; }
    fs::path out() const { return folder / "out"; }
    fs::path share() const { return folder / "volumes" / "Share"; }

    // The title and the first eight characters of the id give the usual result, "Clip-3f2a9c1d"
    // plus an extension. Tests change single fields of the returned job for their cases.
    CaptureJob job(MediaKind kind, const std::string& url = "https://media.test/clip.mp4") const {
        CaptureJob made;
        made.jobId = "3f2a9c1d-job";
        made.kind = kind;
        made.pageTitle = "Clip";
        made.source.url = url;
        made.selection = Selection{};
        return made;
    }

    void SetUp() override {
        fs::create_directories(out());
        fs::create_directories(share());
        client->memory.add("https://media.test/clip.mp4", {200}, "progressive bytes");
        client->memory.add("https://media.test/report.pdf", {200}, "%PDF-1.4");
        // Folders under volumes/ are a mounted network share with
        // `shareBytes` free; everything else is looked at for real.
        StorageLayout layout = StorageLayout::system();
        // Just the roots are replaced, so paths below the temporary "volumes" folder count as
        // mounted volumes and the rest of the system's layout holds.
        layout.volumeRoots = {(folder / "volumes").string()};
        detector = DestinationStorageDetector(
            [this](const std::string& path) -> std::optional<DestinationVolumeProbeResult> {
                // The callback reads the fixture through `this` when it is called, so it sees the
                // current shareBytes. The detector and its copies must not be used after the
                // fixture is gone.
                if (!path.starts_with((folder / "volumes").string())) return std::nullopt;
                return DestinationVolumeProbeResult{.isMounted = true, .isLocalVolume = false,
                                                    .mountPath = share().string(), .isWritable = true,
                                                    .availableCapacityBytes = shareBytes};
            },
            layout);
    }

    TempFolder folder;
    // Shared with the engines, so a test can read the requests they made or set onRequest to look
    // at the disk in the middle of a download.
    std::shared_ptr<testkit::WatchedClient> client = std::make_shared<testkit::WatchedClient>();
    std::shared_ptr<testkit::FilesWritingExtractor> extractor = std::make_shared<testkit::FilesWritingExtractor>();
    // Optional because it can't be built until SetUp knows the temporary paths.
    std::optional<DestinationStorageDetector> detector;
    // The free space that the probe reports for the share. The size check is tried with one byte
    // more, 1,000,000,001.
    std::int64_t shareBytes = 1'000'000'000;
};

TEST_F(DownloadEntryTest, BadJobsAndFoldersAreRefusedBeforeAnyRequest) {
    struct Case {
        std::string what;
        // Changes the job, the target folder or both, so one table can cover bad jobs and bad
        // folders.
        std::function<void(CaptureJob&, fs::path&)> change;
        EngineError expected;
    };
    const auto destination = [](std::optional<std::string> folder, std::optional<std::string> name) {
        return DownloadDestination{std::move(folder), std::move(name), DownloadDestination::Collision::keepBoth};
    };
    const std::string safeName = "Enter a safe filename without its extension.";
    // The same sentence about an absolute folder comes in two kinds: http when the folder argument
    // is at fault, badManifest when the job's own destination is. The table compares whole errors,
    // so swapping the kinds would fail even with the right text.
    const std::vector<Case> cases{
        {"output choice on a plain file",
         [](CaptureJob& j, fs::path&) {
             j.kind = MediaKind::file;
             j.output = MediaOutput{.audio = MediaOutput::Audio::mp3};
         },
         EngineError::unsupported("Output choices apply to media, not arbitrary files.")},
        {"suggested name on a video",
         [](CaptureJob& j, fs::path&) { j.suggestedFilename = "clip.mp4"; },
         EngineError::badManifest("A browser filename must be a safe file name without a folder.")},
        {"relative folder", [](CaptureJob&, fs::path& o) { o = "out"; },
         EngineError::http("Choose an absolute local folder without parent or device path components.")},
        {"no room for the expected bytes",
         [this](CaptureJob& j, fs::path& o) {
             // Only the share has a known amount of free space, so the case moves the target there
             // to make the shortage certain.
             o = share();
             j.expectedBytes = shareBytes + 1;
         },
         EngineError::http("The destination folder does not have enough free space.")},
        {"relative destination folder",
         [&](CaptureJob& j, fs::path&) { j.destination = destination("Movies", std::nullopt); },
         EngineError::badManifest("Choose an absolute local folder without parent or device path components.")},
        {"hidden destination folder",
         [&](CaptureJob& j, fs::path&) { j.destination = destination("/home/me/.local/bin", std::nullopt); },
         EngineError::badManifest("Choose a folder without hidden folders in its path.")},
        {"dot name", [&](CaptureJob& j, fs::path&) { j.destination = destination(std::nullopt, ".profile"); },
         EngineError::badManifest(safeName)},
        {"name with a folder", [&](CaptureJob& j, fs::path&) { j.destination = destination(std::nullopt, "a/b"); },
         EngineError::badManifest(safeName)},
        {"name of 161 bytes",
         [&](CaptureJob& j, fs::path&) { j.destination = destination(std::nullopt, std::string(161, 'n')); },
         EngineError::badManifest(safeName)},
    };
    const Engine e = engine();
    for (const auto& c : cases) {
        // Job and folder start fresh for each case, so a change made by one doesn't reach the
        // next.
        CaptureJob j = job(MediaKind::progressive);
        fs::path target = out();
        c.change(j, target);
        // Both entries get the same job and folder and have to refuse them with an equal error, so
        // neither can skip a check that the other makes.
        EXPECT_EQ(engineErrorOf([&] { e.downloadForQueue(j, target, {}); }), c.expected) << c.what;
        EXPECT_EQ(engineErrorOf([&] { e.download(j, target, {}); }), c.expected) << c.what << " (plain entry)";
    }
    // Read after the whole table, this covers both entries in each case. The scratch folder is
    // missing as well, so the refusals come before any working folder is made.
    EXPECT_TRUE(client->memory.requests().empty());
    EXPECT_FALSE(fs::exists(scratch()));
    EXPECT_TRUE(folderEntries(out()).empty());
    EXPECT_FALSE(fs::exists(folder / ".config"));

    // The bounds themselves pass: a 160-byte name; a destination that names
    // only a folder, which is validated but not written into.
    CaptureJob named = job(MediaKind::progressive);
    // The name is one byte shorter than the refused one of 161. The limit leaves the extension
    // out: the file on disk has a name of 164 bytes.
    named.destination = destination((folder / "elsewhere").string(), std::string(160, 'n'));
    const ProducedDownload made = e.downloadForQueue(named, out(), {});
    EXPECT_EQ(made.media, out() / (std::string(160, 'n') + ".mp4"));
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

// The plain entry judges the folder its caller chose; the queue's entry is
// handed the folder the queue admitted, links resolved, and judged the
// folder as the user chose it already. A visible folder that links into a
// hidden one is written into either way.
TEST_F(DownloadEntryTest, HiddenFoldersAreJudgedAsChosenNeverInTheirResolvedForm) {
    const fs::path hidden = folder / ".media" / "Videos";
    const fs::path link = folder / "Videos";
    fs::create_directories(hidden);
    // Gives one folder two paths: a visible one through the link, and the real one with the hidden
    // ".media" in it.
    fs::create_symlink(hidden, link);
    const Engine e = engine();
    const EngineError refused = EngineError::http("Choose a folder without hidden folders in its path.");

    EXPECT_EQ(engineErrorOf([&] { e.download(job(MediaKind::progressive), folder / ".config" / "autostart", {}); }),
              refused);
    // The folder that the link leads to is refused when it is named directly, though it exists and
    // can be written to.
    EXPECT_EQ(engineErrorOf([&] { e.download(job(MediaKind::progressive), hidden, {}); }), refused);
    // Has to stand before the downloads below, which do make requests.
    EXPECT_TRUE(client->memory.requests().empty());

    // The returned path keeps the link as the caller wrote it and isn't resolved.
    EXPECT_EQ(e.download(job(MediaKind::progressive), link, {}), link / "Clip-3f2a9c1d.mp4");
    const ProducedDownload queued = e.downloadForQueue(job(MediaKind::progressive), hidden, {});
    // The name is numbered because the download through the link already put "Clip-3f2a9c1d.mp4"
    // into this same folder.
    EXPECT_EQ(queued.media, hidden / "Clip-3f2a9c1d (2).mp4");
    EXPECT_EQ(folderEntries(hidden), (std::set<std::string>{"Clip-3f2a9c1d.mp4", "Clip-3f2a9c1d (2).mp4"}));

    // A destination folder is the job's own choice: judged as written.
    CaptureJob named = job(MediaKind::progressive);
    // The folder argument below is the one just accepted, so the refusal can come only from the
    // destination inside the job.
    named.destination = DownloadDestination{hidden.string(), std::nullopt, DownloadDestination::Collision::keepBoth};
    EXPECT_EQ(engineErrorOf([&] { e.downloadForQueue(named, hidden, {}); }),
              EngineError::badManifest("Choose a folder without hidden folders in its path."));
}

TEST_F(DownloadEntryTest, APlainLocalJobIsWrittenStraightInAndMarked) {
    std::vector<std::set<std::string>> seen;
    // Lists the folder while the download is running. A staging folder is removed at the end, so
    // looking afterwards couldn't tell whether there had been one.
    client->onRequest = [&](const HTTPRequest&) { seen.push_back(folderEntries(out())); };
    const Engine e = engine();
    const ProducedDownload made = e.downloadForQueue(job(MediaKind::progressive), out(), {});

    // Without a single request the loop below would check nothing and pass.
    ASSERT_FALSE(seen.empty());
    for (const auto& names : seen) EXPECT_FALSE(anyStartsWith(names, ".tavro-")) << "no staging folder";
    EXPECT_EQ(made.media, out() / "Clip-3f2a9c1d.mp4");
    EXPECT_EQ(readFile(made.media), "progressive bytes");
    EXPECT_TRUE(internetMark(made.media));
    ASSERT_EQ(made.files.size(), 1u);
    EXPECT_EQ(made.files[0].path, made.media.string());
    // Marking changes the file's metadata, so an identity read before it could differ from the one
    // on disk.
    EXPECT_EQ(made.files[0].identity, FileIdentity::read(made.media)) << "read after marking";
    EXPECT_EQ(folderEntries(out()), (std::set<std::string>{"Clip-3f2a9c1d.mp4"}));

    // Repeating the job into the same folder keeps the first file and numbers the second. This
    // entry returns a path, not the list of files.
    EXPECT_EQ(e.download(job(MediaKind::progressive), out(), {}), out() / "Clip-3f2a9c1d (2).mp4")
        << "the plain entry gives the media file alone";
}

// A browser may capture a file from a page without a title: the file is
// named after its link, as a pasted link's file is, never "video".
TEST_F(DownloadEntryTest, AFileWithoutATitleIsNamedAfterItsLink) {
    // The bare link and the path without an extension have no answer in SetUp, so they are added
    // here.
    client->memory.add("https://media.test/files/f009", {200}, "file bytes");
    client->memory.add("https://media.test/", {200}, "index bytes");
    struct Case {
        std::string title;
        std::string url;
        std::string name;
    };
    // A title of spaces, a tab and a no-break space counts as empty. The name then comes from the
    // last part of the path, "report" or "f009", or from the host when the path is just "/". The
    // extension follows the link, with ".bin" when it offers none. A real title wins over the link
    // but still takes ".pdf" from it.
    const std::vector<Case> cases{
        {"", "https://media.test/report.pdf", "report-3f2a9c1d.pdf"},
        {" \t\u00A0", "https://media.test/files/f009", "f009-3f2a9c1d.bin"},
        {"", "https://media.test/", "media.test-3f2a9c1d.bin"},
        {"Quarterly report", "https://media.test/report.pdf", "Quarterly report-3f2a9c1d.pdf"},
    };
    const Engine e = engine();
    for (const auto& c : cases) {
        CaptureJob file = job(MediaKind::file, c.url);
        file.pageTitle = c.title;
        const ProducedDownload made = e.downloadForQueue(file, out(), {});
        EXPECT_EQ(made.media, out() / c.name) << c.url;
    }
}

TEST_F(DownloadEntryTest, BrowserNamesDestinationsAndSharesGoThroughStaging) {
    const Engine e = engine();
    std::vector<std::set<std::string>> inOut;
    std::vector<std::set<std::string>> inScratch;
    // Stays in place for both downloads below and records both folders at each request, so the
    // lists have to be emptied between the two.
    client->onRequest = [&](const HTTPRequest&) {
        inOut.push_back(folderEntries(out()));
        inScratch.push_back(folderEntries(scratch()));
    };

    // A browser's file, even into a local folder.
    CaptureJob routed = job(MediaKind::file, "https://media.test/report.pdf");
    // The browser's name is used as it is, without the piece of the job id that other files get:
    // "report.pdf", not "report-3f2a9c1d.pdf".
    routed.suggestedFilename = "report.pdf";
    const ProducedDownload report = e.downloadForQueue(routed, out(), {});
    EXPECT_EQ(report.media, out() / "report.pdf");
    ASSERT_FALSE(inOut.empty());
    for (const auto& names : inOut) {
        // While the download runs, the staging folder is the sole entry and the final name isn't
        // there yet. The check is fatal because begin() of an empty set must not be read.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names.begin()->starts_with(".tavro-"));
        // The prefix ".tavro-" is seven characters long, so the rest of the name starts at index 7
        // and has to be a UUID.
        EXPECT_TRUE(isUuidText(names.begin()->substr(7))) << *names.begin();
    }
    EXPECT_EQ(folderEntries(out()), (std::set<std::string>{"report.pdf"}));
    EXPECT_TRUE(internetMark(report.media));

    // A plain job into a network share stages under the scratch root.
    inScratch.clear();
    // Drops what the first download recorded, so the checks below see the share's download alone.
    inOut.clear();
    const ProducedDownload shared = e.downloadForQueue(job(MediaKind::progressive), share(), {});
    EXPECT_EQ(shared.media, share() / "Clip-3f2a9c1d.mp4");
    EXPECT_EQ(readFile(shared.media), "progressive bytes");
    EXPECT_TRUE(internetMark(shared.media));
    // Guards the loop that follows, which would pass on an empty list.
    ASSERT_FALSE(inScratch.empty());
    for (const auto& names : inScratch) {
        EXPECT_TRUE(anyStartsWith(names, ".publish-3f2a9c1d-job-")) << "the staging folder, named after the job";
    }
    // The staging folder was seen during the download, so an empty scratch now means that it was
    // removed after publishing.
    EXPECT_EQ(folderEntries(scratch()), std::set<std::string>{});
    EXPECT_EQ(folderEntries(share()), (std::set<std::string>{"Clip-3f2a9c1d.mp4"}));
}

TEST_F(DownloadEntryTest, AudioIsExportedOnlyForTheEnginesOwnKindsAndOnlyWithFFmpeg) {
    // A page job's audio is the extractor's business.
    CaptureJob page = job(MediaKind::page, "https://video.test/watch?v=1");
    page.output = MediaOutput{.audio = MediaOutput::Audio::mp3};
    // The job asks for mp3, yet the substitute extractor's ".mp4" comes back untouched: the engine
    // doesn't convert it a second time.
    const ProducedDownload pageMade = engine().downloadForQueue(page, folder / "pages", {});
    EXPECT_EQ(pageMade.media.extension(), ".mp4");
    EXPECT_FALSE(DownloadExport::exportsAudio(page));

    CaptureJob video = job(MediaKind::progressive);
    video.output = MediaOutput{.audio = MediaOutput::Audio::mp3};
    // The same output choice gives the opposite answer for this kind of job, so the kind decides
    // and not the choice alone.
    EXPECT_TRUE(DownloadExport::exportsAudio(video));
    // This remuxer stands for a machine without ffmpeg. The export fails after the download has
    // finished, which is why the file can still be read below.
    const Engine withoutFFmpeg = engine(std::make_shared<MissingFFmpegRemuxer>());
    EXPECT_EQ(engineErrorOf([&] { withoutFFmpeg.downloadForQueue(video, out(), {}); }),
              EngineError::remux("Audio export needs ffmpeg."));
    EXPECT_EQ(readFile(out() / "Clip-3f2a9c1d.mp4"), "progressive bytes") << "the downloaded file stays";
}

TEST_F(DownloadEntryTest, AFileListedTwiceIsMarkedOnceAndAFailedMarkRemovesEveryFile) {
    writeFile(out() / "clip.mp4", "media");
    writeFile(out() / "clip.jpg", "picture");
    fs::create_directories(folder / "links");
    // Gives the same folder a second path, so one file can be listed under two different texts.
    fs::create_directory_symlink(out(), folder / "links" / "out");
    ProducedDownload listed = ProducedDownload::fromMedia(out() / "clip.mp4");
    // The path differs from the first entry's, but it leads to the same file. Comparing texts
    // wouldn't find the duplicate; comparing identities would. The optional may be read because
    // the file was written above.
    listed.files.push_back(*ProducedOutput::of(folder / "links" / "out" / "clip.mp4"));
    listed.files.push_back(*ProducedOutput::of(out() / "clip.jpg"));
    // The picture is now named twice as well, once in the list and once as the thumbnail.
    listed.thumbnail = out() / "clip.jpg";
    DownloadExport::markProducedFiles(listed);
    EXPECT_TRUE(internetMark(out() / "clip.mp4"));
    EXPECT_TRUE(internetMark(out() / "clip.jpg"));

    // A folder whose file system keeps no user attributes (ramfs).
    const fs::path plain = folder / "plain";
    fs::create_directories(plain);
    // Mounting needs rights that a plain user lacks. The first half of the test has run by now, so
    // a skip gives up the failure case alone.
    if (::mount("ramfs", plain.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "mounting ramfs is not permitted here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        // Runs when the test ends in whatever way, including an early return from a fatal check.
        // As a local it goes before the fixture's temporary folder is removed, and the lazy detach
        // works even if something is still open there.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{plain};
    const Engine e = engine();
    // The download itself succeeds; setting the mark on the finished file is what fails, and that
    // fails the whole job.
    EXPECT_EQ(engineErrorOf([&] { e.downloadForQueue(job(MediaKind::progressive), plain, {}); }),
              EngineError::http(kMarkFailure));
    EXPECT_TRUE(folderEntries(plain).empty()) << "an unmarked download is not left behind";
}

// The fixture's extractor is a substitute that writes files, not the installed one, so a valid
// address is still refused.
TEST_F(DownloadEntryTest, CollectionPreviewNeedsTheInstalledExtractor) {
    EXPECT_EQ(engineErrorOf([&] { engine().collectionPreview(*Url::parse("https://v.test/list")); }),
              EngineError::unsupported("Collection preview needs the installed page extractor."));
}

}  // namespace
}  // namespace tavro
