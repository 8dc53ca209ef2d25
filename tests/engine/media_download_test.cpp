// The media download pipeline over substitutes: the checks made before
// anything is created, the scratch folder of every kind of job, the job's
// limiter for exactly as long as its download runs, and the branches that
// publish their own files (plain files and web pages).

#include "core/engine/media_download.h"
#include "core/http/http_status_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/engine/dash_download.h"
#include "core/engine/direct_file_download.h"
#include "core/engine/page_download.h"
#include "core/http/body_over_cap_error.h"
#include "core/model/engine_error.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::folderEntries;
using testkit::TempFolder;
using testkit::ProgressLog;
using testkit::readBytes;
using testkit::writeBytes;

// The in-memory server, with a look at every request as it arrives.
class WatchedClient final : public HTTPClient {
public:
    // The hook runs before the in-memory server answers, so it sees the engine's state while the
    // download is still in flight. An empty hook is skipped, since calling an empty std::function
    // would throw.
    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override {
        if (onRequest) onRequest(request);
        return memory.data(request, std::move(token));
    }
    // Public so that a test can add answers and read the recorded requests. An address without an
    // added answer ends in a 404, which several tests use as their failing server.
    MemoryHTTPClient memory;
    // Runs inside the engine's call, so whatever it captures by reference must outlive that call
    // or be cleared by assigning an empty function.
    std::function<void(const HTTPRequest&)> onRequest;
};

// Writes what a page tool would, in the folder it is given.
class FilesWritingExtractor final : public PageExtractor {
public:
    using PageExtractor::download;
    std::vector<Format> probe(const Url&, const Source&, std::stop_token) override { return {}; }
    // The order matters: the files are on disk and the progress is reported before afterDownload
    // runs, so a test can act at the moment when the tool has finished its work but the pipeline
    // has not yet taken over.
    fs::path download(const CaptureJob&, const fs::path& folder, const ProgressCallback& onProgress,
                      std::optional<std::int64_t> limit, std::stop_token) override {
        // The limit and folder are kept as received, so a test can compare them with what the
        // engine should have derived from the job.
        limitSeen = limit;
        folderSeen = folder;
        for (const auto& [name, bytes] : files) writeBytes(folder / name, bytes);
        if (onProgress) {
            // The byte counts go 500, 100, 1000, so they fall once on purpose. A test that expects
            // monotonic progress at the far end therefore proves that the pipeline evens this out.
            onProgress({500, 1000, 0, 1});
            onProgress({100, 1000, 0, 1});  // a second format starts its count again
            onProgress({1000, 1000, 1, 1});
        }
        if (afterDownload) afterDownload();
        return folder / mediaName;
    }
    // The overload that takes a request is not part of these tests; a path that reaches it by
    // mistake fails with an unsupported error instead of quietly producing a file.
    fs::path download(const PageDownloadRequest&, const ProgressCallback&, std::stop_token) override {
        throw EngineError::unsupported("not here");
    }
    std::map<std::string, std::string> files{{"page.mp4", "page media"}};
    // Must name an entry of files, because download returns this path without checking that it was
    // written.
    std::string mediaName = "page.mp4";
    std::function<void()> afterDownload;
    std::optional<std::int64_t> limitSeen;
    fs::path folderSeen;
};

