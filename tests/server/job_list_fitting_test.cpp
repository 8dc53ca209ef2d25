/*
 * Checks how a stored job list is cut down to a reply a client may see and that fits a byte
 * budget. Rows are first chosen by count, then changed to the client's form and, where space runs
 * short, dropped or reduced. Tests measure the encoded reply and not the rows alone, since
 * identifiers and receipts use up the budget too. The last test holds the fitter, which keeps
 * state between calls, to the results of the stateless functions.
 */
#include "core/server/job_list_fitting.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/protocol/message_codec.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;
using State = JobSummary::State;
using Json = nlohmann::json;

// With 0 the sample's own message is left alone; other sizes make a row of predictable weight.
JobSummary row(const std::string& id, State state, std::size_t messageBytes = 0) {
    JobSummary r = sampleQueueRow(id, state);
    if (messageBytes) r.message = std::string(messageBytes, 'm');
    return r;
}

std::vector<std::string> ids(const std::vector<JobSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.jobId);
    return out;
}

// Encodes the rows the way a reply is sent, so the size includes the envelope around them.
std::size_t replyBytes(const std::vector<JobSummary>& rows, const JobListReply& reply) {
    return MessageCodec::encodeCorrelatedOutbound(JobListFitting::replyFor(reply, rows), reply.requestId,
                                                  reply.protocolVersion)
        .size();
}

TEST(JobListFittingTest, OnlyTheFirstUnfinishedAndTheLastFinishedRowsTravelInQueueOrder) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < 40; ++i) rows.push_back(row("u" + std::to_string(i), State::queued));
    for (int i = 0; i < 600; ++i) rows.push_back(row("f" + std::to_string(i), State::done));
    // Interleave one finished row early, which falls outside the last 512.
    rows.insert(rows.begin() + 3, row("early", State::error));
    // The two counts apply separately: 32 unfinished plus 512 finished rows make 544. Of the 601
    // finished ones "early" and f0 to f87 fall away, which leaves f88 to f599.
    const auto fitted = JobListFitting::boundedJobs(rows, {}, JobListLimits{32, 512, 1'047'552});

    std::vector<std::string> expected;
    for (int i = 0; i < 32; ++i) expected.push_back("u" + std::to_string(i));
    for (int i = 88; i < 600; ++i) expected.push_back("f" + std::to_string(i));
    EXPECT_EQ(ids(fitted), expected);
}

