// What the library's rows and cards decide without widgets: the grid's
// columns and card widths, the card's thumbnail size, the file-check badge
// of each confidence, the category line, and which tool buttons a job's
// state offers.

#include "app/window/library_presentation.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

// Pins the grid arithmetic: 16 pixels come off the offered width first, then 10 for each gap
// between neighbouring columns, and the rest is split evenly in whole pixels.
TEST(LibraryPresentationTest, TheGridDividesTheOfferedWidthIntoColumnsOfAtLeastTheMinimumCardWidth) {
    struct Case {
        int width;
        LibraryThumbnailSize size;
        int columns;
        int cardWidth;
    };
    // At 1000 the small size gets six columns: five gaps take 50, which leaves 934, and 934 / 6
    // gives 155, above the minimum of 150. A seventh column would need 7 * 150 + 60 = 1110. At 300
    // a second large card would need 2 * 226 + 10 = 462, so one card takes all 284. The widths 3
    // and 0 must give a card width of 0, not a negative one.
    const std::vector<Case> cases{
        {300, LibraryThumbnailSize::large, 1, 284},
        {1000, LibraryThumbnailSize::small, 6, (1000 - 16 - 50) / 6},
        {1000, LibraryThumbnailSize::medium, 5, (1000 - 16 - 40) / 5},
        {1000, LibraryThumbnailSize::large, 4, (1000 - 16 - 30) / 4},
        // Exactly one minimum width plus the slack fits one column...
        {156, LibraryThumbnailSize::small, 1, 140},
        // ...and anything narrower still gets one, never zero.
        {40, LibraryThumbnailSize::large, 1, 24},
        {0, LibraryThumbnailSize::medium, 1, 0},
        {3, LibraryThumbnailSize::medium, 1, 0},
    };
    for (const Case& c : cases) {
        const auto geometry = LibraryGridGeometry::of(c.width, c.size);
        EXPECT_EQ(geometry.columns, c.columns) << c.width << " " << rawValue(c.size);
        EXPECT_EQ(geometry.cardWidth, c.cardWidth) << c.width << " " << rawValue(c.size);
    }
}

// The thumbnail is 16 pixels narrower than its card, so a card of 284 leaves 268. A card of 10
// would come out at -6, which has to be cut off at 0. The height depends on the size alone.
TEST(LibraryPresentationTest, TheCardThumbnailSpansTheInnerWidthAndIsAsHighAsTheSizeSays) {
    EXPECT_EQ(cardThumbnailWidth(284), 268);
    EXPECT_EQ(cardThumbnailWidth(16), 0);
    EXPECT_EQ(cardThumbnailWidth(10), 0);
    EXPECT_EQ(cardThumbnailHeight(LibraryThumbnailSize::small), 70);
    EXPECT_EQ(cardThumbnailHeight(LibraryThumbnailSize::medium), 92);
    EXPECT_EQ(cardThumbnailHeight(LibraryThumbnailSize::large), 116);
    EXPECT_EQ(minimumCardWidth(LibraryThumbnailSize::small), 150);
    EXPECT_EQ(minimumCardWidth(LibraryThumbnailSize::medium), 180);
    EXPECT_EQ(minimumCardWidth(LibraryThumbnailSize::large), 226);
}

