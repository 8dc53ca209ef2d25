// The extractor against stand-in "yt-dlp" scripts: command lines, error
// mapping, output caps, time-outs, pipes that never close, cancellation and
// clean-up, without the network or the real tool.

#include "core/extract/yt_dlp_extractor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/extract/page_extractor_errors.h"
#include "core/media/child_process_runner.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/child_status_thief.h"
#include "tests/support/extract_fake_tool.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/process_table.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using Case = EngineError::Case;
using testkit::readFile;
using testkit::readExtractLines;
using testkit::writeExtractFakeTool;

class YtDlpExtractorTest : public ::testing::Test {
protected:
    fs::path toolFolder() const { return folder_.path() / "tool"; }
    fs::path workBase() const { return folder_.path() / "work"; }
    fs::path outDir() const { return folder_.path() / "out"; }

    // Creates the tool folder and leaves the other two alone. Tests that put files in `out`
    // beforehand create it themselves; elsewhere the script writes there with no mkdir, so the
    // download has to create it before the tool starts.
    void SetUp() override { fs::create_directories(toolFolder()); }

    // The deadlines leave a loaded machine ample time to start the shell;
    // a test of the deadline itself passes a short `probeTimeout`.
    YtDlpExtractor extractor(std::string_view body, YtDlpExtractor::ProxyProvider proxy = {},
                             std::chrono::milliseconds probeTimeout = std::chrono::seconds(60)) {
        YtDlpHelpers helpers;
        // The body becomes the program that is really launched, so process groups, pipes and exit
        // statuses in these tests are genuine and not simulated.
        helpers.executable = writeExtractFakeTool(toolFolder(), body);
        YtDlpExtractorOptions options;
        options.workBase = workBase();
        options.probeTimeout = probeTimeout;
        options.subtitleTimeoutSeconds = 60;
        options.terminationGrace = std::chrono::milliseconds(300);
        return YtDlpExtractor(helpers, std::move(proxy), options);
    }

    // The script's own record of its arguments, one per line. A missing args.txt is used as proof
    // that the tool was never started.
    std::vector<std::string> args() const { return readExtractLines(toolFolder() / "args.txt"); }

    // A work folder that was never created counts as empty, so the check also holds for runs
    // refused before they needed one. If the folder can't be listed, is_empty reports false and
    // the expectation fails.
    bool workBaseIsEmpty() const {
        std::error_code ec;
        return !fs::exists(workBase()) || fs::is_empty(workBase(), ec);
    }

    // The URL is dereferenced without a check, so callers must pass one that Url::parse accepts.
    // The base name "page" is what the expected file names, such as page.mp4, are built from.
    PageDownloadRequest request(std::string url = "https://video.test/watch?v=1") const {
        PageDownloadRequest r;
        r.pageURL = *Url::parse(url);
        r.outputDirectory = outDir();
        r.baseName = "page";
        return r;
    }

    static Url page() { return *Url::parse("https://video.test/watch?v=1"); }

    testkit::TempFolder folder_;
};

// Runs the call and hands back the EngineError it throws, so that kind and message can be compared
// in one expression. Another exception type passes through and fails the test. If nothing is
// thrown, the failure is recorded and a placeholder error is returned, which lets the test carry
// on; a caller that ignores the result therefore still checks that the call threw.
template <class F>
EngineError engineErrorOf(F&& call) {
    try {
        call();
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no EngineError";
    return EngineError::http("none");
}

// Writes what the download expects, prints progress and reports the file.
constexpr const char* writesMedia = R"(
file=$(printf '%s' "$out" | sed 's/%(ext)s/mp4/')
echo '[generic] Extracting URL'
echo '[download]  50.0% of 2.00KiB at 1KiB/s'
printf 'fake media' > "$file"
printf '[download] 100%% of 2.00KiB in 00:01\n'
echo "tavro-result-file:$file"
)";

TEST_F(YtDlpExtractorTest, ProbeReadsTheDumpAndBuildsItsCommandLine) {
    // The dump is split by a line feed between two JSON members, so the whole output has to be
    // parsed as one document and not line by line.
    auto x = extractor(R"(echo '{"formats":[{"format_id":"720p","vcodec":"avc1","acodec":"mp4a","height":720}],
"subtitles":{"en":[{"name":"English"}]}}')");
    // With a fixed version the probe needn't ask the script for one, which would answer with the
    // JSON dump.
    x.setVersionLookup([](const YtDlpHelpers&) { return std::string("2026.01.01"); });
    Source source;
    source.cookie = "sid=1";
    const auto result = x.probeMedia(page(), source, {});
    ASSERT_EQ(result.formats.size(), 1u);
    EXPECT_EQ(result.formats[0].id, "720p");
    EXPECT_EQ(result.subtitles, (std::vector<SubtitleTrack>{{"en", "English", false}}));
    const auto a = args();
    // Ten is the least the checks below index into: six fixed flags, `--cookies` with its path,
    // then `--` and the URL. ASSERT stops the test here, before a shorter list could be read out
    // of bounds.
    ASSERT_GE(a.size(), 10u);
    EXPECT_EQ((std::vector<std::string>(a.begin(), a.begin() + 6)),
              (std::vector<std::string>{"--ignore-config", "--no-cache-dir", "-J", "--no-download", "--no-playlist",
                                        "--no-warnings"}));
    EXPECT_EQ(a[6], "--cookies");
    // The `--` ends option parsing, so the page URL is taken as an operand even if it were to
    // begin with a dash.
    EXPECT_EQ((std::vector<std::string>(a.end() - 2, a.end())),
              (std::vector<std::string>{"--", "https://video.test/watch?v=1"}));
    EXPECT_TRUE(workBaseIsEmpty()) << "the cookie file and its folder are gone";
}

