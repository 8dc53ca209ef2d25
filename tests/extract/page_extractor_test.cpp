/*
 * Checks the parts of page extraction that can be tested without running an external tool. Error
 * text goes through the mapping functions and comes out as a typed error with a message for the
 * user. For downloads, a capture job enters the base class, which checks it and turns its
 * selection into a direct request; a capturing subclass records that request for comparison. The
 * remaining tests cover two substitute extractors, one that fails with the missing-tools message
 * and one that writes a marker file or returns a given path.
 */
#include "core/extract/page_extractor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/extract/page_extractor_errors.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/model/engine_error.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Case = EngineError::Case;

// One input text with the error case and message it must produce.
struct MapRow {
    std::string text;
    Case kind;
    std::string message;  // "=" means the text itself
};

TEST(PageExtractorErrorsTest, MapsToolTextToItsCase) {
    const std::string outdated = "Extractor update needed. Check the Tavro installation guide.";
    const std::string login = "Open the post while signed in, then try again.";
    const std::string stories = "Instagram stories are not supported.";
    const std::string noExtractor =
        "This page has no extractor. Play the video so a file/playlist can be detected, or open the video\u2019s own URL.";
    // Several rows fix which rule wins when more than one could match. Text naming both login and
    // DRM is DRM, and an unsupported Instagram stories link gets its own sentence instead of the
    // general one. "YouTube said: This video is unavailable" stays an http error, while the same
    // text followed by "(player)" counts as an outdated extractor.
    const std::vector<MapRow> rows{
        {"ERROR: This video is DRM protected", Case::drm, "="},
        {"ERROR: login required; also DRM", Case::drm, "="},
        {"The post contains only images", Case::drm, "="},
        {"ERROR: this live event will begin in 3 hours", Case::live, "="},
        {"is_live filter rejected", Case::live, "="},
        {"ERROR: Login Required", Case::loginRequired, login},
        {"use --cookies, tiktok wants it", Case::loginRequired, login},
        {"cookie expired somewhere", Case::http, "="},
        {"ERROR: Unable to extract title", Case::extractorOutdated, outdated},
        {"nsig extraction failed", Case::extractorOutdated, outdated},
        {"YouTube said: This video is unavailable", Case::http, "="},
        {"YouTube said: This video is unavailable (player)", Case::extractorOutdated, outdated},
        {"ERROR: Unsupported URL: https://example.test/x", Case::unsupported, noExtractor},
        {"Unsupported URL: instagram.com/stories/x", Case::unsupported, stories},
        {"", Case::http, ""},
        {"HTTP Error 404: Not Found", Case::http, "="},
    };
    for (const auto& row : rows) {
        // Adds the row's text to a failure report, since every row fails at the same source lines.
        SCOPED_TRACE(row.text);
        const EngineError error = PageExtractorErrors::map(row.text);
        EXPECT_EQ(error.kind(), row.kind);
        // The row with empty text expects an empty message, which is compared as it stands because
        // it is not "=".
        EXPECT_EQ(error.message(), row.message == "=" ? row.text : row.message);
    }
}

TEST(PageExtractorErrorsTest, RedactedMappingKeepsTheClassButNotTheSecret) {
    const std::string text = "ERROR: HTTP Error 403 for https://cdn.example.test/v.mp4?token=SECRET123&x=1";
    const EngineError error = PageExtractorErrors::mapRedacted(text);
    EXPECT_EQ(error.kind(), Case::http);
    EXPECT_EQ(error.message().find("SECRET123"), std::string::npos) << error.message();
    // The status must survive redaction; without this check an empty message would pass the one
    // above.
    EXPECT_NE(error.message().find("403"), std::string::npos);
}

// Records what the default job download hands the direct one.
class CapturingExtractor final : public PageExtractor {
public:
    using PageExtractor::download;
    // One fixed format is enough to show later that the default probeMedia passes on what probe
    // returns.
    std::vector<Format> probe(const Url&, const Source&, std::stop_token) override {
        Format format;
        format.id = "x";
        format.kind = MediaKind::page;
        format.hasVideo = true;
        return {format};
    }
    // Declaring this overload hides the base's other download overloads, so the using-declaration
    // above is needed to call the job version on this class. That version ends up here.
    std::filesystem::path download(const PageDownloadRequest& request, const ProgressCallback&,
                                   std::stop_token) override {
        // An empty `last` therefore means that the job was refused before any direct download
        // began.
        last = request;
        // The path is only composed; no file is written.
        return request.outputDirectory / "out.mp4";
    }
    std::optional<PageDownloadRequest> last;
};

CaptureJob jobFor(std::string url) {
    CaptureJob job;
    job.kind = MediaKind::page;
    job.source.url = std::move(url);
    // The title and file name are filled in so that the tests can show the request's base name is
    // "page" regardless of them.
    job.pageTitle = "A title that is not used";
    job.suggestedFilename = "ignored.mp4";
    return job;
}

