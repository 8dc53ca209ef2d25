// The extractor with the real yt-dlp and ffmpeg against a page served by a
// local nginx: probe, plain, rate-limited and audio-only downloads, the
// subtitle retry, a cookie-gated page, a proxy that wants a password, and a
// cancel in the middle of a download.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/extract/yt_dlp_extractor.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/extract_fake_tool.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/process_table.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// Shared by the server's rule for /gated/ and the test that sends the cookie; the two must agree.
constexpr const char* gateCookie = "letmein";

// The links to the media and the track are relative, so the same page works at the site's root and
// under /gated/. Each of those folders therefore needs its own en.vtt and its own copy of the
// clip.
std::string pageHtml(const std::string& media) {
    return "<!DOCTYPE html><html><head><title>Clip page</title></head><body>\n"
           "<video controls><source src=\"" + media + "\" type=\"video/mp4\">"
           "<track kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"en.vtt\"></video>\n</body></html>\n";
}

// Generates a test picture with a tone, so no media file has to be kept with the tests. Length and
// bitrate together set the rough size: 6 seconds at 500k aim at 3,000,000 bits, or about 375,000
// bytes of video, plus the audio. The rate-limit and cancel tests depend on that size to last long
// enough.
void makeClip(const fs::path& file, int seconds, const std::string& videoBitrate) {
    const auto result = testkit::runTool(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
         "ultrafast", "-b:v", videoBitrate, "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file.string()});
    // Throws so that the suite's set-up stops here and does not serve a missing or broken clip.
    if (result.exitStatus != 0) throw std::runtime_error("ffmpeg failed: " + result.err);
}

// Every process whose command line holds `needle`, with that command line.
std::vector<std::pair<pid_t, std::string>> processesMentioning(const std::string& needle) {
    std::vector<std::pair<pid_t, std::string>> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Only the entries of /proc whose names are all digits are processes; the name is also the
        // process number used below.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline;
        try {
            cmdline = testkit::readFile(fs::path("/proc") / name / "cmdline");
        } catch (const std::runtime_error&) {
            continue;  // ended since the folder was listed
        }
        // The kernel separates the arguments with zero bytes. Turning them into spaces lets a
        // needle span two arguments and makes the line readable.
        for (auto& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(needle) != std::string::npos) found.emplace_back(std::stoi(name), cmdline);
    }
    ::closedir(proc);
    return found;
}

// The generated site and its server are built once and shared by all tests in the suite, which
// only read from them. Each test has its own scratch folder for work files and output, so its
// checks for leftovers are not disturbed by other tests.
class YtDlpExtractorLocalSiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new testkit::TempFolder();
        const auto root = site_->path();
        fs::create_directories(root / "gated");
        makeClip(root / "clip.mp4", 2, "200k");
        makeClip(root / "big.mp4", 6, "500k");
        const std::string vtt = "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello\n";
        testkit::writeFile(root / "en.vtt", vtt);
        testkit::writeFile(root / "gated" / "en.vtt", vtt);
        testkit::writeFile(root / "index.html", pageHtml("clip.mp4"));
        testkit::writeFile(root / "big.html", pageHtml("big.mp4"));
        testkit::writeFile(root / "gated" / "index.html", pageHtml("clip.mp4"));
        fs::copy_file(root / "clip.mp4", root / "gated" / "clip.mp4");
        // The rule answers 403 to anything under /gated/ unless the session cookie holds the
        // expected value. That covers the page, its clip and its subtitle track alike, so the
        // cookie has to accompany the media request too.
        server_ = new testkit::NginxServer({.root = root,
                                            .mediaTypes = true,
                                            .serverConfig = std::string("    location /gated/ { if ($cookie_session != \"") +
                                                            gateCookie + "\") { return 403; } }\n"});
    }
    static void TearDownTestSuite() {
        // The server goes first, because it serves files from the folder deleted next.
        delete server_;
        delete site_;
        server_ = nullptr;
        site_ = nullptr;
    }

    fs::path workBase() const { return scratch_.path() / "work"; }
    fs::path outDir() const { return scratch_.path() / "out"; }

    YtDlpExtractor extractor(YtDlpExtractor::ProxyProvider proxy = {}) const {
        YtDlpExtractorOptions options;
        options.workBase = workBase();
        // Time stands still for the runs' deadlines: the real tool may start
        // slowly on a loaded machine, and no test here is about time limits.
        options.clock = std::make_shared<ManualMonotonicClock>();
        return YtDlpExtractor(YtDlpHelpers{"/usr/bin/yt-dlp", fs::path("/usr/bin/ffmpeg"), std::nullopt, std::nullopt},
                              std::move(proxy), options);
    }

    // Fills in only the page's URL, the output folder and the base name. Tests add a rate limit or
    // a cookie to the returned copy.
    PageDownloadRequest request(const std::string& path) const {
        PageDownloadRequest r;
        r.pageURL = *Url::parse(server_->url("/" + path));
        r.outputDirectory = outDir();
        r.baseName = "page";
        return r;
    }

    // A base that was never created counts as empty. If it cannot be read, is_empty returns false,
    // so an error shows up as a failed check.
    bool workBaseIsEmpty() const {
        std::error_code ec;
        return !fs::exists(workBase()) || fs::is_empty(workBase(), ec);
    }

    static std::uintmax_t siteFileSize(const std::string& name) { return fs::file_size(site_->path() / name); }

    static testkit::TempFolder* site_;
    static testkit::NginxServer* server_;
    testkit::TempFolder scratch_;
};