// The client and the extractor are shared with the engine through shared pointers, so a test can
// change answers, hooks and files after the engine has been built.
class MediaDownloadTest : public ::testing::Test {
protected:
    // Each call builds a new engine over the same scratch root, so two calls in one test share
    // only what is on disk and the two substitutes.
    Engine engine() const {
        return testkit::makeTestEngine(root(), {.client = client, .pageExtractor = extractor});
    }
    fs::path root() const { return folder / "scratch"; }
    fs::path out() const { return folder / "out"; }
    // The scratch folder bears the whole job id, while published names carry only its first eight
    // characters: "3f2a9c1d-job" works in scratch/3f2a9c1d-job and publishes Clip-3f2a9c1d.mp4.
    CaptureJob job(MediaKind kind, const std::string& url = "https://media.test/clip.mp4") const {
        CaptureJob made;
        made.jobId = "3f2a9c1d-job";
        made.kind = kind;
        made.pageTitle = "Clip";
        made.source.url = url;
        made.selection = Selection{};
        return made;
    }
    // Gives nullopt when the download succeeds, so comparing with an expected error also fails on
    // an unexpected success. Exceptions of another type pass through and fail the test. No byte
    // limit is passed, so tests of that limit call the engine themselves.
    std::optional<EngineError> failure(const CaptureJob& j, const Engine& e) const {
        try {
            e.downloadMedia(j, out(), std::nullopt, {});
        } catch (const EngineError& error) {
            return error;
        }
        return std::nullopt;
    }

    TempFolder folder;
    std::shared_ptr<WatchedClient> client = std::make_shared<WatchedClient>();
    std::shared_ptr<FilesWritingExtractor> extractor = std::make_shared<FilesWritingExtractor>();
};

TEST_F(MediaDownloadTest, BadRequestsAreRefusedBeforeAnythingIsCreated) {
    // The height has no default, so a case without one has to say so; the format id is there only
    // for the case that combines it with a height limit, which is refused.
    const auto heightLimit = [](std::optional<std::int64_t> h, std::optional<std::string> id = std::nullopt) {
        return Selection{Selection::Mode::heightLimit, h, std::move(id)};
    };
    struct Case {
        std::string what;
        MediaKind kind;
        std::optional<Selection> selection;
        std::string url;
        EngineError expected;
    };
    const std::string ok = "https://media.test/index.m3u8";
    const std::vector<Case> cases = {
        {"no selection", MediaKind::hls, std::nullopt, ok, EngineError::badManifest("download requires selection")},
        {"height 0", MediaKind::hls, heightLimit(0), ok, EngineError::badManifest("invalid explicit height limit")},
        {"height 16385", MediaKind::hls, heightLimit(16385), ok,
         EngineError::badManifest("invalid explicit height limit")},
        {"no height", MediaKind::hls, heightLimit(std::nullopt), ok,
         EngineError::badManifest("invalid explicit height limit")},
        {"format id", MediaKind::hls, heightLimit(720, "video:720"), ok,
         EngineError::badManifest("invalid explicit height limit")},
        {"file", MediaKind::file, heightLimit(720), ok, EngineError::unsupported("source has no reported video height")},
        {"progressive", MediaKind::progressive, heightLimit(720), ok,
         EngineError::unsupported("source has no reported video height")},
        {"ftp", MediaKind::hls, Selection{}, "ftp://media.test/a.m3u8", EngineError::badManifest("invalid source URL")},
        {"capitals", MediaKind::progressive, Selection{}, "HTTP://media.test/a.mp4",
         EngineError::badManifest("invalid source URL")},
        {"no url", MediaKind::page, Selection{}, "watch this", EngineError::badManifest("invalid source URL")},
    };
    // One engine serves all the cases: a refusal must leave nothing behind, so no case can disturb
    // the next.
    const Engine e = engine();
    for (const auto& c : cases) {
        CaptureJob j = job(c.kind, c.url);
        j.selection = c.selection;
        EXPECT_EQ(failure(j, e), c.expected) << c.what;
    }
    // Checked once after all the cases, which is enough because a single folder or request from
    // any of them would still show here. It also shows that building an engine does not create its
    // scratch root.
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_TRUE(client->memory.requests().empty());

    // The bounds themselves pass the checks (and then fail at the server).
    for (const std::int64_t height : {1, 16384}) {
        // With 0 and 16385 refused above, these two values fix the range as 1 to 16384 inclusive.
        // The 404 proves that the job got past the checks and reached the server.
        CaptureJob j = job(MediaKind::hls, ok);
        j.selection = heightLimit(height);
        EXPECT_EQ(failure(j, e), EngineError::http(httpStatusSentence(404))) << height;
    }
}

