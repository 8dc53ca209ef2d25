// The collection preview through stand-in "yt-dlp" scripts (command line,
// limits of entries, output and time on a manual clock, cancellation) and
// through the real yt-dlp reading local pages served by nginx.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/extract/collection_dump.h"
#include "core/extract/page_extractor_errors.h"
#include "core/extract/yt_dlp_extractor.h"
#include "core/media/media_process.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/extract_fake_tool.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/process_table.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::readExtractLines;
using testkit::writeExtractFakeTool;

// The exact arguments expected ahead of any proxy setting and the URL. The tests append the rest
// and compare the whole list, so a changed order fails as well as a missing option.
const std::vector<std::string> kFixedArguments{"--ignore-config", "--flat-playlist", "--playlist-items", "1:100",
                                               "--dump-single-json", "--skip-download", "--no-warnings"};

// Runs the call and returns the EngineError it throws, so that tests can compare case and message
// in one step. If nothing is thrown, ADD_FAILURE marks the test as failed but lets this function
// go on; FAIL would not compile here, since it returns without a value. The placeholder error is
// then returned.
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

// Builds a playlist dump in the form the preview reads, with entries numbered from 0. A count of 3
// gives the links v=0 to v=2 and the titles T0 to T2. The entries carry no id of their own.
std::string dumpWithEntries(int count) {
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        entries.push_back({{"url", "https://v.test/watch?v=" + std::to_string(i)}, {"title", "T" + std::to_string(i)}});
    }
    return nlohmann::json{{"_type", "playlist"}, {"entries", entries}}.dump();
}

// Gives each test its own folder, with the script and its files under "tool" and the extractor's
// work under "work". The manual clock is shared with the extractors made here, so time limits move
// only when a test advances it.
class YtDlpExtractorCollectionPreviewTest : public ::testing::Test {
protected:
    fs::path tools() const { return folder_.path() / "tool"; }
    void SetUp() override { fs::create_directories(tools()); }

    // Writes the script body into the tools folder and returns an extractor that runs it. A test
    // that calls this twice uses the same folder both times, so read args() after the run it
    // belongs to and before the next.
    YtDlpExtractor extractor(std::string_view body, YtDlpExtractor::ProxyProvider proxy = {}) {
        YtDlpExtractorOptions options;
        options.workBase = folder_.path() / "work";
        options.clock = clock_;
        return YtDlpExtractor(YtDlpHelpers{writeExtractFakeTool(tools(), body)}, std::move(proxy), options);
    }
    std::vector<std::string> args() const { return readExtractLines(tools() / "args.txt"); }
    // The dump the script prints, from a file beside it (too large for a
    // command line).
    std::string printsFile(const std::string& name, const std::string& contents) const {
        // Stores the contents and returns the shell command that prints them. It relies on the
        // fake tool setting $here to the tools folder.
        testkit::writeFile(tools() / name, contents);
        return "cat \"$here/" + name + "\"";
    }
    // Dereferences the parse result unchecked, so the text must be something Url::parse accepts.
    static Url url(const std::string& text) { return *Url::parse(text); }

    testkit::TempFolder folder_;
    std::shared_ptr<ManualMonotonicClock> clock_ = std::make_shared<ManualMonotonicClock>();
};