testkit::TempFolder* YtDlpExtractorLocalSiteTest::site_ = nullptr;
testkit::NginxServer* YtDlpExtractorLocalSiteTest::server_ = nullptr;

TEST_F(YtDlpExtractorLocalSiteTest, ProbeListsTheFormatsAndTheEnglishTrack) {
    auto x = extractor();
    const auto result = x.probeMedia(*Url::parse(server_->url("/index.html")), {}, {});
    ASSERT_FALSE(result.formats.empty());
    for (const auto& format : result.formats) EXPECT_EQ(format.kind, MediaKind::page);
    EXPECT_EQ(result.subtitles, (std::vector<SubtitleTrack>{{"en", std::nullopt, false}}));
    // The probe's run folder must be gone by the time the result is returned.
    EXPECT_TRUE(workBaseIsEmpty());
}

TEST_F(YtDlpExtractorLocalSiteTest, DownloadsPlainThenRateLimited) {
    auto x = extractor();
    const auto plain = x.download(request("index.html"), {}, {});
    EXPECT_EQ(plain, outDir() / "page.mp4");
    // An equal size indicates that the clip was stored whole and without being encoded again.
    EXPECT_EQ(fs::file_size(plain), siteFileSize("clip.mp4"));

    // Both requests use the base name "page", so the first file is removed to keep it from being
    // mistaken for the second download's result.
    fs::remove_all(outDir());
    const std::int64_t rate = 100'000;
    auto r = request("big.html");
    r.limitBytesPerSecond = rate;
    std::mutex mutex;
    std::vector<ProgressUpdate> updates;
    std::optional<std::chrono::steady_clock::time_point> firstBytes;
    const auto file = x.download(
        r,
        [&](const ProgressUpdate& u) {
            std::lock_guard lock(mutex);
            // Timing starts at the first reported bytes, so that the tool's start-up does not
            // count as time spent under the limit.
            if (u.bytes > 0 && !firstBytes) firstBytes = std::chrono::steady_clock::now();
            updates.push_back(u);
        },
        {});
    const auto end = std::chrono::steady_clock::now();
    const auto size = siteFileSize("big.mp4");
    EXPECT_EQ(fs::file_size(file), size);
    ASSERT_GE(updates.size(), 3u);
    EXPECT_EQ(updates.back().bytes, updates.back().totalBytes);
    EXPECT_GT(updates.back().bytes, 0);
    // Starting at 2 compares the third update with the second and so on. The step from the first
    // update to the second is left unchecked.
    for (std::size_t i = 2; i < updates.size(); ++i) EXPECT_GE(updates[i].bytes, updates[i - 1].bytes);
    // The limit took effect: the bytes could not have come faster than the
    // rate allows (a lower bound only; how close it comes is the benchmark's).
    ASSERT_TRUE(firstBytes);
    const double seconds = std::chrono::duration<double>(end - *firstBytes).count();
    // For a file of 375,000 bytes at 100,000 bytes per second the full time is 3.75 seconds, and
    // the check asks for more than 2.25. The slack allows for bytes that had already arrived when
    // the first report came.
    EXPECT_GT(seconds, 0.6 * static_cast<double>(size) / static_cast<double>(rate)) << size << " bytes";
}

TEST_F(YtDlpExtractorLocalSiteTest, AudioOnlyGivesM4a) {
    auto x = extractor();
    CaptureJob job;
    job.kind = MediaKind::page;
    job.source.url = server_->url("/index.html");
    // This test goes through the job overload, so it also covers how the extractor handles a
    // selection mode that names no height or format.
    job.selection = Selection{Selection::Mode::audioOnly, std::nullopt, std::nullopt};
    const auto file = x.download(job, outDir(), {}, std::nullopt, {});
    EXPECT_EQ(file, outDir() / "page.m4a");
    const auto probe = testkit::runTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                            "csv=p=0", file.string()});
    // ffprobe prints one line for each stream, so a video stream left in the file would make the
    // text differ.
    EXPECT_EQ(probe.out, "audio\n");
}