TEST_F(MediaDownloadTest, EveryJobHasOneScratchFolderDerivedFromTheJobAlone) {
    const Engine e = engine();
    CaptureJob hls = job(MediaKind::hls);
    // A selection without a height limit works directly in the job's folder; only the limit adds a
    // level below it, so the same job with another limit does not share its folder.
    EXPECT_EQ(MediaDownload::scratchFolder(e, hls, "id"), root() / "id");
    hls.selection = Selection{Selection::Mode::heightLimit, 720, std::nullopt};
    EXPECT_EQ(MediaDownload::scratchFolder(e, hls, "id"), root() / "id" / "height-limit-720");
    CaptureJob dash = job(MediaKind::dash);
    dash.selection = hls.selection;
    EXPECT_EQ(MediaDownload::scratchFolder(e, dash, "id"), root() / "id" / "height-limit-720");

    CaptureJob page = job(MediaKind::page);
    page.selection = hls.selection;
    // A page job adds one more level, named by a digest of its source in canonical JSON. The same
    // source gives the same name on every run, which lets a rerun find its files.
    const fs::path pageFolder = MediaDownload::scratchFolder(e, page, "id");
    EXPECT_EQ(pageFolder.parent_path(), root() / "id" / "height-limit-720");
    EXPECT_EQ(pageFolder.filename().string(), cacheDigest(canonicalJson(Json(page.source))));
    // The cookie is part of the digested source, so changing it alone moves the job to another
    // folder.
    page.source.cookie = "session=1";
    EXPECT_NE(MediaDownload::scratchFolder(e, page, "id"), pageFolder) << "a changed source gets its own folder";

    // The empty id would name the scratch root itself, and "a/../../b" steps in once and out
    // twice, ending beside the root. Asking for the folder throws for these instead of returning a
    // path.
    for (const std::string bad : {"", "..", "a/../../b", "../etc"}) {
        EXPECT_THROW(MediaDownload::scratchFolder(e, job(MediaKind::hls), bad), EngineError) << bad;
    }
}

TEST_F(MediaDownloadTest, AnUnsafeJobIdGetsAFreshFolderOnEveryRun) {
    CaptureJob j = job(MediaKind::hls, "https://media.test/index.m3u8");
    // Joined to the scratch root unchecked, this id would climb two levels and end beside the
    // test's own folder, which is the place looked at below.
    j.jobId = "../../escape";
    const Engine e = engine();
    // A failed run leaves its scratch folder, so two runs leave two. A shared fallback folder
    // would leave one.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(failure(j, e), EngineError::http(httpStatusSentence(404)));
    const auto folders = folderEntries(root());
    ASSERT_EQ(folders.size(), 2u);
    for (const auto& name : folders) EXPECT_TRUE(isUuidText(name)) << name;
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "escape"));

    // A run that succeeds removes the very folder it worked in.
    client->memory.add("https://media.test/clip.mp4", {200}, "progressive bytes");
    // The successful run uses the same unsafe id and so works in a third fresh folder. Finding the
    // same two names afterwards shows that it removed its own folder and left those of the failed
    // runs.
    CaptureJob progressive = job(MediaKind::progressive);
    progressive.jobId = j.jobId;
    EXPECT_EQ(readBytes(e.downloadMedia(progressive, out(), std::nullopt, {}).media), "progressive bytes");
    EXPECT_EQ(folderEntries(root()), folders);
}