TEST_F(YtDlpExtractorTest, JsRuntimeIsPassedOnlyToReleasesThatKnowIt) {
    // No version lookup is set at first, so the extractor has to run this script, which answers
    // 2023.03.04. The lookup installed further down replaces that answer while the helpers stay
    // the same, leaving the version as the one thing that differs between the two commands.
    YtDlpHelpers helpers{writeExtractFakeTool(toolFolder(), "echo 2023.03.04"), fs::path("/usr/bin/ffmpeg"),
                         std::string("node"), fs::path("/usr/bin/node")};
    YtDlpExtractorOptions options;
    options.workBase = workBase();
    YtDlpExtractor x(helpers, {}, options);
    const auto old = x.probeCommand(helpers, page(), {}, workBase() / "c.txt").arguments;
    EXPECT_EQ(std::find(old.begin(), old.end(), "--js-runtimes"), old.end()) << "asked the installed 2023.03.04";
    // The source carries no cookie, so index 6, which held `--cookies` in the probe test, now
    // holds the ffmpeg option. Its value is the folder of the program: /usr/bin/ffmpeg becomes
    // /usr/bin.
    EXPECT_EQ(old[6], "--ffmpeg-location");
    EXPECT_EQ(old[7], "/usr/bin");

    x.setVersionLookup([](const YtDlpHelpers&) { return std::string("2025.11.12"); });
    const auto recent = x.probeCommand(helpers, page(), {}, workBase() / "c.txt").arguments;
    // The runtime option goes in front of the fixed flags, which shifts `--ignore-config` from
    // index 0 to index 2.
    EXPECT_EQ((std::vector<std::string>(recent.begin(), recent.begin() + 3)),
              (std::vector<std::string>{"--js-runtimes", "node:/usr/bin/node", "--ignore-config"}));
}

TEST_F(YtDlpExtractorTest, DownloadCommandReflectsTheChoice) {
    // The runtime's name is left out while its path is given. The path's folder still joins PATH,
    // but without a name no `--js-runtimes` is passed.
    YtDlpHelpers helpers{"/opt/yt/yt-dlp", fs::path("/opt/ff/ffmpeg"), std::nullopt, fs::path("/opt/js/node")};
    YtDlpExtractorOptions options;
    options.workBase = workBase();
    YtDlpExtractor x(helpers, {}, options);
    // Looks for the words as one unbroken run, so a flag passes only with its value directly
    // behind it. With a single word it tests whether the flag occurs at all.
    auto has = [](const std::vector<std::string>& a, std::vector<std::string> run) {
        return std::search(a.begin(), a.end(), run.begin(), run.end()) != a.end();
    };
    auto r = request();
    r.limitBytesPerSecond = 250000;
    r.maxHeight = 480;
    auto command = x.downloadCommand(helpers, r, std::nullopt, workBase() / "c.txt");
    // A rate limit brings the number of parallel fragments down to 1; with the limit at 0 further
    // down it is 8 and `--limit-rate` disappears.
    EXPECT_TRUE(has(command.arguments, {"--concurrent-fragments", "1"}));
    EXPECT_TRUE(has(command.arguments, {"--limit-rate", "250000"}));
    EXPECT_TRUE(has(command.arguments, {"-S", "res:480"}));
    EXPECT_TRUE(has(command.arguments, {"--ffmpeg-location", "/opt/ff"}));
    EXPECT_FALSE(has(command.arguments, {"--js-runtimes"}));
    EXPECT_TRUE(has(command.arguments, {"-o", (outDir() / "page").string() + ".%(ext)s"}));
    EXPECT_EQ(command.arguments.back(), "https://video.test/watch?v=1");
    // The folders of the downloader, ffmpeg and the JavaScript runtime come first and in that
    // order, so programs there are found ahead of others of the same name on the inherited PATH.
    EXPECT_TRUE(command.environment.at("PATH").starts_with("/opt/yt:/opt/ff:/opt/js"));

    r.limitBytesPerSecond = 0;
    r.maxHeight.reset();
    // The id "page" stands for the page as a whole, the same id a probe returns for a dump without
    // formats. It is not passed on as a format, hence no `-f`.
    r.formatId = "page";
    command = x.downloadCommand(helpers, r, std::nullopt, workBase() / "c.txt");
    EXPECT_TRUE(has(command.arguments, {"--concurrent-fragments", "8"}));
    EXPECT_FALSE(has(command.arguments, {"--limit-rate"}));
    EXPECT_FALSE(has(command.arguments, {"-f"}));

    r.formatId.reset();
    // The height limit is set together with an audio output to show that audio wins: the selector
    // is `bestaudio/best` and the one bounded by 720 isn't used.
    r.heightLimit = 720;
    MediaOutput audio{MediaOutput::Audio::m4a, std::nullopt, std::nullopt, false};
    command = x.downloadCommand(helpers, r, audio, workBase() / "c.txt");
    EXPECT_TRUE(has(command.arguments, {"-f", "bestaudio/best", "--extract-audio", "--audio-format", "m4a"}));
    EXPECT_FALSE(has(command.arguments, {"-f", "bestvideo*[height>0][height<=720]+bestaudio/best[height>0][height<=720]/"
                                               "bestvideo*[height>0][height<=720]"}));
    // The limit of 720 is still set from above, so the request now names two heights. It is
    // refused while the command is being built, before anything is started.
    r.maxHeight = 360;
    EXPECT_EQ(engineErrorOf([&] { x.downloadCommand(helpers, r, std::nullopt, workBase() / "c.txt"); }).message(),
              "conflicting explicit height selection");
}

