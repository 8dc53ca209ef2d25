#include "core/planning/pasted_download_batch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Batch = PastedDownloadBatch;
using Case = Batch::Row::State::Case;

std::vector<Case> states(const Batch& batch) {
    std::vector<Case> out;
    for (const auto& row : batch.rows()) out.push_back(row.state.kind);
    return out;
}

std::vector<std::size_t> ids(const std::vector<Batch::Row>& rows) {
    std::vector<std::size_t> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

std::string lines(std::size_t count, const std::string& separator = "\n") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "https://cdn.example/" + std::to_string(i) + ".mp4" + separator;
    return text;
}

Batch::ValidationError::Case refusal(const std::string& text) {
    try {
        Batch batch(text);
    } catch (const Batch::ValidationError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "accepted";
    return Batch::ValidationError::Case::empty;
}

TEST(PastedDownloadBatchTest, CountsOnlyNonemptyLines) {
    EXPECT_EQ(refusal(""), Batch::ValidationError::Case::empty);
    EXPECT_EQ(refusal(" \n\t\r\n\u2028  \u3000\n"), Batch::ValidationError::Case::empty);
    EXPECT_EQ(refusal(lines(101)), Batch::ValidationError::Case::tooManyLinks);
    // Blank lines never count; the same rows whatever newline separates them.
    const Batch accepted("\n\n   \n" + lines(100, "\n \n") + "\n\n\n");
    EXPECT_EQ(accepted.rows().size(), 100u);
    for (const char* separator : {"\r\n", "\r", "\u0085", "\u2028", "\u2029", "\v", "\f"}) {
        const Batch other(lines(3, separator));
        ASSERT_EQ(other.rows().size(), 3u) << separator;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(other.rows()[i].id, i);
            EXPECT_EQ(other.rows()[i].url, accepted.rows()[i].url);
        }
    }
    EXPECT_EQ(Batch::ValidationError(Batch::ValidationError::Case::tooManyLinks).code(), "tooManyLinks");
}

TEST(PastedDownloadBatchTest, TooManyLinksIsSettledWithoutReadingTheRest) {
    // A huge paste is refused on the line count; the links after the 101st
    // are never read (one of them is far beyond any link's length).
    std::string text = lines(101) + std::string(4 << 20, 'x') + "\n" + lines(1000);
    EXPECT_EQ(refusal(text), Batch::ValidationError::Case::tooManyLinks);
    // Invalid UTF-8 beside the multi-byte newlines still splits at them.
    const Batch broken("https://a.example/1.mp4\xE2\xC2\x85https://a.example/2.mp4\xFF\xE2\x80\xA9x");
    ASSERT_EQ(broken.rows().size(), 3u);
    EXPECT_EQ(broken.rows()[1].url, "https://a.example/2.mp4\xFF");
    // The stray byte is sent percent-encoded, as the link parser does.
    EXPECT_EQ(broken.rows()[1].state.kind, Case::ready);
}

TEST(PastedDownloadBatchTest, ClassifiesLines) {
    const Batch batch(
        "https://cdn.example/a.mp4\n"
        "not a link\n"
        "  https://cdn.example/a.mp4  \n"
        "https://cdn.example/A.mp4\n"
        "not a link\n"
        "https://user:pw@cdn.example/b.mp4\n"
        "https://cdn.example/a.mp4/\n"
        "https://cdn.example/list.m3u8\n"
        "https://youtube.com/watch?v=1\n"
        "https://cdn.example/setup.dmg\n");
    EXPECT_EQ(states(batch), (std::vector<Case>{Case::ready, Case::invalid, Case::duplicate, Case::ready,
                                                Case::invalid, Case::invalid, Case::ready, Case::ready, Case::ready,
                                                Case::ready}));
    const auto& rows = batch.rows();
    EXPECT_EQ(rows[2].url, "https://cdn.example/a.mp4");
    EXPECT_TRUE(rows[0].selected);
    EXPECT_FALSE(rows[2].selected || rows[1].selected);
    EXPECT_FALSE(rows[1].kind);
    EXPECT_EQ(rows[2].kind, MediaKind::progressive);
    EXPECT_EQ(rows[7].kind, MediaKind::hls);
    EXPECT_EQ(rows[8].kind, MediaKind::page);
    EXPECT_EQ(rows[9].kind, MediaKind::file);
    EXPECT_EQ(batch.selectedCount(), 6u);
    EXPECT_FALSE(batch.hasAttempted());
}