TEST_F(MediaDownloadTest, TheJobsLimiterLivesExactlyAsLongAsItsDownload) {
    const Engine e = engine();
    // The job sets no rate, so this global figure is what its limiter should report until the job
    // gets a limit of its own.
    e.limiter()->setLimit(4000);
    struct Seen {
        std::shared_ptr<BandwidthLimiter> limiter;
        std::optional<std::int64_t> effective;
    };
    std::vector<Seen> seen;
    client->onRequest = [&](const HTTPRequest&) {
        auto running = e.jobLimiters().limiter("3f2a9c1d-job");
        // The first reading is taken before the change below, the second after it. One request
        // thus adds two entries, and the expected size of two also shows that the 404 was not
        // retried.
        seen.push_back({running, running ? running->effectiveLimit() : std::nullopt});
        // A speed change from the queue reaches the running download.
        e.setJobLimit("3f2a9c1d-job", 2000, true);
        if (running) seen.push_back({running, running->effectiveLimit()});
    };
    CaptureJob j = job(MediaKind::hls, "https://media.test/index.m3u8");
    EXPECT_EQ(failure(j, e), EngineError::http(httpStatusSentence(404)));
    ASSERT_EQ(seen.size(), 2u);
    // Stops the test here if no limiter was registered during the request, since the readings that
    // follow would mean nothing.
    ASSERT_TRUE(seen[0].limiter);
    EXPECT_EQ(seen[0].effective, 4000) << "no rate of its own: the global limit";
    EXPECT_EQ(seen[1].effective, 2000);
    // The readings still hold shared pointers to this limiter, so it is alive at this point. The
    // lookup comes back empty because the job's entry was removed, not because the object had
    // died.
    EXPECT_FALSE(e.jobLimiters().limiter("3f2a9c1d-job")) << "gone after a failure";

    seen.clear();
    // The global limit of 4000 is still in force, so a limiter that fell back on it would read
    // 4000 here.
    j.speedPreset = SpeedPreset::unlimited;
    j.maxBytesPerSecond = std::nullopt;
    // Replaces the earlier hook, which would set the job's limit to 2000 in the middle of the
    // request and hide the preset's own effect.
    client->onRequest = [&](const HTTPRequest&) {
        auto running = e.jobLimiters().limiter("3f2a9c1d-job");
        seen.push_back({running, running ? running->effectiveLimit() : std::nullopt});
    };
    EXPECT_TRUE(failure(j, e));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].effective, std::nullopt) << "unlimited does not follow the global limit";

    // After a success, too.
    client->memory.add("https://media.test/clip.mp4", {200}, "progressive bytes");
    client->onRequest = {};
    const ProducedDownload made = e.downloadMedia(job(MediaKind::progressive), out(), std::nullopt, {});
    EXPECT_EQ(readBytes(made.media), "progressive bytes");
    EXPECT_FALSE(e.jobLimiters().limiter("3f2a9c1d-job"));
}

TEST_F(MediaDownloadTest, AProgressiveFileIsMovedUnderAFreeNameAndItsScratchGoes) {
    client->memory.add("https://media.test/v/clip", {200}, "no extension");
    // The query holds both a dot and a slash, so an extension cut from the whole address would
    // come out wrong. It has to come from the path, which gives webm.
    client->memory.add("https://media.test/v/clip.webm?sig=a.b/c", {200}, "webm bytes");
    const Engine e = engine();
    CaptureJob plain = job(MediaKind::progressive, "https://media.test/v/clip");
    const ProducedDownload first = e.downloadMedia(plain, out(), std::nullopt, {});
    // An address without an extension gives a progressive file .mp4, and the default selection
    // adds no height to the name.
    EXPECT_EQ(first.media, out() / "Clip-3f2a9c1d.mp4");

    CaptureJob webm = job(MediaKind::progressive, "https://media.test/v/clip.webm?sig=a.b/c");
    webm.selection = Selection{Selection::Mode::height, 720, std::nullopt};
    // Takes the exact name that the next download would get, so that download has to move on to "
    // (2)" and leave this file alone.
    writeBytes(out() / "Clip-3f2a9c1d-720p.webm", "taken");
    // The body is ten bytes long, so a limit of 1 would stop this download if it applied to
    // progressive files.
    const ProducedDownload second = e.downloadMedia(webm, out(), 1, {});  // a byte limit is for plain files only
    EXPECT_EQ(second.media, out() / "Clip-3f2a9c1d-720p (2).webm");
    EXPECT_EQ(readBytes(second.media), "webm bytes");
    EXPECT_EQ(readBytes(out() / "Clip-3f2a9c1d-720p.webm"), "taken");
    ASSERT_EQ(second.files.size(), 1u);
    EXPECT_EQ(second.files[0].path, second.media.string());
    // Both downloads used the same job id and therefore the same scratch folder, so this one check
    // covers them both.
    EXPECT_FALSE(fs::exists(root() / "3f2a9c1d-job"));
}