TEST_F(YtDlpExtractorCollectionPreviewTest, TheCommandLineIsFixedAndTheURLComesLast) {
    auto x = extractor(printsFile("dump.json", dumpWithEntries(3)));
    const auto items = x.collectionPreview(url("https://v.test/playlist?list=PL1"), {});
    ASSERT_EQ(items.size(), 3u);
    // The entry has no id, so its URL fills that field too.
    EXPECT_EQ(items[2], (CollectionItem{"https://v.test/watch?v=2", "https://v.test/watch?v=2", "T2"}));
    auto expected = kFixedArguments;
    // "--" ends the options, so that the URL can only be read as an argument.
    expected.insert(expected.end(), {"--", "https://v.test/playlist?list=PL1"});
    EXPECT_EQ(args(), expected);

    // A proxy setting goes before the URL's "--".
    auto direct = extractor(printsFile("dump.json", dumpWithEntries(1)),
                            [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    direct.collectionPreview(url("http://v.test/list"), {});
    expected = kFixedArguments;
    expected.insert(expected.end(), {"--proxy", "", "--", "http://v.test/list"});
    EXPECT_EQ(args(), expected);
}

TEST_F(YtDlpExtractorCollectionPreviewTest, BadURLsAndMissingHelpersFailBeforeAnythingRuns) {
    auto x = extractor(printsFile("dump.json", dumpWithEntries(1)));
    // All of these parse as URLs, so the refusal comes from the preview itself. They cover a user
    // name with and without a password, a fragment, two other schemes and a relative path.
    for (const std::string bad : {"https://me:pw@v.test/list", "https://me@v.test/list", "https://v.test/list#top",
                                  "ftp://v.test/list", "file:///etc/passwd", "/relative/list"}) {
        EXPECT_EQ(engineErrorOf([&] { x.collectionPreview(url(bad), {}); }),
                  EngineError::badManifest("Choose an HTTP or HTTPS collection URL."))
            << bad;
    }
    EXPECT_FALSE(fs::exists(tools() / "args.txt")) << "no process was started";

    // The helpers are looked up through a provider here. Construction succeeds without them, and
    // the error comes with the call.
    YtDlpExtractor none([] { return std::optional<YtDlpHelpers>(); });
    EXPECT_EQ(engineErrorOf([&] { none.collectionPreview(url("https://v.test/list"), {}); }),
              EngineError::unsupported(std::string(PageExtractorErrors::missingHelpersMessage)));
}

TEST_F(YtDlpExtractorCollectionPreviewTest, EntryAndOutputLimitsHold) {
    // The script prints its file whatever arguments it gets, so asking for items 1:100 does not
    // protect against 101 entries. The returned list has to be counted as well.
    auto hundredAndOne = extractor(printsFile("dump.json", dumpWithEntries(101)));
    EXPECT_EQ(engineErrorOf([&] { hundredAndOne.collectionPreview(url("https://v.test/list"), {}); }),
              EngineError::unsupported("This source did not return a collection of up to 100 videos."));

    // One byte over the output cap ends the run, whatever the bytes are.
    auto flood = extractor("head -c 4194305 /dev/zero | tr '\\0' ' '");
    // The cap is 4 * 1024 * 1024 = 4194304 bytes, and the script prints 4194305 spaces. The error
    // carries the same message as a run that takes too long.
    EXPECT_EQ(engineErrorOf([&] { flood.collectionPreview(url("https://v.test/list"), {}); }),
              EngineError::unsupported(MediaProcess::exceededMessage));

    // What the tool wrote to its error output is not passed on; the caller gets the fixed failure
    // message.
    auto failing = extractor("echo 'ERROR: no such playlist' >&2; exit 1");
    EXPECT_EQ(engineErrorOf([&] { failing.collectionPreview(url("https://v.test/list"), {}); }),
              EngineError::unsupported(MediaProcess::failedMessage));
}

TEST_F(YtDlpExtractorCollectionPreviewTest, SixtySecondsOnTheClockEndTheRunAndItsGroup) {
    // The script starts a sleeping child, records both process numbers and then waits, so that a
    // shell and a descendant are alive when the limit strikes.
    auto x = extractor("sleep 300 & echo $! > \"$here/child.pid\"\necho $$ > \"$here/tool.pid\"\nwait");
    std::optional<EngineError> error;
    // The preview blocks until the run ends, so it needs its own thread while the test moves the
    // clock. The error is read only after the join.
    std::jthread run([&] {
        error = engineErrorOf([&] { x.collectionPreview(url("https://v.test/list"), {}); });
    });
    // The clock must not move until both processes exist, or the test could not tell whether they
    // were ended.
    const auto tool = testkit::waitForPidFile(tools() / "tool.pid");
    ASSERT_TRUE(tool);
    const auto child = testkit::waitForPidFile(tools() / "child.pid");
    ASSERT_TRUE(child);

    clock_->advance(std::chrono::seconds(59));
    // Real time, not clock time: it gives the extractor a chance to act on a deadline it wrongly
    // takes as passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(testkit::processIsRunning(*tool)) << "59 seconds are within the limit";
    // 59 + 2 = 61 seconds, just past the limit of sixty.
    clock_->advance(std::chrono::seconds(2));
    run.join();
    EXPECT_EQ(error, EngineError::unsupported(MediaProcess::exceededMessage));
    EXPECT_TRUE(testkit::processEndsWithin(*tool));
    // The child would sleep for 300 seconds, so its early end shows that it was killed along with
    // the shell.
    EXPECT_TRUE(testkit::processEndsWithin(*child)) << "the tool's descendants go with it";
}

TEST_F(YtDlpExtractorCollectionPreviewTest, CancellationEndsTheToolAndItsGroup) {
    auto x = extractor("sleep 300 & echo $! > \"$here/child.pid\"\necho $$ > \"$here/tool.pid\"\nwait");
    std::stop_source stop;
    // The tool writes its own number after its child's: cancelling once both
    // are on record, so a slow start cannot end the tool before it names itself.
    std::jthread canceller([&] {
        testkit::waitForPidFile(tools() / "child.pid");
        testkit::waitForPidFile(tools() / "tool.pid");
        stop.request_stop();
    });
    // Cancellation has its own exception type, so callers can tell it from a failed run, which
    // gives an EngineError.
    EXPECT_THROW(x.collectionPreview(url("https://v.test/list"), stop.get_token()), CancellationError);
    EXPECT_TRUE(testkit::processEndsWithin(std::stoi(testkit::readFile(tools() / "tool.pid"))));
    EXPECT_TRUE(testkit::processEndsWithin(std::stoi(testkit::readFile(tools() / "child.pid"))));
}

// The real tool: a page with several videos, which its generic extractor
// reads as a list of entries with their media links, and a feed of pages.
TEST(YtDlpExtractorCollectionPreviewSiteTest, TheRealToolListsALocalPageAndAFeed) {
    const auto ytDlp = testkit::findTool("yt-dlp");
    if (!ytDlp) GTEST_SKIP() << "yt-dlp is not installed";
    testkit::TempFolder site;
    // Plain text will do as content, because the preview skips downloads and the test compares
    // only links.
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) testkit::writeFile(site / name, "not media");
    testkit::writeFile(site / "list.html",
                       "<!DOCTYPE html><html><head><title>Three clips</title></head><body>\n"
                       "<video controls><source src=\"a.mp4\" type=\"video/mp4\"></video>\n"
                       "<video controls><source src=\"b.mp4\" type=\"video/mp4\"></video>\n"
                       "<video controls><source src=\"c.mp4\" type=\"video/mp4\"></video>\n"
                       "<video controls><source src=\"a.mp4\" type=\"video/mp4\"></video>\n</body></html>\n");
    testkit::NginxOptions options;
    options.root = site.path();
    options.mediaTypes = true;
    testkit::NginxServer server(options);
    // Written after the server has started, because the feed's links need the address that the
    // server reports.
    testkit::writeFile(site / "feed.xml",
                       "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>"
                       "<link>" + server.url("/") + "</link>"
                       "<item><title>One</title><link>" + server.url("/one.html") + "</link></item>"
                       "<item><title>Two</title><link>" + server.url("/two.html") + "</link></item>"
                       "</channel></rss>\n");

    YtDlpExtractorOptions extractorOptions;
    extractorOptions.workBase = site / "work";
    // The direct setting keeps proxy variables in the environment from diverting requests meant
    // for the local server.
    YtDlpExtractor x(YtDlpHelpers{*ytDlp}, [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); },
                     extractorOptions);

    const auto clips = x.collectionPreview(*Url::parse(server.url("/list.html")), {});
    // The page has four video elements and the last repeats a.mp4, so three items remain, in the
    // order of first appearance.
    ASSERT_EQ(clips.size(), 3u) << "the repeated clip is listed once";
    EXPECT_EQ(clips[0].url, server.url("/a.mp4"));
    EXPECT_EQ(clips[1].url, server.url("/b.mp4"));
    EXPECT_EQ(clips[2].url, server.url("/c.mp4"));
    for (const auto& item : clips) EXPECT_EQ(item.id, item.url);

    // Neither one.html nor two.html exists on the site: the feed's entries are listed with their
    // titles without being opened.
    const auto pages = x.collectionPreview(*Url::parse(server.url("/feed.xml")), {});
    EXPECT_EQ(pages, (std::vector<CollectionItem>{{server.url("/one.html"), server.url("/one.html"), "One"},
                                                  {server.url("/two.html"), server.url("/two.html"), "Two"}}));
}

}  // namespace
}  // namespace tavro