TEST(PastedDownloadBatchTest, ViewFiltersSearchesAndSorts) {
    Batch batch(
        "https://cdn.example/Clip10.mp4\n"
        "https://cdn.example/clip2.mp4\n"
        "garbage\n"
        "https://cdn.example/live.m3u8\n"
        "https://cdn.example/x.mpd\n"
        "https://youtube.com/watch?v=9\n"
        "https://CDN.example/clip2.mp4\n"
        "https://cdn.example/doc.pdf\n");
    EXPECT_EQ(batch.visibleRows().size(), 8u);

    const struct {
        Batch::Filter filter;
        std::vector<std::size_t> ids;
    } filters[] = {
        {Batch::Filter::media, {0, 1, 6}},
        {Batch::Filter::streams, {3, 4}},
        {Batch::Filter::pages, {5}},
        {Batch::Filter::files, {7}},
        {Batch::Filter::all, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& f : filters) {
        batch.setView(std::nullopt, f.filter, std::nullopt);
        EXPECT_EQ(ids(batch.visibleRows()), f.ids) << rawValue(f.filter);
    }

    // Spaces around the query are ignored; a query of spaces filters nothing.
    batch.setView("  CLIP ", Batch::Filter::all, std::nullopt);
    EXPECT_EQ(ids(batch.visibleRows()), (std::vector<std::size_t>{0, 1, 6}));
    batch.setView("   ", std::nullopt, std::nullopt);
    EXPECT_EQ(batch.visibleRows().size(), 8u);

    // Digit runs by value and letter case ignored; equal links keep paste
    // order in both directions.
    batch.setView("clip", Batch::Filter::media, Batch::Sort::linkAscending);
    EXPECT_EQ(ids(batch.visibleRows()), (std::vector<std::size_t>{1, 6, 0}));
    batch.setView(std::nullopt, std::nullopt, Batch::Sort::linkDescending);
    EXPECT_EQ(ids(batch.visibleRows()), (std::vector<std::size_t>{0, 1, 6}));

    EXPECT_EQ(fromRawValue<Batch::Sort>("linkDescending"), Batch::Sort::linkDescending);
    EXPECT_FALSE(fromRawValue<Batch::Sort>("LinkDescending"));
    EXPECT_EQ(fromRawValue<Batch::Filter>("streams"), Batch::Filter::streams);
    EXPECT_FALSE(fromRawValue<Batch::Filter>("Streams"));
}

TEST(PastedDownloadBatchTest, SelectionFollowsTheView) {
    Batch batch("https://cdn.example/a.mp4\nhttps://cdn.example/b.pdf\nhttps://cdn.example/c.mp4\nbad\n");
    EXPECT_EQ(batch.selectedCount(), 3u);

    // The same view keeps the selection; a new one clears all of it.
    batch.setView(std::string(), Batch::Filter::all, Batch::Sort::pasteOrder);
    EXPECT_EQ(batch.selectedCount(), 3u);
    batch.setView(std::nullopt, Batch::Filter::media, std::nullopt);
    EXPECT_EQ(batch.selectedCount(), 0u);

    // Selecting reaches visible rows only; deselecting reaches hidden ones.
    batch.setAllSelected(true);
    EXPECT_EQ(batch.selectedCount(), 2u);
    EXPECT_FALSE(batch.rows()[1].selected);
    batch.setSelected(true, 1);
    EXPECT_FALSE(batch.rows()[1].selected);
    batch.setSelected(true, 3);  // invalid rows never select
    batch.setSelected(true, 99);
    EXPECT_EQ(batch.selectedCount(), 2u);

    batch.setView(std::nullopt, Batch::Filter::all, std::nullopt);
    batch.setAllSelected(true, std::vector<std::size_t>{1, 3});
    EXPECT_EQ(batch.selectedCount(), 1u);
}

TEST(PastedDownloadBatchTest, ClipboardLinksAreRedactedVisibleAndUnique) {
    Batch batch(
        "https://cdn.example/a.mp4?token=one\n"
        "https://cdn.example/a.mp4?token=two\n"
        "https://cdn.example/b.mp4?x=1\n"
        "https://cdn.example/c.pdf\n");
    batch.setView("mp4", std::nullopt, Batch::Sort::linkDescending);
    batch.setAllSelected(true);
    EXPECT_EQ(batch.selectedRedactedLinks(),
              (std::vector<std::string>{"https://cdn.example/a.mp4", "https://cdn.example/b.mp4?x=1"}));
}

TEST(PastedDownloadBatchTest, HandsOutOneRowAtATime) {
    Batch batch("https://cdn.example/a.mp4\nhttps://cdn.example/b.mp4\nhttps://cdn.example/c.mp4\n");
    batch.setSelected(false, 0);

    const auto first = batch.beginNextSelected();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(first->state.kind, Case::submitting);
    EXPECT_FALSE(first->selected);
    EXPECT_TRUE(batch.hasAttempted());

    // Nothing else moves while a row is in flight.
    const Batch inFlight = batch;
    EXPECT_FALSE(batch.beginNextSelected());
    EXPECT_TRUE(batch.selectedRedactedLinks().empty());
    batch.setSelected(true, 0);
    batch.setAllSelected(false);
    batch.setView("x", std::nullopt, std::nullopt);
    batch.complete(2, std::nullopt);
    batch.retryAfterCapacity(1);
    EXPECT_EQ(batch, inFlight);

    batch.complete(1, std::string("The download queue is full."));
    EXPECT_EQ(batch.rows()[1].state, Batch::Row::State::rejected("The download queue is full."));
    batch.complete(1, std::nullopt);  // a late answer changes nothing
    EXPECT_EQ(batch.rows()[1].state.kind, Case::rejected);

    // The view stays fixed once a row was attempted.
    batch.setView("zzz", std::nullopt, std::nullopt);
    EXPECT_EQ(batch.query(), "");

    const auto second = batch.beginNextSelected();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, 2u);
    batch.complete(2, std::nullopt);
    EXPECT_EQ(batch.queuedCount(), 1u);
    batch.retryAfterCapacity(2);  // queued is final
    EXPECT_EQ(batch.rows()[2].state.kind, Case::queued);

    batch.retryAfterCapacity(1);
    EXPECT_TRUE(batch.rows()[1].selected);
    EXPECT_EQ(batch.rows()[1].state.kind, Case::ready);
    EXPECT_EQ(batch.beginNextSelected()->id, 1u);
    EXPECT_FALSE(batch.beginNextSelected());
}

TEST(PastedDownloadBatchTest, ARetriedOnlyAttemptUnfixesTheView) {
    Batch batch("https://cdn.example/a.mp4\nhttps://cdn.example/b.pdf\n");
    batch.beginNextSelected();
    batch.complete(0, std::string("full"));
    batch.setView("b", std::nullopt, std::nullopt);
    EXPECT_EQ(batch.query(), "");
    batch.retryAfterCapacity(0);
    EXPECT_TRUE(batch.rows()[0].selected);
    EXPECT_FALSE(batch.hasAttempted());
    batch.setView("b", std::nullopt, std::nullopt);
    EXPECT_EQ(batch.query(), "b");
    EXPECT_EQ(batch.selectedCount(), 0u);
}

}  // namespace
}  // namespace tavro