TEST_F(MediaDownloadTest, PlainFilesTakeTheirSuggestedNameOrAFreeOne) {
    client->memory.add("https://media.test/download", {200}, "no extension");
    client->memory.add("https://media.test/report.pdf", {200}, "%PDF");
    const Engine e = engine();

    // With neither a suggested name nor an extension in the address, a plain file becomes .bin,
    // where a progressive one becomes .mp4.
    const ProducedDownload bare = e.downloadMedia(job(MediaKind::file, "https://media.test/download"), out(),
                                                  std::nullopt, {});
    EXPECT_EQ(bare.media, out() / "Clip-3f2a9c1d.bin");

    CaptureJob suggested = job(MediaKind::file, "https://media.test/report.pdf");
    suggested.suggestedFilename = "Quarterly report.pdf";
    // A suggested name is used as it stands, without the job id that the derived names carry.
    EXPECT_EQ(e.downloadMedia(suggested, out(), std::nullopt, {}).media, out() / "Quarterly report.pdf");
    // A taken suggested name is refused, never replaced; the body stays for the next run.
    writeBytes(out() / "Taken.pdf", "mine");
    suggested.suggestedFilename = "Taken.pdf";
    EXPECT_TRUE(failure(suggested, e));
    EXPECT_EQ(readBytes(out() / "Taken.pdf"), "mine");
    EXPECT_EQ(readBytes(root() / "3f2a9c1d-job" / "body.pdf"), "%PDF");

    // The empty string counts as a suggested name and is refused, unlike an absent one, which gets
    // a derived name. The names with a slash could reach another folder, and ".hidden" begins with
    // a dot.
    for (const std::string name : {"../evil.pdf", "a/b.pdf", ".hidden", ""}) {
        suggested.suggestedFilename = name;
        EXPECT_EQ(failure(suggested, e),
                  EngineError::badManifest("A browser filename must be a safe file name without a folder."))
            << name;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "evil.pdf"));
}

TEST_F(MediaDownloadTest, APlainFileLargerThanItsByteLimitIsRefused) {
    client->memory.add("https://media.test/download", {200}, "twelve bytes");
    const Engine e = engine();
    CaptureJob capped = job(MediaKind::file, "https://media.test/download");
    // Asks for several connections, so the limit is checked for a job that may be fetched in
    // parts.
    capped.fileConnections = 4;
    // Written out because the failure helper passes no byte limit.
    try {
        (void)e.downloadMedia(capped, out(), std::int64_t{11}, {});
        FAIL() << "no failure";
    } catch (const EngineError& error) {
        // The body is exactly twelve bytes. A limit of 11 refuses it and the limit of 12 below
        // accepts it, so the bound is inclusive.
        EXPECT_EQ(error, EngineError::badManifest(ProbeFetch::tooLargeMessage));
    }
    // is_empty throws for a folder that does not exist, so this also requires the refused download
    // to have created the output folder.
    EXPECT_TRUE(fs::is_empty(out()));
    EXPECT_EQ(readBytes(e.downloadMedia(capped, out(), std::int64_t{12}, {}).media), "twelve bytes");
}