TEST(JobListFittingTest, WhenTheBudgetRunsShortTheFinishedRowsNearestTheEndStay) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(row("u" + std::to_string(i), State::running, 500));
    // The finished messages alone come to 300,000 bytes against a budget of 100,000, so rows must
    // go although the counts would allow 512.
    for (int i = 0; i < 600; ++i) rows.push_back(row("f" + std::to_string(i), State::done, 500));
    const JobListReply reply{"r-1", 2, false, false, std::nullopt};
    const auto fitted = JobListFitting::boundedJobs(rows, reply, JobListLimits{32, 512, 100'000});

    const auto listed = ids(fitted);
    ASSERT_GT(listed.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 4),
              (std::vector<std::string>{"u0", "u1", "u2", "u3"}));
    EXPECT_EQ(listed.back(), "f599");
    // A contiguous run of the latest finished rows.
    const int first = std::stoi(listed[4].substr(1));
    // The first finished row kept sets the start; each later one must be its direct successor, so
    // no gap is allowed in the middle.
    for (std::size_t i = 4; i < listed.size(); ++i) EXPECT_EQ(listed[i], "f" + std::to_string(first + int(i) - 4));
    EXPECT_LE(replyBytes(fitted, reply), 100'000u);
    // Nearly full: another row of this size would not have fitted.
    EXPECT_GT(replyBytes(fitted, reply), 100'000u - 1'500u);
}

TEST(JobListFittingTest, AReceiptStaysWhenRowsAreDropped) {
    std::vector<JobSummary> rows;
    // 800,000 bytes of messages against a budget of 20,000 force rows out. The receipt is counted
    // within the budget and must survive even if its own row does not.
    for (int i = 0; i < 200; ++i) rows.push_back(row("f" + std::to_string(i), State::done, 4000));
    const DownloadReceipt receipt{"f199", "f199", DownloadReceipt::Disposition::retried, State::queued};
    const JobListReply reply{"r-2", 2, false, false, receipt};
    const auto fitted = JobListFitting::boundedJobs(rows, reply, JobListLimits{32, 512, 20'000});
    EXPECT_LT(fitted.size(), 200u);
    const Json encoded =
        Json::parse(MessageCodec::encodeCorrelatedOutbound(JobListFitting::replyFor(reply, fitted), "r-2", 2));
    EXPECT_EQ(encoded.at("downloadReceipt").at("jobId"), "f199");
    EXPECT_LE(encoded.dump().size(), 20'000u);
}

TEST(JobListFittingTest, AnUnfinishedRowTooLargeForTheBudgetTravelsInItsMinimalForm) {
    JobSummary big = row("big", State::queued);
    big.capture->pageTitle = std::string(4000, 't');
    big.capture->source.url = "https://cdn.example/" + std::string(7000, 'p');
    big.message = std::string(3000, 'x');
    // Its texts come to about 14,000 bytes, over three times the budget. An unfinished row is not
    // dropped for that: it loses its capture, and the message is cut from 3,000 to 1,024 bytes.
    const auto fitted = JobListFitting::boundedJobs({big}, {}, JobListLimits{32, 512, 4'096});
    ASSERT_EQ(fitted.size(), 1u);
    EXPECT_FALSE(fitted[0].capture);
    EXPECT_EQ(fitted[0].message->size(), 1024u);
}

TEST(JobListFittingTest, TheClientFormHidesWhatAClientMustNotSee) {
    JobSummary stored = row("s1", State::scheduled);
    stored.scheduledStartAt = 1'900'000'000;
    stored.scheduleId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    stored.message = "Starts tonight.";
    stored.admittedFolder = "/media";
    stored.hadScheduledStart = true;
    stored.queueId = "Q";
    stored.desktopRevision = "R";
    stored.capture->source.userAgent = "Agent/1";
    stored.capture->source.cookie = "sid=secret";
    stored.capture->source.extraHeaders = {{"X-Trace", "t"}};
    stored.capture->queueId = "Q";

    // With both flags off, a scheduled row shows as waiting and loses its schedule fields; the
    // note goes in front of the stored message.
    const JobSummary old = JobListFitting::clientSummary(stored, false, false);
    EXPECT_EQ(old.state, State::waiting);
    EXPECT_FALSE(old.scheduledStartAt);
    EXPECT_FALSE(old.scheduleId);
    EXPECT_EQ(old.message, "A start time is saved. Update Tavro to manage this download. Starts tonight.");
    EXPECT_FALSE(old.admittedFolder);
    EXPECT_FALSE(old.hadScheduledStart);
    EXPECT_FALSE(old.queueId);
    EXPECT_FALSE(old.desktopRevision);
    EXPECT_FALSE(old.capture->queueId);
    EXPECT_EQ(old.capture->source.userAgent, "");
    EXPECT_EQ(old.capture->source.cookie, "");
    EXPECT_TRUE(old.capture->source.extraHeaders.empty());

    stored.message.reset();
    // With both flags on, the schedule and queue fields stay, but the admitted folder and the
    // cookie are still removed, so those do not depend on the flags.
    const JobSummary current = JobListFitting::clientSummary(stored, true, true);
    EXPECT_EQ(current.state, State::scheduled);
    EXPECT_EQ(current.scheduleId, stored.scheduleId);
    EXPECT_EQ(current.queueId, "Q");
    EXPECT_FALSE(current.admittedFolder);
    EXPECT_EQ(current.capture->source.cookie, "");
    EXPECT_EQ(JobListFitting::clientSummary(row("s2", State::scheduled), false, false).message,
              "A start time is saved. Update Tavro to manage this download.");
}

TEST(JobListFittingTest, TextsAreCutOnCharacterBoundaries) {
    struct Case {
        std::string text;
        std::size_t bound;
        std::string expected;
    };
    // Five code points joined into one visible character, of 4, 3, 4, 3 and 4 bytes. After the "x"
    // it ends at byte 19, so a bound of 18 must drop it whole.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
    const Case cases[] = {
        {std::string(4096, 'a'), 4096, std::string(4096, 'a')},
        {std::string(10'000, 'a'), 4096, std::string(4096, 'a')},
        {"ab\xC3\xA9", 3, "ab"},            // é would be cut in half
        {"e\xCC\x81" "x", 2, ""},          // e + combining acute is one character
        {"x" + family + "y", 18, "x"},     // a family emoji is one character of 18 bytes
        {"x" + family + "y", 19, "x" + family},
    };
    for (const auto& c : cases) EXPECT_EQ(JobListFitting::clipped(c.text, c.bound), c.expected) << c.text.size();

    JobSummary titled = row("t1", State::done);
    // 4,097 bytes against a title bound of 4,096: the last character would be split, so the cut
    // falls before it at 4,095.
    titled.title = std::string(4095, 'a') + "\xC3\xA9";
    EXPECT_EQ(JobListFitting::clientSummary(titled, true, true).title, std::string(4095, 'a'));
}

TEST(JobListFittingTest, TheFitterAnswersAsAFreshFittingWhateverItRemembers) {
    std::vector<JobSummary> rows;
    // 30 messages of 300 bytes exceed the 8,000 byte budget, so the comparison covers lists that
    // had to be shortened.
    for (int i = 0; i < 30; ++i) rows.push_back(row("r" + std::to_string(i), i < 5 ? State::queued : State::done, 300));
    const JobListLimits limits{32, 512, 8'000};
    JobListFitter fitter(limits);
    const auto shared = std::make_shared<const std::vector<JobSummary>>(rows);
    std::vector<JobSummary> changed = rows;
    // Changes an unfinished row, which still travels on a tight budget, so a stale remembered row
    // would show up in the reply.
    changed[2].title = "Renamed";

    struct Step {
        const char* name;
        std::optional<std::string> requestId;
        bool useShared;
        const std::vector<JobSummary>* input;
    };
    const std::vector<JobSummary> none;
    // The order matters, as one fitter runs through all steps and carries its memory along.
    // Switching between the shared and plain forms, changing a row, emptying the list and using a
    // longer identifier each test whether something remembered is wrongly reused.
    const Step steps[] = {
        {"first", "a", false, &rows},      {"again, another request", "b", false, &rows},
        {"shared", "c", true, &rows},       {"shared again", "d", true, &rows},
        {"plain after shared", "e", false, &rows}, {"a changed row", "f", false, &changed},
        {"nothing at all", "g", false, &none},     {"back to the shared list", "hh", true, &rows},
    };
    for (const auto& step : steps) {
        const JobListReply reply{step.requestId, 2, false, false, std::nullopt};
        // The shared list holds the same rows as the plain input, so one fresh fitting serves as
        // the expected result for either overload.
        const FittedJobList expected = JobListFitting::fit(*step.input, reply, limits);
        const FittedJobList got = step.useShared ? fitter.fit(shared, reply) : fitter.fit(*step.input, reply);
        EXPECT_EQ(ids(got.rows), ids(expected.rows)) << step.name;
        EXPECT_EQ(got.rows, expected.rows) << step.name;
        EXPECT_EQ(got.encoded, expected.encoded) << step.name;
        EXPECT_LE(got.encoded.size(), 8'000u) << step.name;
    }
}

}  // namespace
}  // namespace tavro
