// A drop's texts become one link, a batch, or nothing: the limits of items,
// bytes and lines, the all-or-nothing rule for unusable lines, and the
// trimmed absolute form of a single link.

#include "app/window/dropped_link_review.h"

#include "core/model/capture_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Case = PastedDownloadBatch::Row::State::Case;

std::optional<std::string> singleOf(const std::optional<DroppedLinkReview>& review) {
    if (!review) return std::nullopt;
    const auto* single = std::get_if<DroppedLinkReview::Single>(&review->value);
    return single ? std::optional<std::string>(single->url) : std::nullopt;
}

const PastedDownloadBatch* batchOf(const std::optional<DroppedLinkReview>& review) {
    if (!review) return nullptr;
    const auto* batch = std::get_if<DroppedLinkReview::Batch>(&review->value);
    return batch ? &batch->batch : nullptr;
}

// A usable link of exactly `bytes` bytes, told apart by `n`.
std::string linkOfSize(std::size_t bytes, std::size_t n) {
    std::string link = "https://media.example/" + std::to_string(n) + "/";
    link.append(bytes - link.size(), 'a');
    return link;
}

TEST(DroppedLinkReviewTest, OneUsableLinkIsASingleReviewInItsTrimmedAbsoluteForm) {
    struct Row {
        std::vector<std::string> texts;
        std::string expected;
    };
    const std::vector<Row> rows{
        {{"  https://media.example/a.mp4 \n"}, "https://media.example/a.mp4"},
        {{"HTTPS://Media.Example/a.zip"}, "HTTPS://Media.Example/a.zip"},
        // Empty and white-space items contribute no line.
        {{"", "   \t", "http://media.example/page"}, "http://media.example/page"},
        {{"\n\nhttps://media.example/x.m3u8\n\n"}, "https://media.example/x.m3u8"},
    };
    for (const auto& row : rows) {
        const auto review = DroppedLinkReview::validated(row.texts);
        ASSERT_TRUE(review.has_value()) << row.texts.back();
        const auto single = singleOf(review);
        ASSERT_TRUE(single) << row.texts.back();
        // Whatever the parse keeps as the job's source.
        EXPECT_EQ(*single, CaptureJob::fromPastedURL(row.expected)->source.url);
    }
}

TEST(DroppedLinkReviewTest, SeveralLinksAreABatchWithDuplicatesKept) {
    const std::string link = "https://media.example/a.mp4";
    const auto twice = DroppedLinkReview::validated(std::vector<std::string>{link, link});
    const auto* batch = batchOf(twice);
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->rows().size(), 2u);
    EXPECT_TRUE(batch->rows()[0].state.is(Case::ready));
    EXPECT_TRUE(batch->rows()[1].state.is(Case::duplicate));

    const auto threeLines = DroppedLinkReview::validated(std::vector<std::string>{
        "https://media.example/1.mp4\nhttps://media.example/2.zip\r\nhttps://media.example/3"});
    batch = batchOf(threeLines);
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->rows().size(), 3u);
    EXPECT_EQ(batch->rows()[2].url, "https://media.example/3");
}

TEST(DroppedLinkReviewTest, ItemAndLineLimits) {
    std::vector<std::string> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back("https://media.example/" + std::to_string(i));
    const auto review = DroppedLinkReview::validated(hundred);
    const auto* batch = batchOf(review);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->rows().size(), 100u);

    auto hundredAndOne = hundred;
    hundredAndOne.push_back("https://media.example/last");
    EXPECT_EQ(DroppedLinkReview::validated(hundredAndOne), std::nullopt);

    // 101 lines in one text, or spread so that the items are few.
    std::string lines;
    for (int i = 0; i < 101; ++i) lines += "https://media.example/" + std::to_string(i) + "\n";
    EXPECT_EQ(DroppedLinkReview::validated(std::vector<std::string>{lines}), std::nullopt);
    EXPECT_EQ(DroppedLinkReview::validated(std::vector<std::string>{lines.substr(0, lines.size() / 2),
                                                                     lines.substr(lines.size() / 2)}),
              std::nullopt);
}

TEST(DroppedLinkReviewTest, TheByteBudgetHoldsExactlyAndOneByteMoreIsRefused) {
    // 100 links of 8000 bytes, each padded with spaces to 8193 bytes: the
    // texts take 819,300 bytes, the links are all usable.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 100; ++i) texts.push_back(linkOfSize(8000, i) + std::string(193, ' '));
    std::size_t total = 0;
    for (const auto& text : texts) total += text.size();
    ASSERT_EQ(total, DroppedLinkLimits::maxBytes);
    const auto review = DroppedLinkReview::validated(texts);
    const auto* batch = batchOf(review);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->rows().size(), 100u);

    texts.back().push_back(' ');
    EXPECT_EQ(DroppedLinkReview::validated(texts), std::nullopt);
    // One text alone above the budget, whatever it holds.
    EXPECT_EQ(DroppedLinkReview::validated(std::vector<std::string>{
                  "https://media.example/a.mp4" + std::string(DroppedLinkLimits::maxBytes, ' ')}),
              std::nullopt);
}

TEST(DroppedLinkReviewTest, AnyUnusableLineRefusesTheWholeDrop) {
    const std::vector<std::vector<std::string>> refused{
        {},
        {""},
        {"  \n \r\n"},
        {"file:///home/user/clip.mp4"},
        {"https://media.example/a.mp4#t=10"},
        {"https://user:secret@media.example/a.mp4"},
        {"ftp://media.example/a.mp4"},
        {"https://media.example/a.mp4", "https://media.example/b.mp4", "not a link"},
        {"https://media.example/a.mp4\nhttps://media.example/b.mp4 https://media.example/c.mp4"},
        {linkOfSize(8193, 1)},
    };
    for (const auto& texts : refused) {
        EXPECT_EQ(DroppedLinkReview::validated(texts), std::nullopt) << (texts.empty() ? "(none)" : texts.back());
    }
}

}  // namespace
}  // namespace tavro