TEST(PageExtractorTest, DefaultJobDownloadUnpacksTheSelection) {
    struct Row {
        std::optional<Selection> selection;
        PageSelectionChoice expected;
    };
    // The mode decides which field of the selection counts. Mode height with 720 fills only the
    // first field of the choice, heightLimit with 480 only the second, and format with "137" only
    // the third, dropping the 720 beside it. Best and audioOnly pass nothing on here, and format
    // without an id equals no selection.
    const std::vector<Row> rows{
        {std::nullopt, {}},
        {Selection{Selection::Mode::best, 720, "f"}, {}},
        {Selection{Selection::Mode::audioOnly, 720, "f"}, {}},
        {Selection{Selection::Mode::height, 720, std::nullopt}, {720, std::nullopt, std::nullopt}},
        {Selection{Selection::Mode::heightLimit, 480, std::nullopt}, {std::nullopt, 480, std::nullopt}},
        {Selection{Selection::Mode::format, 720, "137"}, {std::nullopt, std::nullopt, "137"}},
        {Selection{Selection::Mode::format, std::nullopt, std::nullopt}, {}},
    };
    for (const auto& row : rows) {
        // A fresh extractor for each row keeps a request recorded for an earlier row from
        // satisfying the assertion.
        CapturingExtractor extractor;
        CaptureJob job = jobFor("https://example.test/watch");
        job.selection = row.selection;
        extractor.download(job, "/out", {}, 5000, {});
        ASSERT_TRUE(extractor.last);
        EXPECT_EQ(extractor.last->baseName, "page");
        EXPECT_EQ(extractor.last->limitBytesPerSecond, 5000);
        // The outer parentheses stop the preprocessor from splitting the braced list at its
        // commas.
        EXPECT_EQ((PageSelectionChoice{extractor.last->maxHeight, extractor.last->heightLimit, extractor.last->formatId}),
                  row.expected);
    }
}

TEST(PageExtractorTest, DefaultJobDownloadRefusesOutputChoicesThenBadLinks) {
    CapturingExtractor extractor;
    CaptureJob job = jobFor("https://example.test/watch");
    job.output = MediaOutput{};
    extractor.download(job, "/out", {}, std::nullopt, {});
    EXPECT_TRUE(extractor.last) << "a default output counts as none";

    // A single field that differs from the default output is enough for refusal.
    job.output->automaticSubtitles = true;
    try {
        extractor.download(job, "/out", {}, std::nullopt, {});
        // Reached only when no exception came, so a silent success fails the test.
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(), "This extractor does not support output choices.");
    }

    CaptureJob bad = jobFor("not a url");
    try {
        extractor.download(bad, "/out", {}, std::nullopt, {});
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), Case::badManifest);
        EXPECT_EQ(error.message(), "invalid source");
    }

    // The default probeMedia wraps the single format from probe and reports no subtitles.
    const auto probed = extractor.probeMedia(*Url::parse("https://example.test/"), {}, {});
    EXPECT_EQ(probed.formats.size(), 1u);
    EXPECT_TRUE(probed.subtitles.empty());
}

TEST(MissingPageExtractorTest, FailsWithTheMissingToolsSentenceAfterTheJobChecks) {
    MissingPageExtractor extractor;
    const std::string missing(PageExtractorErrors::missingHelpersMessage);
    // Turns the outcome of a call into text, so that each expectation is one comparison. A call
    // that returns normally gives "no error", which matches none of the expected messages;
    // exceptions other than EngineError pass through.
    auto messageOf = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const EngineError& error) {
            return error.message();
        }
        return "no error";
    };
    const Url page = *Url::parse("https://example.test/");
    EXPECT_EQ(messageOf([&] { extractor.probe(page, {}, {}); }), missing);
    EXPECT_EQ(messageOf([&] { extractor.probeMedia(page, {}, {}); }), missing);
    CaptureJob job = jobFor("https://example.test/");
    EXPECT_EQ(messageOf([&] { extractor.download(job, "/o", {}, std::nullopt, {}); }), missing);
    // The same job failed with the missing-tools message one line up. With an output choice added
    // it gets the refusal instead, so the job checks come before the report about tools.
    job.output = MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false};
    EXPECT_EQ(messageOf([&] { extractor.download(job, "/o", {}, std::nullopt, {}); }),
              "This extractor does not support output choices.");
    CaptureJob bad = jobFor("not a url");
    EXPECT_EQ(messageOf([&] { extractor.download(bad, "/o", {}, std::nullopt, {}); }), "invalid source");
}

TEST(RecordingPageExtractorTest, WritesAMarkerFileAndReportsTwice) {
    testkit::TempFolder folder;
    RecordingPageExtractor extractor;
    std::vector<ProgressUpdate> updates;
    // Neither level exists yet; the extractor has to create both before it writes.
    const auto out = folder.path() / "nested" / "deeper";
    const auto file = extractor.download(jobFor("https://example.test/v?a=1"), out,
                                         [&](const ProgressUpdate& u) { updates.push_back(u); }, std::nullopt, {});
    EXPECT_EQ(file, out / "page.mp4");
    std::ifstream in(file);
    std::stringstream contents;
    contents << in.rdbuf();
    EXPECT_EQ(contents.str(), "extracted:https://example.test/v?a=1");
    // The two reports differ only in the third value, which goes from 0 to 1 while the fourth
    // stays 1.
    EXPECT_EQ(updates, (std::vector<ProgressUpdate>{{0, 0, 0, 1}, {0, 0, 1, 1}}));

    const auto formats = extractor.probe(*Url::parse("https://e.test/"), {}, {});
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].id, "page");
    EXPECT_EQ(formats[0].height, 720);
}

TEST(RecordingPageExtractorTest, GivenOutputIsReturnedWithoutWriting) {
    testkit::TempFolder folder;
    RecordingPageExtractor extractor(folder.path() / "fixed.mp4");
    std::vector<ProgressUpdate> updates;
    const auto file = extractor.download(jobFor("https://example.test/"), folder.path() / "never",
                                         [&](const ProgressUpdate& u) { updates.push_back(u); }, std::nullopt, {});
    EXPECT_EQ(file, folder.path() / "fixed.mp4");
    // The requested output directory is not even created when a fixed path was given.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "never"));
    // Only the opening report is sent in this mode, without the closing one seen in the test
    // above.
    EXPECT_EQ(updates, (std::vector<ProgressUpdate>{{0, 0, 0, 1}}));
}

}  // namespace
}  // namespace tavro