// The rate yt-dlp itself reads from an argument, asked of the installed
// tool's own option parser (run by the interpreter its program names).
std::vector<std::string> ratesTheToolReads(const std::vector<std::string>& arguments) {
    // Every way this can fail, from a missing tool to a parser that exits with an error, gives an
    // empty list, which the caller turns into a skipped test.
    const auto tool = testkit::findTool("yt-dlp");
    if (!tool) return {};
    std::string shebang;
    std::getline(std::ifstream(*tool), shebang);
    if (!shebang.starts_with("#!")) return {};
    // Only the first word after `#!` is taken, as the interpreter's path. Running that
    // interpreter, and not whichever Python is first on PATH, gives the environment in which the
    // tool's own module can be imported.
    std::istringstream words(shebang.substr(2));
    std::string interpreter;
    words >> interpreter;
    ChildProcessRequest request;
    request.executable = interpreter;
    // With `-c`, Python puts "-c" in sys.argv[0], so the rates begin at index 1. One line is
    // printed for each argument in the order given, which lets the caller match answer i to rate
    // i.
    request.arguments = {"-c",
                         "import sys, yt_dlp\n"
                         "for a in sys.argv[1:]:\n"
                         "    print(yt_dlp.parse_options(['--limit-rate', a]).ydl_opts['ratelimit'])\n"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeout = std::chrono::seconds(60);
    // Overflow here is a failure, since a cut-off list would pair answers with the wrong rates.
    // For standard error the tail is enough, as its text isn't used.
    request.standardOutput = {65536, OutputCapture::Overflow::fail};
    request.standardError = {65536, OutputCapture::Overflow::keepTail};
    const auto result = runChildProcess(request);
    if (!result.succeeded()) return {};
    std::vector<std::string> lines;
    std::istringstream out(result.standardOutput);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

TEST_F(YtDlpExtractorTest, TheToolReadsTheRateLimitAsTheExactBytesPerSecond) {
    YtDlpHelpers helpers{"/opt/yt/yt-dlp"};
    YtDlpExtractorOptions options;
    options.workBase = workBase();
    YtDlpExtractor x(helpers, {}, options);
    // A mix of values below, at and just under the round thousands and millions, plus some with
    // many significant digits. A rate shortened to a suffix form would show up here: 999'999
    // written as 1M could not come back as 999999.
    const std::vector<std::int64_t> rates{1, 999, 1000, 1500, 250'000, 999'999, 1'000'000, 1'500'000, 9'990'000,
                                          123'456'789};
    std::vector<std::string> arguments;
    for (const auto rate : rates) {
        auto r = request();
        r.limitBytesPerSecond = rate;
        const auto a = x.downloadCommand(helpers, r, std::nullopt, workBase() / "c.txt").arguments;
        const auto at = std::find(a.begin(), a.end(), "--limit-rate");
        ASSERT_NE(at, a.end());
        // The flag's value is read from the next position, so the test has to stop if the flag is
        // the last argument.
        ASSERT_NE(at + 1, a.end());
        arguments.push_back(*(at + 1));
    }
    const auto read = ratesTheToolReads(arguments);
    if (read.empty()) GTEST_SKIP() << "no yt-dlp whose option parser can be asked";
    ASSERT_EQ(read.size(), rates.size());
    for (std::size_t i = 0; i < rates.size(); ++i)
        EXPECT_EQ(read[i], std::to_string(rates[i])) << "argument " << arguments[i];
}

TEST_F(YtDlpExtractorTest, ProbeFailuresBecomeFixedSentences) {
    struct Row {
        std::string body;
        Case kind;
        std::string message;
        std::chrono::milliseconds timeout = std::chrono::seconds(60);
    };
    // Messages are compared whole, so the token and `secret=xyz` in the scripts' errors can't have
    // reached them. The padded dump is 8388606 spaces plus `{}` and a line feed, 8388609 bytes,
    // one more than 8 MiB. The row with 70000 bytes on standard error exits with 1, yet is
    // reported as oversized output and not as a failed check. The last row sleeps far beyond its
    // own 1500 ms deadline.
    const std::vector<Row> rows{
        {"echo 'ERROR: Unsupported URL: https://video.test/?token=abc' >&2; exit 1", Case::unsupported,
         "Quality checking is unavailable for this source. Check the installation guide or use the browser "
         "extension."},
        {"echo 'ERROR: This video is DRM protected' >&2; exit 1", Case::drm, "Protected media is not supported."},
        {"echo 'ERROR: this live event will begin' >&2; exit 1", Case::live, "Live streams are not recorded."},
        {"echo 'ERROR: HTTP Error 404 secret=xyz' >&2; exit 2", Case::http,
         "Page quality check failed. Play the source in your browser and save through the extension."},
        {"exit 0", Case::badManifest, ""},  // replaced below: not JSON
        {"head -c 8388606 /dev/zero | tr '\\0' ' '; echo '{}'", Case::badManifest,
         "Available quality metadata is invalid or too large."},
        {"head -c 70000 /dev/zero | tr '\\0' 'e' >&2; exit 1", Case::badManifest,
         "Available quality metadata is invalid or too large."},
        {"sleep 30", Case::http, "Quality check timed out.", std::chrono::milliseconds(1500)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto x = extractor(row.body, {}, row.timeout);
        // For empty output any standard exception will do, so this row's kind and message are
        // never compared.
        if (row.body == "exit 0") {
            EXPECT_THROW(x.probe(page(), {}, {}), std::exception);
            continue;
        }
        const EngineError error = engineErrorOf([&] { x.probe(page(), {}, {}); });
        EXPECT_EQ(error.kind(), row.kind);
        EXPECT_EQ(error.message(), row.message);
        EXPECT_TRUE(workBaseIsEmpty());
    }
}

TEST_F(YtDlpExtractorTest, ProbeDumpOfExactlyTheCapIsRead) {
    // Two bytes of JSON and 8388606 spaces make exactly 8388608 bytes, 8 MiB, which must still be
    // accepted; printf is used because echo would add a byte. Trailing spaces are valid JSON, and
    // the empty object yields the single fallback format "page".
    auto x = extractor("printf '{}'; head -c 8388606 /dev/zero | tr '\\0' ' '");
    EXPECT_EQ(x.probe(page(), {}, {}).front().id, "page");
}

TEST_F(YtDlpExtractorTest, ProbeGivesUpOnPipesADescendantKeepsOpen) {
    // The background sleep inherits both output pipes, so they stay open after the script has
    // exited with 0 and a complete dump. The probe can't know that no more data will follow and
    // reports an error. A download in the same position succeeds, because it has a finished file
    // to go by.
    auto x = extractor("sleep 30 & echo $! > \"$here/child.pid\"\necho '{}'\nexit 0");
    const auto start = std::chrono::steady_clock::now();
    const auto error = engineErrorOf([&] { x.probe(page(), {}, {}); });
    EXPECT_EQ(error.message(), "Quality helper output did not close.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << "not the descendant's 30 s";
    // The script writes this file before it prints the dump, so the pid is there by the time the
    // probe has given up. stoi stops at the line feed after the number.
    const pid_t child = std::stoi(readFile(toolFolder() / "child.pid"));
    EXPECT_TRUE(testkit::processEndsWithin(child));
}

TEST_F(YtDlpExtractorTest, ProbeWithoutToolsOrWithABadProgram) {
    YtDlpExtractorOptions options;
    options.workBase = workBase();
    int asked = 0;
    // The provider counts its calls. Two probes give exactly two, so the constructor doesn't ask
    // and the first answer isn't kept; tools installed while the program runs are thus found by
    // the next run.
    YtDlpExtractor none([&] { ++asked; return std::optional<YtDlpHelpers>(); }, {}, options);
    EXPECT_EQ(engineErrorOf([&] { none.probe(page(), {}, {}); }).message(), PageExtractorErrors::missingHelpersMessage);
    EXPECT_EQ(engineErrorOf([&] { none.probe(page(), {}, {}); }).message(), PageExtractorErrors::missingHelpersMessage);
    EXPECT_EQ(asked, 2) << "the tools are looked up again for every run";

    YtDlpExtractor missing(YtDlpHelpers{toolFolder() / "not-there"}, {}, options);
    EXPECT_EQ(engineErrorOf([&] { missing.probe(page(), {}, {}); }).message(),
              "Could not start the page quality helper.");

    auto x = extractor("echo '{}'");
    // This parses as a URL, so the refusal has to come from the extractor's own check. No earlier
    // call in this test has run the script, so a missing args.txt really means it wasn't started.
    const auto search = Url::parse("ytsearch:cats");
    ASSERT_TRUE(search);
    EXPECT_EQ(engineErrorOf([&] { x.probe(*search, {}, {}); }).kind(), Case::unsupported);
    EXPECT_FALSE(fs::exists(toolFolder() / "args.txt")) << "a pseudo-URL never reaches the tool";
}

TEST_F(YtDlpExtractorTest, ProbeCancelEndsTheTool) {
    auto x = extractor("echo $$ > \"$here/tool.pid\"\nsleep 30");
    std::stop_source stop;
    // The stop is requested only after the tool has written its pid, so the probe is cancelled
    // with a live process to end and not before the launch. The thread is declared after `stop`
    // and is joined before it is destroyed.
    std::jthread canceller([&] {
        testkit::waitForPidFile(toolFolder() / "tool.pid");
        stop.request_stop();
    });
    EXPECT_THROW(x.probe(page(), {}, stop.get_token()), CancellationError);
    const pid_t tool = std::stoi(readFile(toolFolder() / "tool.pid"));
    EXPECT_TRUE(testkit::processEndsWithin(tool));
    EXPECT_TRUE(workBaseIsEmpty());
}

TEST_F(YtDlpExtractorTest, DownloadReportsProgressAndTheFile) {
    auto x = extractor(writesMedia);
    std::vector<ProgressUpdate> updates;
    Source source;
    source.cookie = "sid=secret";
    auto r = request();
    r.source = source;
    const auto file = x.download(r, [&](const ProgressUpdate& u) { updates.push_back(u); }, {});
    EXPECT_EQ(file, outDir() / "page.mp4");
    // 50.0% of 2.00KiB is 1024 of 2048 bytes, and 100% is 2048 of 2048. The opening update is all
    // zeros, so receivers must cope with a total of 0.
    EXPECT_EQ(updates, (std::vector<ProgressUpdate>{{0, 0, 0, 0}, {1024, 2048, 0, 0}, {2048, 2048, 0, 0}}));
    EXPECT_TRUE(workBaseIsEmpty());
}

TEST_F(YtDlpExtractorTest, DownloadFindsOutputsTheToolDidNotReport) {
    struct Row {
        std::string extension;
        std::optional<MediaOutput> output;
    };
    const std::vector<Row> rows{
        {"mov", std::nullopt},
        {"ts", std::nullopt},
        {"ogg", MediaOutput{MediaOutput::Audio::original, std::nullopt, std::nullopt, false}},
        {"mp3", MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extension);
        // Each round starts without the folder. Otherwise page.mov from the first row would still
        // be a candidate when the second looks for page.ts.
        fs::remove_all(outDir());
        // No `tavro-result-file:` line is printed, so the result has to be found by its name in
        // the output folder. The page.jpg written beside it, as a thumbnail would be, must not be
        // taken for the media.
        auto x = extractor("file=$(printf '%s' \"$out\" | sed 's/%(ext)s/" + row.extension +
                           "/')\nprintf x > \"$file\"\nprintf x > \"${file%.*}.jpg\"");
        EXPECT_EQ(x.download(request(), row.output, {}, {}), outDir() / ("page." + row.extension));
    }
    fs::remove_all(outDir());
    // Both files fit the base name, and mp4 is preferred to mkv.
    auto both = extractor("d=$(dirname \"$out\"); printf x > \"$d/page.mkv\"; printf x > \"$d/page.mp4\"");
    EXPECT_EQ(both.download(request(), {}, {}), outDir() / "page.mp4");

    fs::remove_all(outDir());
    // The reported file exists but lies in the tool folder. A path outside the output folder isn't
    // accepted, even on the tool's word, and the run counts as having written nothing.
    auto outside = extractor("printf x > \"$here/page.mp4\"; echo \"tavro-result-file:$here/page.mp4\"");
    EXPECT_EQ(engineErrorOf([&] { outside.download(request(), {}, {}); }).message(),
              "yt-dlp finished but wrote no file");
}

TEST_F(YtDlpExtractorTest, DownloadFailuresAreMappedAndRedacted) {
    struct Row {
        std::string body;
        Case kind;
        std::string message;
    };
    // With nothing on standard error the message falls back on how the tool ended, by exit code or
    // by signal. The DRM row leaves its message empty, which skips the comparison of the text; the
    // search for the token is still made.
    const std::vector<Row> rows{
        {"exit 3", Case::http, "yt-dlp failed (3)"},
        {"echo 'ERROR: [generic] DRM found at https://cdn.test/v?token=TOPSECRET' >&2; exit 1", Case::drm, ""},
        {"echo 'ERROR: Unsupported URL: x' >&2; exit 1", Case::unsupported,
         "This page has no extractor. Play the video so a file/playlist can be detected, or open the video\u2019s "
         "own URL."},
        {"kill -9 $$", Case::http, "yt-dlp failed (signal 9)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto x = extractor(row.body);
        const auto error = engineErrorOf([&] { x.download(request(), {}, {}); });
        EXPECT_EQ(error.kind(), row.kind);
        if (!row.message.empty()) {
            EXPECT_EQ(error.message(), row.message);
        }
        EXPECT_EQ(error.message().find("TOPSECRET"), std::string::npos) << error.message();
    }
}

TEST_F(YtDlpExtractorTest, ThumbnailTroubleKeepsAFinishedFileUnlessAHeightLimitWasAsked) {
    const std::string body =
        "printf x > \"$(dirname \"$out\")/page.mp4\"\necho 'ERROR: Preprocessing: thumbnail conversion failed' >&2\n"
        "exit 1";
    // The script exits with 1 after writing the media. An error that concerns only the thumbnail
    // doesn't cost the user the file, but the same script run with a height limit of 720 is
    // reported as a failure.
    auto x = extractor(body);
    EXPECT_EQ(x.download(request(), {}, {}), outDir() / "page.mp4");
    auto limited = request();
    limited.heightLimit = 720;
    EXPECT_EQ(engineErrorOf([&] { x.download(limited, {}, {}); }).kind(), Case::http);
}

TEST_F(YtDlpExtractorTest, ErrorTextAndEndlessLinesAreCapped) {
    // 400 KiB of noise on standard error, then the telling line; and a
    // megabyte on standard output without a single line feed.
    auto x = extractor(
        "head -c 1048576 /dev/zero | tr '\\0' 'o'\n"
        "i=0; while [ $i -lt 4000 ]; do echo 'WARNING: noise noise noise noise noise noise noise noise noise noise "
        "noise noise noise noise noise noise noise noise noise noise noise' >&2; i=$((i+1)); done\n"
        "echo 'ERROR: HTTP Error 500: Internal Server Error' >&2; exit 1");
    const auto error = engineErrorOf([&] { x.download(request(), {}, {}); });
    EXPECT_EQ(error.kind(), Case::http);
    EXPECT_LE(error.message().size(), 64u * 1024);
    EXPECT_NE(error.message().find("HTTP Error 500"), std::string::npos);
}

TEST_F(YtDlpExtractorTest, DownloadDoesNotWaitForADescendantsPipes) {
    // The sleep holds the pipes open past the script's exit, as in the probe test. Here the exit
    // status and the reported file settle the outcome, so the download returns without waiting for
    // the pipes to close.
    auto x = extractor(std::string("sleep 30 & echo $! > \"$here/child.pid\"\n") + writesMedia);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(x.download(request(), {}, {}), outDir() / "page.mp4");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << "not the descendant's 30 s";
    const pid_t child = std::stoi(readFile(toolFolder() / "child.pid"));
    EXPECT_TRUE(testkit::processEndsWithin(child)) << "the rest of the tool's group is ended";
}

TEST_F(YtDlpExtractorTest, CancelEndsTheGroupAndRemovesPartialFiles) {
    // The order matters: both pids are written before the partial files, so once page.f1.mp4
    // exists they can be read. The final `wait` keeps the shell alive until it is cancelled. Both
    // partial names begin with the request's base name, while keep.txt doesn't and has to survive.
    auto x = extractor(
        "d=$(dirname \"$out\")\nsleep 30 & echo $! > \"$here/child.pid\"\n"
        "echo $$ > \"$here/tool.pid\"\nprintf x > \"$d/page.mp4.part\"\nprintf x > \"$d/page.f1.mp4\"\n"
        "echo '[download]   1.0% of 1.00MiB'\nwait");
    fs::create_directories(outDir());
    { std::ofstream(outDir() / "keep.txt") << "mine"; }
    std::stop_source stop;
    std::jthread canceller([&] {
        // Polls for up to 60 seconds (3000 times 20 ms) for the last file the script creates. The
        // extra 100 ms after that gives the progress line, printed next, time to arrive before the
        // stop.
        for (int i = 0; i < 3000 && !fs::exists(outDir() / "page.f1.mp4"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    std::vector<ProgressUpdate> updates;
    EXPECT_THROW(x.download(request(), [&](const ProgressUpdate& u) { updates.push_back(u); }, stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(testkit::processEndsWithin(std::stoi(readFile(toolFolder() / "tool.pid"))));
    EXPECT_TRUE(testkit::processEndsWithin(std::stoi(readFile(toolFolder() / "child.pid"))));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(outDir())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
    EXPECT_TRUE(workBaseIsEmpty());
    EXPECT_GE(updates.size(), 1u);
}

// Another thread of the program that waits for children takes the tool's
// status while the run is busy handing on its output: the run cannot know how
// the tool ended, must not call it a success, and must not wait for it forever.
TEST_F(YtDlpExtractorTest, AToolReapedElsewhereIsNeitherASuccessNorAnEndlessWait) {
    // The script prints its result and then waits for `handling`, which the progress callback
    // creates. It therefore can't exit before the run's thread is inside that callback. A reported
    // file that exists is not enough for success when the exit status is missing.
    auto x = extractor(std::string("echo $$ > \"$here/tool.pid\"\n") + writesMedia +
                       "while [ ! -e \"$here/handling\" ]; do sleep 0.01; done\nexit 1");
    testkit::ChildStatusThief thief(toolFolder() / "tool.pid");
    // The run's thread stays here, inside the handling of a progress line,
    // until the tool has exited and its status is taken.
    auto onProgress = [&](const ProgressUpdate& update) {
        // The opening update of zeros is let through, so that the hold begins at the 50% line,
        // when the script is sure to be running.
        if (update.bytes == 0) return;
        { std::ofstream(toolFolder() / "handling") << ""; }
        thief.awaitTaken(std::chrono::seconds(20));
    };
    std::stop_source watchdog;
    // Each outcome becomes a string, so one comparison tells a false success, the expected error
    // and an endless wait apart.
    auto run = std::async(std::launch::async, [&]() -> std::string {
        try {
            return "returned " + x.download(request(), onProgress, watchdog.get_token()).string();
        } catch (const EngineError& error) {
            return error.message();
        } catch (const CancellationError&) {
            return "still waiting";
        }
    });
    // If the run hasn't ended after 60 seconds it is cancelled, which turns a hang into the answer
    // "still waiting" and a failed comparison instead of a stuck test program.
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) watchdog.request_stop();
    EXPECT_EQ(run.get(), "yt-dlp failed (exit status unknown)");
    EXPECT_TRUE(thief.taken());
}

TEST_F(YtDlpExtractorTest, MicroblogVideoIndexIsRetriedOnceWithoutIt) {
    // Each start of the tool adds its page URL to pages.txt, so the file holds the number and
    // order of the attempts. The script fails every time: the second failure must end the download
    // and not lead to a third try.
    auto x = extractor(
        "echo \"$page\" >> \"$here/pages.txt\"\n"
        "echo 'ERROR: [twitter] 1: video #2 is unavailable' >&2; exit 1");
    const auto error = engineErrorOf([&] { x.download(request("https://x.com/u/status/1/video/2"), {}, {}); });
    EXPECT_EQ(error.kind(), Case::http);
    EXPECT_EQ(readExtractLines(toolFolder() / "pages.txt"),
              (std::vector<std::string>{"https://x.com/u/status/1/video/2", "https://x.com/u/status/1"}));
    // The script appends, so the two earlier lines have to go before the next count. The same path
    // on another host gets one attempt, which shows that the retry depends on the site as well as
    // on the `/video/2` ending.
    fs::remove(toolFolder() / "pages.txt");
    engineErrorOf([&] { x.download(request("https://video.test/u/status/1/video/2"), {}, {}); });
    EXPECT_EQ(readExtractLines(toolFolder() / "pages.txt").size(), 1u);
}

TEST_F(YtDlpExtractorTest, JobDownloadValidatesAndChoosesAudio) {
    auto x = extractor("printf x > \"$(dirname \"$out\")/page.m4a\"");
    CaptureJob job;
    job.kind = MediaKind::page;
    job.source.url = "https://video.test/w";
    // No output is set, so the audio choice comes from the selection alone and must still lead to
    // `--extract-audio`.
    job.selection = Selection{Selection::Mode::audioOnly, std::nullopt, std::nullopt};
    EXPECT_EQ(x.download(job, outDir(), {}, std::nullopt, {}), outDir() / "page.m4a");
    const auto a = args();
    EXPECT_NE(std::find(a.begin(), a.end(), "--extract-audio"), a.end());

    // A subtitle language without a format is an incomplete choice and is refused. The output is
    // cleared again afterwards so that the bad URL is the only thing left to object to.
    job.output = MediaOutput{std::nullopt, std::string("en"), std::nullopt, false};
    EXPECT_EQ(engineErrorOf([&] { x.download(job, outDir(), {}, std::nullopt, {}); }).message(),
              "Choose a subtitle language and SRT or VTT for a watch page.");
    job.output.reset();
    job.source.url = "not a url";
    EXPECT_EQ(engineErrorOf([&] { x.download(job, outDir(), {}, std::nullopt, {}); }).message(), "invalid source");
}

// A page job with a complete subtitle choice, English as VTT. The failure tests each spoil one
// part of it.
CaptureJob subtitleJob(std::string url = "https://video.test/w") {
    CaptureJob job;
    job.kind = MediaKind::page;
    job.source.url = std::move(url);
    job.output = MediaOutput{std::nullopt, std::string("en"), MediaOutput::Subtitle::vtt, false};
    return job;
}

TEST_F(YtDlpExtractorTest, SubtitleRetryPlacesTheTrackBesideTheMedia) {
    auto x = extractor(
        "file=$(printf '%s' \"$out\" | sed 's/%(ext)s/en.vtt/')\nprintf 'WEBVTT\\n\\n' > \"$file\"");
    fs::create_directories(outDir());
    { std::ofstream(outDir() / "Clip.final.mp4") << "m"; }
    { std::ofstream(outDir() / "Clip.final.en.vtt") << "old"; }
    // The track is named after the media without its last extension only: Clip.final.mp4 gives
    // Clip.final.en.vtt, not Clip.en.vtt. A track already there under that name is replaced.
    x.downloadSubtitles(subtitleJob(), outDir() / "Clip.final.mp4", {});
    EXPECT_EQ(readFile(outDir() / "Clip.final.en.vtt"), "WEBVTT\n\n");
    const auto a = args();
    EXPECT_NE(std::find(a.begin(), a.end(), "--no-write-auto-subs"), a.end());
    EXPECT_EQ(std::find(a.begin(), a.end(), "--extract-audio"), a.end());
    EXPECT_TRUE(workBaseIsEmpty());
}

TEST_F(YtDlpExtractorTest, SubtitleRetryFailuresHaveTheirOwnSentences) {
    // This script succeeds but writes nothing, which for a valid job means that the language isn't
    // available.
    auto x = extractor("exit 0");
    fs::create_directories(outDir());
    { std::ofstream(outDir() / "Clip.mp4") << "m"; }
    CaptureJob noFormat = subtitleJob();
    noFormat.output->subtitleFormat.reset();
    EXPECT_EQ(engineErrorOf([&] { x.downloadSubtitles(noFormat, outDir() / "Clip.mp4", {}); }).message(),
              "Choose subtitle options for this watch page.");
    // Has to stand before the first valid job, because that one starts the tool and creates
    // args.txt.
    EXPECT_FALSE(fs::exists(toolFolder() / "args.txt"));
    EXPECT_EQ(engineErrorOf([&] { x.downloadSubtitles(subtitleJob("::"), outDir() / "Clip.mp4", {}); }).message(),
              "invalid source");
    EXPECT_EQ(engineErrorOf([&] { x.downloadSubtitles(subtitleJob(), outDir() / "Clip.mp4", {}); }).message(),
              "Subtitles are unavailable for the requested language.");

    CaptureJob refresh = subtitleJob();
    refresh.source.credentialRefreshRequired = true;
    EXPECT_EQ(engineErrorOf([&] { x.downloadSubtitles(refresh, outDir() / "Clip.mp4", {}); }).kind(),
              Case::loginRequired);

    YtDlpExtractorOptions options;
    options.workBase = workBase();
    YtDlpExtractor none([] { return std::optional<YtDlpHelpers>(); }, {}, options);
    EXPECT_EQ(engineErrorOf([&] { none.downloadSubtitles(subtitleJob(), outDir() / "Clip.mp4", {}); }).message(),
              PageExtractorErrors::missingHelpersMessage);

    // The tool does deliver a track this time, but Removed.mp4 was never created. Without the
    // media there is nothing to place the track beside, and the fetched file must not be left in
    // the work folder.
    auto gone = extractor("file=$(printf '%s' \"$out\" | sed 's/%(ext)s/en.vtt/')\nprintf 'WEBVTT' > \"$file\"");
    EXPECT_EQ(engineErrorOf([&] { gone.downloadSubtitles(subtitleJob(), outDir() / "Removed.mp4", {}); }).message(),
              "The saved media was removed.");
    EXPECT_TRUE(workBaseIsEmpty());
}

TEST_F(YtDlpExtractorTest, AnotherExtractorStartingMidRunLeavesTheRunsCookieFile) {
    // The tool checks for its cookie file only after a second extractor on
    // the same base (another window, another process) has swept at start.
    auto x = extractor(std::string("cookies=$(sed -n '/^--cookies$/{n;p;}' \"$here/args.txt\")\n"
                                   "touch \"$here/started\"\n"
                                   "while [ ! -e \"$here/go\" ]; do sleep 0.01; done\n"
                                   "[ -s \"$cookies\" ] || { echo 'ERROR: cookie file vanished' >&2; exit 1; }\n") +
                       writesMedia);
    auto r = request();
    r.source.cookie = "sid=secret";
    auto run = std::async(std::launch::async, [&] { return x.download(r, {}, {}); });
    for (int i = 0; i < 3000 && !fs::exists(toolFolder() / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(toolFolder() / "started"));
    // A folder with the run prefix but no run behind it. Its removal proves that the second
    // extractor really swept, without which the survival of the live run's cookie file would show
    // nothing.
    fs::create_directories(workBase() / "tavro-extractor-CRASHED");
    {
        YtDlpExtractorOptions options;
        options.workBase = workBase();
        YtDlpExtractor second(YtDlpHelpers{toolFolder() / "yt-dlp"}, {}, options);
    }
    EXPECT_FALSE(fs::exists(workBase() / "tavro-extractor-CRASHED"));
    { std::ofstream(toolFolder() / "go") << ""; }
    EXPECT_EQ(run.get(), outDir() / "page.mp4");
    EXPECT_TRUE(workBaseIsEmpty());
}

TEST_F(YtDlpExtractorTest, LeftoversOfEarlierRunsAreSweptAtStart) {
    fs::create_directories(workBase() / "tavro-extractor-OLD123");
    { std::ofstream(workBase() / "tavro-extractor-OLD123" / "cookies.txt") << "x"; }
    fs::create_directories(workBase() / "unrelated");
    // Constructing the extractor is enough; no run is started. Folders are chosen by the
    // `tavro-extractor-` prefix and removed with their contents, so other things kept in the same
    // base stay.
    auto x = extractor("exit 0");
    EXPECT_FALSE(fs::exists(workBase() / "tavro-extractor-OLD123"));
    EXPECT_TRUE(fs::exists(workBase() / "unrelated"));
}

}  // namespace
}  // namespace tavro