TEST(LibraryPresentationTest, EachConfidenceHasItsBadge) {
    struct Case {
        FileConfidence confidence;
        const char* image;
        const char* word;
        FileCheckBadge::Tint tint;
    };
    // Only a failed check gets the warning tint and only a passed one the accent. The other three
    // stay secondary, so a file that was never checked does not look like a broken one.
    const std::vector<Case> cases{
        {FileConfidence::checking, "clock.arrow.circlepath", "Checking", FileCheckBadge::Tint::secondary},
        {FileConfidence::verified, "checkmark.seal.fill", "Verified", FileCheckBadge::Tint::accent},
        {FileConfidence::saved, "doc", "Saved file", FileCheckBadge::Tint::secondary},
        {FileConfidence::unverified, "questionmark.circle", "Unverified", FileCheckBadge::Tint::secondary},
        {FileConfidence::invalid, "exclamationmark.triangle.fill", "Needs attention", FileCheckBadge::Tint::warning},
    };
    for (const Case& c : cases) {
        const FileCheckBadge badge = fileCheckBadge(c.confidence);
        EXPECT_EQ(badge.systemImage.toStdString(), c.image);
        EXPECT_EQ(badge.word.toStdString(), c.word);
        EXPECT_EQ(badge.tint, c.tint) << c.word;
        EXPECT_FALSE(badge.help.isEmpty());
    }
    EXPECT_EQ(fileCheckBadge(FileConfidence::verified).help.toStdString(),
              "The media tool reported a finite positive duration.");
}

// A job stores only a category id, so the name is looked up in the workspace. No id and an id
// whose category is gone both give no line, rather than an empty name or the raw id.
TEST(LibraryPresentationTest, TheCategoryLineNamesTheFirstMatchingCategoryOnly) {
    DownloadWorkspace workspace = DownloadWorkspace::empty();
    workspace.categories = {{"c1", "Music", std::nullopt, std::nullopt}, {"c2", "Talks", std::nullopt, std::nullopt}};
    JobSummary job = JobSummary::make("a", "A", State::done);
    EXPECT_EQ(libraryCategoryName(workspace, job), std::nullopt);
    job.categoryId = "c2";
    EXPECT_EQ(libraryCategoryName(workspace, job), QStringLiteral("Talks"));
    job.categoryId = "gone";
    EXPECT_EQ(libraryCategoryName(workspace, job), std::nullopt);
}

TEST(LibraryPresentationTest, AJobsStateDecidesItsToolButtons) {
    struct Case {
        const char* name;
        State state;
        std::optional<std::string> path;
        std::optional<bool> verified;
        std::optional<std::string> message;
        bool retry;
        bool subtitleRetry;
        bool play;
        bool reveal;
    };
    // Missing subtitles leave the video playable, so that row offers a retry and Play together. A
    // failed check takes Play away but keeps Reveal. Reveal needs a path and not a good state: the
    // partial file of a failed job can be revealed, while a finished job without a path offers
    // nothing.
    const std::vector<Case> cases{
        {"verified done", State::done, "/m/a.mp4", true, std::nullopt, false, false, true, true},
        {"unchecked done", State::done, "/m/a.mp4", std::nullopt, std::nullopt, false, false, true, true},
        {"failed check", State::done, "/m/a.mp4", false, "Duration unknown", true, false, false, true},
        {"subtitles missing", State::done, "/m/a.mp4", std::nullopt, "Subtitles unavailable: none", true, true, true,
         true},
        {"error with partial file", State::error, "/m/a.part", std::nullopt, "Failed", true, false, false, true},
        {"done without a file", State::done, std::nullopt, std::nullopt, std::nullopt, false, false, false, false},
    };
    for (const Case& c : cases) {
        JobSummary job = JobSummary::make("a", "A", c.state);
        job.path = c.path;
        job.verified = c.verified;
        job.message = c.message;
        const LibraryJobButtons buttons = LibraryJobButtons::of(job);
        EXPECT_EQ(buttons.retry, c.retry) << c.name;
        EXPECT_EQ(buttons.subtitleRetry, c.subtitleRetry) << c.name;
        EXPECT_EQ(buttons.play, c.play) << c.name;
        EXPECT_EQ(buttons.reveal, c.reveal) << c.name;
        // The label is checked on rows without a retry as well: it reads Redownload unless
        // subtitles are what is missing.
        EXPECT_EQ(buttons.retryLabel().toStdString(), c.subtitleRetry ? "Retry subtitles" : "Redownload") << c.name;
    }
}

}  // namespace
}  // namespace tavro
