/*
 * Compares two snapshots of the download rows, an earlier and a current one, and checks the single
 * status sentence that comes out, or that none does. Two small builders make the rows, and one
 * table pairs each before and now with the expected sentence, so a new rule is covered by a new
 * entry. The function under test gets nothing but the two lists, so no model, queue or event loop
 * is needed.
 */
#include "app/model/transfer_news.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// The title is derived from the id: "a" becomes "Clip a", which is the name the expected sentences
// quote.
JobSummary newsRow(const std::string& id, JobSummary::State state, std::optional<std::string> message = {}) {
    JobSummary row = JobSummary::make(id, "Clip " + id, state);
    row.message = std::move(message);
    return row;
}

// Passes the title through unchanged, so an empty or blank one reaches the code under test. The
// path comes before the message, so a failed row without a file needs {} in the path's place.
JobSummary untitled(const std::string& id, JobSummary::State state, const std::string& title = "",
                    std::optional<std::string> path = {}, std::optional<std::string> message = {}) {
    JobSummary row = JobSummary::make(id, title, state);
    row.path = std::move(path);
    row.message = std::move(message);
    return row;
}

TEST(TransferNewsTest, TheStatusLineSaysWhatHappenedLastToDownloadsThatWereUnderWay) {
    using State = JobSummary::State;
    // Already ends in a full stop, so the expected sentences append it as it is; "The request
    // timed out" has none and is expected to gain one.
    const std::string notFound = "The server has no file at this address (HTTP 404).";
    struct Case {
        const char* name;
        std::vector<JobSummary> before;
        std::vector<JobSummary> now;
        // std::nullopt means there is nothing to say, which differs from an empty sentence.
        std::optional<std::string> news;
    };
    // A cancelled row is in the error state too; it differs from a failure just by its message,
    // "cancelled". When one row finishes and another fails, the failure's sentence stands alone
    // and the finished one is not mentioned.
    const Case cases[] = {
        {"one failed", {newsRow("a", State::running)}, {newsRow("a", State::error, notFound)},
         "\u201CClip a\u201D failed: " + notFound},
        {"a queued one failed without a full stop", {newsRow("a", State::queued)},
         {newsRow("a", State::error, "The request timed out")}, "\u201CClip a\u201D failed: The request timed out."},
        {"one finished", {newsRow("a", State::running)}, {newsRow("a", State::done)}, "\u201CClip a\u201D is downloaded."},
        {"failures come first", {newsRow("a", State::running), newsRow("b", State::running)},
         {newsRow("a", State::done), newsRow("b", State::error, notFound)}, "\u201CClip b\u201D failed: " + notFound},
        {"several failed", {newsRow("a", State::running), newsRow("b", State::queued)},
         {newsRow("a", State::error, notFound), newsRow("b", State::error, notFound)},
         "2 downloads failed. The Library lists them with the reason."},
        {"several finished", {newsRow("a", State::running), newsRow("b", State::running)},
         {newsRow("a", State::done), newsRow("b", State::done)}, "2 downloads finished."},
        {"still running", {newsRow("a", State::running)}, {newsRow("a", State::running)}, std::nullopt},
        {"cancelled by the user", {newsRow("a", State::running)}, {newsRow("a", State::error, "cancelled")},
         std::nullopt},
        // A row the window never saw under way (the library at start-up, a
        // held row) is no news.
        {"already failed", {}, {newsRow("a", State::error, notFound)}, std::nullopt},
        {"paused then failed", {newsRow("a", State::paused)}, {newsRow("a", State::error, notFound)}, std::nullopt},
        // A job without a title (a browser's capture of a page that had
        // none) is called by its file's name, or not named at all: never
        // by empty quotes.
        {"finished without a title", {untitled("a", State::running)},
         {untitled("a", State::done, {}, "/home/me/Downloads/f009-1a2b3c4d.bin")},
         "\u201Cf009-1a2b3c4d.bin\u201D is downloaded."},
        {"finished with a blank title and no file", {untitled("a", State::running, " \t")},
         {untitled("a", State::done, " \t")}, "A download finished."},
        {"failed without a title", {untitled("a", State::queued)}, {untitled("a", State::error, "", {}, notFound)},
         "A download failed: " + notFound},
    };
    for (const Case& c : cases) EXPECT_EQ(settledTransferNews(c.before, c.now), c.news) << c.name;
}

}  // namespace
}  // namespace tavro