// Without a suggested name both flags are false. Any name sets the first; the second is set too
// unless the extension is html, htm or xhtml, compared without regard to case. A name without an
// extension, such as README, sets both.
TEST_F(MediaDownloadTest, RoutingFollowsTheSuggestedName) {
    CaptureJob j = job(MediaKind::file);
    EXPECT_EQ(directFileRouting(j), (DirectFileRouting{false, false}));
    for (const auto& [name, reject] : std::vector<std::pair<std::string, bool>>{
             {"page.HTML", false}, {"a.htm", false}, {"b.xhtml", false}, {"README", true}, {"doc.pdf", true}}) {
        j.suggestedFilename = name;
        EXPECT_EQ(directFileRouting(j), (DirectFileRouting{true, reject})) << name;
    }
}

TEST_F(MediaDownloadTest, APageIsPublishedWithItsSubtitleAndThumbnail) {
    // The companions share the media file's stem: page.webm goes with page.en.srt and page.jpg. On
    // publication each takes the new stem and keeps its own ending.
    extractor->files = {{"page.webm", "page media"}, {"page.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n"},
                        {"page.jpg", "jpeg"}};
    extractor->mediaName = "page.webm";
    CaptureJob page = job(MediaKind::page, "https://page.test/watch?v=1");
    page.selection = Selection{Selection::Mode::height, 720, std::nullopt};
    page.output = MediaOutput{std::nullopt, "en", MediaOutput::Subtitle::srt, false};
    const Engine e = engine();
    // The job has no rate of its own, so the figure handed to the page tool should be this global
    // one.
    e.limiter()->setLimit(5000);
    ProgressLog progress;
    const ProducedDownload made = e.downloadMedia(page, out(), std::nullopt, progress.callback());

    EXPECT_EQ(made.media, out() / "Clip-3f2a9c1d-720p.webm");
    EXPECT_EQ(readBytes(out() / "Clip-3f2a9c1d-720p.en.srt"), extractor->files["page.en.srt"]);
    ASSERT_TRUE(made.thumbnail);
    EXPECT_EQ(*made.thumbnail, out() / "Clip-3f2a9c1d-720p.jpg");
    EXPECT_EQ(made.files.size(), 3u);
    EXPECT_EQ(extractor->limitSeen, 5000) << "the job limiter's rate in force";
    // The selection picks a height but sets no limit, so the tool works directly in the job's
    // folder, without the height-limit and digest levels.
    EXPECT_EQ(extractor->folderSeen, root() / "3f2a9c1d-job");
    EXPECT_FALSE(fs::exists(root() / "3f2a9c1d-job"));
    // The extractor's second report falls from 500 to 100 bytes, so passing its reports on
    // unchanged would fail here.
    EXPECT_TRUE(progress.isMonotonic());
    EXPECT_EQ(progress.updates().back(), (ProgressUpdate{1000, 1000, 1, 1}));
}