TEST_F(YtDlpExtractorLocalSiteTest, SubtitleRetryWritesTheTrackBesideTheMedia) {
    auto x = extractor();
    fs::create_directories(outDir());
    // The media file is put in place by hand, as if an earlier download had saved it without
    // subtitles. The capital letter sets it apart from the site's own clip.mp4.
    fs::copy_file(site_->path() / "clip.mp4", outDir() / "Clip.mp4");
    CaptureJob job;
    job.kind = MediaKind::page;
    job.source.url = server_->url("/index.html");
    job.output = MediaOutput{std::nullopt, std::string("en"), MediaOutput::Subtitle::vtt, false};
    x.downloadSubtitles(job, outDir() / "Clip.mp4", {});
    // The track takes the media file's stem and adds the language and the subtitle format:
    // Clip.mp4 gives Clip.en.vtt.
    EXPECT_NE(testkit::readFile(outDir() / "Clip.en.vtt").find("Hello"), std::string::npos);
    EXPECT_TRUE(workBaseIsEmpty());
}

TEST_F(YtDlpExtractorLocalSiteTest, CookieGatedPageNeedsItsCookieAndLeavesNoCookieFile) {
    auto x = extractor();
    auto r = request("gated/index.html");
    // Without the cookie the server answers 403, which surfaces as an EngineError. This also
    // proves that the gate works, so the success below is due to the cookie.
    EXPECT_THROW(x.download(r, {}, {}), EngineError);
    r.source.url = server_->url("/gated/index.html");
    // The cookie is given as a name and value pair in the request's source, next to the URL it
    // belongs to.
    r.source.cookie = std::string("session=") + gateCookie;
    EXPECT_EQ(x.download(r, {}, {}), outDir() / "page.mp4");
    EXPECT_TRUE(workBaseIsEmpty());
    // The output folder is searched as well, in case a cookie file was put beside the media and
    // not in the work folder.
    for (const auto& entry : fs::directory_iterator(outDir()))
        EXPECT_EQ(entry.path().filename().string().find("cookie"), std::string::npos);
}

TEST_F(YtDlpExtractorLocalSiteTest, ProxyPasswordNeverAppearsOnACommandLine) {
    // The process number makes the text unlikely to occur in an unrelated command line, which
    // matters because the watcher searches every process it can read.
    const std::string password = "pw-" + std::to_string(::getpid()) + "-Zq7";
    testkit::TinyproxyServer proxy(testkit::ProxyLogin{"tavro", password});
    ProxyConfiguration configuration;
    configuration.mode = ProxyMode::manual;
    configuration.scheme = ProxyScheme::http;
    configuration.host = "127.0.0.1";
    configuration.port = proxy.port();
    configuration.username = "tavro";
    // The password is handed over separately from the configuration, which holds only the user
    // name.
    auto x = extractor([&] { return std::optional<ResolvedProxy>(ResolvedProxy(configuration, password)); });

    std::atomic<bool> done{false};
    std::atomic<bool> sawTool{false};
    std::atomic<bool> sawPassword{false};
    // Samples the process table about every 10 ms while the download runs. Searching for the
    // page's URL acts as a control: if the tool itself was never seen, not seeing the password
    // would prove nothing.
    std::jthread watcher([&] {
        while (!done) {
            if (!processesMentioning(server_->url("/index.html")).empty()) sawTool = true;
            if (!processesMentioning(password).empty()) sawPassword = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto file = x.download(request("index.html"), {}, {});
    done = true;
    // Joined before the flags are checked, so that the last sample is included.
    watcher.join();
    EXPECT_EQ(fs::file_size(file), siteFileSize("clip.mp4"));
    EXPECT_TRUE(sawTool) << "the watcher saw the tool running";
    EXPECT_FALSE(sawPassword);
    // The page's name in the proxy's log shows that the request took that route, so the login was
    // really in use.
    EXPECT_NE(proxy.log().find("index.html"), std::string::npos) << proxy.log();
}

TEST_F(YtDlpExtractorLocalSiteTest, CancelMidDownloadLeavesNothingBehind) {
    auto x = extractor();
    auto r = request("big.html");
    // At 20,000 bytes per second a file of about 375,000 bytes takes nearly 19 seconds, which
    // leaves ample time to cancel partway.
    r.limitBytesPerSecond = 20'000;
    std::stop_source stop;
    std::vector<pid_t> tools;
    std::atomic<bool> cancelled{false};
    auto onProgress = [&](const ProgressUpdate& u) {
        // The exchange lets this block run once only, however many reports follow. Waiting for the
        // first bytes makes sure that the download is under way.
        if (u.bytes > 0 && !cancelled.exchange(true)) {
            // The process numbers are collected before the stop is requested, because afterwards
            // the tools may already be gone.
            for (const auto& [pid, line] : processesMentioning(server_->url("/big.html"))) tools.push_back(pid);
            stop.request_stop();
        }
    };
    EXPECT_THROW(x.download(r, onProgress, stop.get_token()), CancellationError);
    // With an empty list the loop below would check nothing and the test would pass without
    // evidence.
    ASSERT_FALSE(tools.empty());
    for (pid_t pid : tools) EXPECT_TRUE(testkit::processEndsWithin(pid)) << pid;
    std::vector<std::string> left;
    if (fs::exists(outDir()))
        for (const auto& entry : fs::directory_iterator(outDir())) left.push_back(entry.path().filename().string());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(workBaseIsEmpty());
}

}  // namespace
}  // namespace tavro