// Each case changes one condition for publishing a subtitle: a usable language, a format, and a
// file with at least one byte. The single published case meets all three.
TEST_F(MediaDownloadTest, ASubtitleFileIsPublishedOnlyWhenAskedForAndNotEmpty) {
    struct Case {
        std::string what;
        std::optional<MediaOutput> output;
        std::string captions;
        bool published;
    };
    const auto output = [](std::optional<std::string> language, std::optional<MediaOutput::Subtitle> format) {
        return MediaOutput{std::nullopt, std::move(language), format, false};
    };
    const std::vector<Case> cases = {
        {"empty file", output("en", MediaOutput::Subtitle::srt), "", false},
        {"one byte", output("en", MediaOutput::Subtitle::srt), "x", true},
        {"no output", std::nullopt, "x", false},
        {"language only", output("en", std::nullopt), "x", false},
        {"format only", output(std::nullopt, MediaOutput::Subtitle::srt), "x", false},
        {"not a language", output("../../x", MediaOutput::Subtitle::srt), "x", false},
    };
    const Engine e = engine();
    int run = 0;
    for (const auto& c : cases) {
        extractor->files = {{"page", "media without extension"}};
        extractor->mediaName = "page";
        // Without a language the caption file has no name, so "no output" and "format only" run
        // with the media file alone.
        if (c.output && c.output->subtitleLanguage) {
            // For "../../x" this gives "page.../../x.srt": into a folder called "page...", back
            // out, then x.srt. The file therefore stays within the tool's folder, and the test is
            // about whether the language is accepted for a published name.
            extractor->files["page." + *c.output->subtitleLanguage + ".srt"] = c.captions;
        }
        CaptureJob page = job(MediaKind::page, "https://page.test/watch");
        // Every case has its own id, so no scratch folder or published name is shared between
        // them.
        page.jobId = "job" + std::to_string(run++);
        page.output = c.output;
        const ProducedDownload made = e.downloadMedia(page, out(), std::nullopt, {});
        EXPECT_EQ(made.media.extension(), ".mp4") << "a file without extension is published as mp4";
        // The media file always counts as one, so a second entry can only be the subtitle, as no
        // case writes a thumbnail.
        EXPECT_EQ(made.files.size(), c.published ? 2u : 1u) << c.what;
    }
    // Looks at the names actually published, so a language with dots in it that slipped into a
    // file name would show here.
    for (const auto& name : folderEntries(out())) EXPECT_EQ(name.find(".."), std::string::npos) << name;
}

TEST_F(MediaDownloadTest, APageCancelledAsItsToolFinishesKeepsTheToolsFiles) {
    std::stop_source stop;
    // The stop comes after the files are written and before the extractor returns, so the tool
    // itself succeeds and the pipeline has to notice the cancellation.
    extractor->afterDownload = [&] { stop.request_stop(); };
    CaptureJob page = job(MediaKind::page, "https://page.test/watch");
    page.selection = Selection{Selection::Mode::heightLimit, 480, std::nullopt};
    try {
        engine().downloadMedia(page, out(), std::nullopt, {}, stop.get_token());
        FAIL() << "not cancelled";
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.is(EngineError::Case::cancelled));
    }
    // The finished file must survive the cancellation in its scratch folder, while nothing reaches
    // the output folder.
    EXPECT_EQ(readBytes(extractor->folderSeen / "page.mp4"), "page media");
    EXPECT_EQ(extractor->folderSeen.parent_path(), root() / "3f2a9c1d-job" / "height-limit-480");
    EXPECT_TRUE(folderEntries(out()).empty());

    // The rerun lands in the same folder, and success removes the whole job folder.
    extractor->afterDownload = {};
    // The stop source stays stopped for good, so this run is given no token from it. The new
    // engine has no memory of the first run and derives the folder from the job alone.
    engine().downloadMedia(page, out(), std::nullopt, {});
    EXPECT_FALSE(fs::exists(root() / "3f2a9c1d-job"));
}

TEST_F(MediaDownloadTest, OnlyTrackPlaceholdersAskForASegmentIndex) {
    // The first number of the range is its length, and a length of zero is what marks a
    // placeholder. The rest of the segment is the same for all the lists below.
    const auto ranged = [](std::int64_t length) {
        return PlannedSegment("https://media.test/v.mp4", HlsByteRange{length, 100}, HlsKey::none(),
                              "v_0.mp4", 0, std::nullopt);
    };
    // Zero lengths among the init segments and subtitles must not count, and the video's length of
    // 50 makes it an ordinary segment, so the answer is false.
    SegmentPlan plan;
    plan.initSegments = {ranged(0)};
    plan.subtitles = {ranged(0)};
    plan.video = {ranged(50)};
    EXPECT_FALSE(hasSegmentBasePlaceholder(plan));
    // Only the audio list changes and the video keeps its length of 50, so one placeholder in one
    // of the two tracks is enough to turn the answer.
    plan.audio = {ranged(0)};
    EXPECT_TRUE(hasSegmentBasePlaceholder(plan));
}

}  // namespace
}  // namespace tavro
