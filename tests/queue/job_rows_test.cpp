// Desktop revisions follow a row's placement and identity, not its
// progress; every way of changing the rows keeps that rule.

#include "core/queue/job_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/util/crypto.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

JobSummary sampleRow(const std::string& jobId) {
    CaptureJob capture;
    capture.jobId = jobId;
    capture.pageUrl = "https://video.example/watch?v=" + jobId;
    capture.source.url = "https://cdn.example/" + jobId + ".mp4";
    capture.selection = Selection{Selection::Mode::best, std::nullopt, std::nullopt};
    JobSummary row = JobSummary::make(jobId, "Title " + jobId, State::queued, capture);
    row.sourceURL = capture.source.url;
    row.pageURL = capture.pageUrl;
    return row;
}

// The rows replaced as a whole by a changed copy of them.
void changeAllRows(JobRows& rows, const std::function<void(std::vector<JobSummary>&)>& change) {
    std::vector<JobSummary> items = rows.summaries();
    change(items);
    rows.assign(items);
}

JobRows rowsOf(std::vector<JobSummary> items) {
    JobRows rows;
    rows.assign(std::move(items));
    return rows;
}

TEST(JobRowsTest, RevisionChangesExactlyWithPlacementAndIdentityFields) {
    struct Case {
        const char* change;
        std::function<void(JobSummary&)> apply;
        bool renewed;
    };
    const Case cases[] = {
        {"progress", [](JobSummary& r) { r.bytes = 100; r.totalBytes = 200; r.segmentsDone = 1; }, false},
        {"message", [](JobSummary& r) { r.message = "Downloading"; }, false},
        {"speed", [](JobSummary& r) { r.speedPreset = SpeedPreset::low; r.bytesPerSecond = 10; }, false},
        {"check result", [](JobSummary& r) { r.verified = true; r.fileBytes = 5; r.durationSeconds = 2.0; }, false},
        {"thumbnail", [](JobSummary& r) { r.thumbnailPath = "/t.jpg"; }, false},
        {"start time", [](JobSummary& r) { r.scheduledStartAt = 100; r.hadScheduledStart = true; }, false},
        {"failed outputs", [](JobSummary& r) { r.failedOutputs.emplace(); }, false},
        {"capture rate", [](JobSummary& r) { r.capture->maxBytesPerSecond = 1000; }, false},
        {"capture title", [](JobSummary& r) { r.capture->pageTitle = "Other"; }, false},
        {"state", [](JobSummary& r) { r.state = State::running; }, true},
        {"path", [](JobSummary& r) { r.path = "/media/a.mp4"; }, true},
        {"title", [](JobSummary& r) { r.title = "Renamed"; }, true},
        {"source link", [](JobSummary& r) { r.sourceURL = "https://cdn.example/b.mp4"; }, true},
        {"page link", [](JobSummary& r) { r.pageURL.reset(); }, true},
        {"schedule id", [](JobSummary& r) { r.scheduleId = "A"; }, true},
        {"destination", [](JobSummary& r) { r.destination = DownloadDestination{"/media", std::nullopt, {}}; }, true},
        {"queue", [](JobSummary& r) { r.queueId = "Q"; }, true},
        {"category", [](JobSummary& r) { r.categoryId = "C"; }, true},
        {"admitted folder", [](JobSummary& r) { r.admittedFolder = "/media"; }, true},
        {"capture source", [](JobSummary& r) { r.capture->source.cookie = "a=b"; }, true},
        {"capture selection", [](JobSummary& r) { r.capture->selection->mode = Selection::Mode::audioOnly; }, true},
        {"capture output", [](JobSummary& r) { r.capture->output = MediaOutput{MediaOutput::Audio::mp3, {}, {}, false}; }, true},
        {"capture dropped", [](JobSummary& r) { r.capture.reset(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // The same rule whether the row changes in place or the list is replaced.
        JobRows inPlace = rowsOf({sampleRow("a"), sampleRow("b")});
        const std::string before(*inPlace.revision("a"));
        const std::string other(*inPlace.revision("b"));
        inPlace.modify(0, c.apply);
        EXPECT_EQ(*inPlace.revision("a") != before, c.renewed);
        EXPECT_EQ(*inPlace.revision("b"), other);

        JobRows replaced = rowsOf({sampleRow("a"), sampleRow("b")});
        const std::string replacedBefore(*replaced.revision("a"));
        changeAllRows(replaced, [&](std::vector<JobSummary>& items) { c.apply(items[0]); });
        EXPECT_EQ(*replaced.revision("a") != replacedBefore, c.renewed);
    }
}

// A progress update replaces the row without unpacking it: the revision
// stays, the row is still found by its id once the old row is gone, the
// counts are untouched, and counters it already has change nothing.
TEST(JobRowsTest, ProgressKeepsTheRevisionAndTheRowsPlace) {
    JobRows rows = rowsOf({sampleRow("a"), sampleRow("b")});
    rows.modify(1, [](JobSummary& row) { row.state = State::running; });
    const std::string revision(rows.row(1)->revision());

    PackedJobSummary::Progress progress;
    progress.bytes = 4'096;
    progress.totalBytes = 10'000;
    rows.setProgress(1, progress);
    EXPECT_EQ(rows.row(1)->revision(), revision);
    ASSERT_EQ(rows.indexOf("b"), std::optional<std::size_t>(1));
    EXPECT_EQ(rows.at(1).bytes, std::optional<std::int64_t>(4'096));
    EXPECT_EQ(rows.at(1).totalBytes, std::optional<std::int64_t>(10'000));
    EXPECT_EQ(rows.at(1).state, State::running);
    EXPECT_EQ(rows.countIn(State::running), 1u);

    const JobRowPtr kept = rows.row(1);
    rows.setProgress(1, progress);
    EXPECT_EQ(rows.row(1), kept) << "the same counters leave the row as it was";
}

TEST(JobRowsTest, ReorderingKeepsRevisionsAndRemovalForgetsThem) {
    JobRows rows = rowsOf({sampleRow("a"), sampleRow("b"), sampleRow("c")});
    const std::string a(*rows.revision("a"));
    const std::string b(*rows.revision("b"));
    changeAllRows(rows, [](std::vector<JobSummary>& items) { std::swap(items[0], items[2]); });
    EXPECT_EQ(*rows.revision("a"), a);
    EXPECT_EQ(*rows.indexOf("a"), 2u);
    EXPECT_EQ(rows.find("c")->jobId, "c");

    changeAllRows(rows, [](std::vector<JobSummary>& items) { items.erase(items.begin() + 1); });
    EXPECT_EQ(rows.revision("b"), std::nullopt);
    EXPECT_FALSE(rows.indexOf("b"));
    EXPECT_EQ(rows.distinctIds(), 2u);

    // Removed and added again: a new revision.
    changeAllRows(rows, [](std::vector<JobSummary>& items) { items.push_back(sampleRow("b")); });
    ASSERT_NE(rows.revision("b"), std::nullopt);
    EXPECT_NE(*rows.revision("b"), b);
}

TEST(JobRowsTest, TheFirstOfTwoRowsWithOneIdDecidesItsRevision) {
    JobRows rows = rowsOf({sampleRow("a"), sampleRow("x"), sampleRow("a")});
    EXPECT_EQ(rows.distinctIds(), 2u);
    EXPECT_EQ(*rows.indexOf("a"), 0u);
    const std::string a(*rows.revision("a"));

    // The later duplicate changes: nothing moves.
    rows.modify(2, [](JobSummary& r) { r.state = State::error; });
    EXPECT_EQ(*rows.revision("a"), a);
    changeAllRows(rows, [](std::vector<JobSummary>& items) { items[2].title = "Other"; });
    EXPECT_EQ(*rows.revision("a"), a);

    // The first one changes: renewed.
    rows.modify(0, [](JobSummary& r) { r.state = State::error; });
    EXPECT_NE(*rows.revision("a"), a);

    // A row that takes another id: both ids are decided afresh.
    const std::string x(*rows.revision("x"));
    rows.modify(0, [](JobSummary& r) { r.jobId = "x"; });
    EXPECT_EQ(*rows.indexOf("x"), 0u);
    EXPECT_EQ(*rows.indexOf("a"), 2u);
    EXPECT_NE(*rows.revision("x"), x);
}

TEST(JobRowsTest, ResetGivesEveryRowAFreshRevision) {
    JobRows rows = rowsOf({sampleRow("a")});
    const std::string a(*rows.revision("a"));
    rows.reset({sampleRow("a")});
    EXPECT_NE(*rows.revision("a"), a);
}

TEST(JobRowsTest, AFirstFillOfALargeLibraryRevisesEveryRowAsASmallOneDoes) {
    // Large enough that the fresh revisions are made on several threads.
    constexpr std::size_t kRows = 10'000;
    std::vector<JobSummary> items;
    for (std::size_t i = 0; i < kRows; ++i) items.push_back(sampleRow("row-" + std::to_string(i)));
    // A later row with an id seen before lists with the first one's revision.
    items.push_back(sampleRow("row-17"));
    JobRows rows;
    rows.reset(JobRowList(items));
    ASSERT_EQ(rows.size(), kRows + 1);
    EXPECT_EQ(rows.distinctIds(), kRows);
    EXPECT_EQ(rows.countIn(State::queued), kRows + 1);
    std::set<std::string> revisions;
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::string id = "row-" + std::to_string(i);
        ASSERT_EQ(rows.row(i)->jobId(), id);
        ASSERT_EQ(*rows.indexOf(id), i);
        ASSERT_EQ(rows.row(i)->revision(), *rows.revision(id));
        ASSERT_TRUE(isUuidText(rows.row(i)->revision())) << rows.row(i)->revision();
        ASSERT_EQ(rows.at(i), items[i]);
        revisions.insert(std::string(rows.row(i)->revision()));
    }
    EXPECT_EQ(revisions.size(), kRows) << "every id its own revision";
    EXPECT_EQ(rows.row(kRows)->revision(), *rows.revision("row-17"));
}

// A row appended one at a time stands exactly where assigning the longer
// list would put it: found at its place, counted in its state, with the
// revision rule of assign() (a later row of an id takes the first's).
TEST(JobRowsTest, AnAppendedRowIsFoundCountedAndRevisedAsAssignWouldDoIt) {
    struct Case {
        const char* name;
        std::vector<JobSummary> before;
        JobSummary added;
    };
    JobSummary done = sampleRow("d");
    done.state = State::done;
    JobSummary waiting = sampleRow("w");
    waiting.state = State::waiting;
    const std::vector<Case> cases = {
        {"to no rows", {}, sampleRow("a")},
        {"a new id", {sampleRow("a"), done}, waiting},
        {"an id that is there", {sampleRow("a"), done}, sampleRow("a")},
        {"an id twice there already", {sampleRow("a"), done, sampleRow("a")}, sampleRow("a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobRows appended = rowsOf(c.before);
        const JobRowList shared = appended.list();
        appended.append(appended.rowForEnd(c.added));
        std::vector<JobSummary> all = c.before;
        all.push_back(c.added);
        const JobRows assigned = rowsOf(all);

        EXPECT_EQ(shared.size(), c.before.size()) << "a list handed out before changed";
        ASSERT_EQ(appended.size(), assigned.size());
        EXPECT_EQ(appended.summaries(), assigned.summaries());
        EXPECT_EQ(appended.distinctIds(), assigned.distinctIds());
        for (const auto& row : all) {
            EXPECT_EQ(appended.indexOf(row.jobId), assigned.indexOf(row.jobId)) << row.jobId;
            EXPECT_EQ(appended.indexesOf(row.jobId), assigned.indexesOf(row.jobId)) << row.jobId;
        }
        for (const State state : {State::queued, State::running, State::waiting, State::done})
            EXPECT_EQ(appended.countIn(state), assigned.countIn(state));
        const std::string revision(appended.row(appended.size() - 1)->revision());
        EXPECT_FALSE(revision.empty());
        const auto first = appended.indexOf(c.added.jobId);
        if (*first + 1 < appended.size()) {
            EXPECT_EQ(revision, appended.row(*first)->revision());
        } else {
            for (std::size_t i = 0; i + 1 < appended.size(); ++i) EXPECT_NE(revision, appended.row(i)->revision());
        }
    }
}

// The counts of rows per state follow every kind of change.
TEST(JobRowsTest, CountsPerStateFollowEveryChange) {
    JobRows rows = rowsOf({sampleRow("a"), sampleRow("b")});
    EXPECT_EQ(rows.countIn(State::queued), 2u);
    rows.modify(0, [](JobSummary& r) { r.state = State::running; });
    rows.modify(0, [](JobSummary& r) { r.bytes = 10; });
    EXPECT_EQ(rows.countIn(State::queued), 1u);
    EXPECT_EQ(rows.countIn(State::running), 1u);
    // A change of identity goes through a whole assignment.
    rows.modify(1, [](JobSummary& r) {
        r.jobId = "c";
        r.state = State::done;
    });
    EXPECT_EQ(rows.countIn(State::queued), 0u);
    EXPECT_EQ(rows.countIn(State::done), 1u);
    rows.append(rows.rowForEnd(sampleRow("e")));
    EXPECT_EQ(rows.countIn(State::queued), 1u);
    rows.reset({sampleRow("x")});
    EXPECT_EQ(rows.countIn(State::queued), 1u);
    EXPECT_EQ(rows.countIn(State::running), 0u);
    EXPECT_EQ(rows.countIn(State::done), 0u);
}

// Rows removed, added, moved, changed and repeated in random order, each
// change given as a list that shares its other rows with the current one
// (as the queue's own changes do): after every change each id is found at
// its first row, counts per state are right, an id keeps its revision
// exactly while it stays listed with the same revision fields, and a
// repeated id lists with its first row's revision.
TEST(JobRowsTest, RandomChangesKeepIndexCountsAndRevisionsAsTheRulesSay) {
    std::mt19937 random(20261215);
    std::vector<JobSummary> start;
    // A little over one block of rows, so changes land on both sides of a
    // block's edge.
    for (std::size_t i = 0; i < JobRowList::blockSize + 44; ++i) start.push_back(sampleRow("s" + std::to_string(i)));
    JobRows rows = rowsOf(start);
    int made = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const JobRowList before = rows.list();
        std::vector<JobRowPtr> next = before.rows();
        const auto pick = [&] { return std::uniform_int_distribution<std::size_t>(0, next.size() - 1)(random); };
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0:
            if (next.size() > 1) next.erase(next.begin() + static_cast<std::ptrdiff_t>(pick()));
            break;
        case 1:
            next.insert(next.begin() + static_cast<std::ptrdiff_t>(pick()), makeJobRow(sampleRow("n" + std::to_string(made++))));
            break;
        case 2: {
            const std::size_t from = pick();
            const JobRowPtr moving = next[from];
            next.erase(next.begin() + static_cast<std::ptrdiff_t>(from));
            next.insert(next.begin() + static_cast<std::ptrdiff_t>(pick()), moving);
            break;
        }
        case 3: {
            // A change of a revision field, or of progress only.
            const std::size_t at = pick();
            JobSummary changed = next[at]->summary();
            if (random() % 2) changed.state = changed.state == State::queued ? State::running : State::queued;
            else changed.bytes = changed.bytes.value_or(0) + 1;
            next[at] = makeJobRow(changed);
            break;
        }
        case 4:
            // Now and then an id shows twice, and later goes again.
            if (random() % 4 == 0) next.insert(next.begin() + static_cast<std::ptrdiff_t>(pick()), makeJobRow(next[pick()]->summary()));
            break;
        default: {
            std::size_t at = 0;
            for (std::size_t i = 1; i < next.size() && !at; ++i)
                for (std::size_t j = 0; j < i && !at; ++j)
                    if (next[i]->jobId() == next[j]->jobId()) at = i;
            if (at) next.erase(next.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        }
        rows.assign(JobRowList(next));

        ASSERT_EQ(rows.size(), next.size());
        std::map<std::string, std::size_t> firstBefore;
        for (std::size_t i = 0; i < before.size(); ++i) firstBefore.try_emplace(std::string(before[i]->jobId()), i);
        std::map<std::string, std::size_t> first;
        std::array<std::size_t, 8> counts{};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const JobRowPtr& row = rows.row(i);
            ASSERT_EQ(row->jobId(), next[i]->jobId()) << i;
            first.try_emplace(std::string(row->jobId()), i);
            ++counts[static_cast<std::size_t>(row->state())];
        }
        ASSERT_EQ(rows.distinctIds(), first.size());
        for (const auto& [id, index] : first) {
            ASSERT_EQ(rows.indexOf(id), index) << id;
            for (const std::size_t i : rows.indexesOf(id)) ASSERT_EQ(rows.row(i)->revision(), rows.row(index)->revision());
            // The revision stays while the first row with the id keeps its
            // revision fields.
            const auto found = firstBefore.find(id);
            const auto was = found == firstBefore.end() ? std::nullopt : std::optional(found->second);
            const std::string revision(rows.row(index)->revision());
            ASSERT_FALSE(revision.empty());
            if (!was) continue;
            if (next[index] == before[*was] ||
                JobRows::sameRevisionFields(before[*was]->summary(), next[index]->summary())) {
                ASSERT_EQ(revision, before[*was]->revision()) << id;
            } else {
                ASSERT_NE(revision, before[*was]->revision()) << id;
            }
        }
        for (std::size_t state = 0; state <= static_cast<std::size_t>(State::error); ++state) {
            ASSERT_EQ(rows.countIn(static_cast<State>(state)), counts[state]) << state;
        }
    }
}

// A row keeps its revision inside itself: a UUID's text fits, and a longer
// text is refused rather than cut.
TEST(JobRowTest, ARowKeepsARevisionUpToAUuidsLength) {
    JobSummary summary;
    summary.jobId = "a";
    const std::string uuid = makeUuid();
    ASSERT_EQ(uuid.size(), JobRow::maxRevisionLength);
    EXPECT_EQ(JobRow(summary, uuid).revision(), uuid);
    EXPECT_EQ(JobRow(summary, "").revision(), "");
    EXPECT_EQ(JobRow(summary, uuid).clientSummary().desktopRevision, uuid);
    EXPECT_EQ(JobRow(summary, "").clientSummary().desktopRevision, std::nullopt);
    EXPECT_THROW(JobRow(summary, uuid + "X"), std::length_error);
}

// The client form is worked out by whichever thread reads a row first, and
// several may at once: every reader gets the redacted row, and a row with
// nothing to redact keeps no second copy.
TEST(JobRowTest, ReadersOnManyThreadsAllGetTheRedactedRowWorkedOutOnce) {
    JobSummary plain = sampleRow("plain");
    plain.state = State::done;
    plain.message = "Saved";
    JobSummary secret = sampleRow("secret");
    secret.pageURL = "https://user:pw@video.example/watch?v=secret&token=abc";
    secret.capture->source.cookie = "sid=1";
    secret.message = "HTTP 403 for https://cdn.example/v.mp4?sig=abc";
    for (const JobSummary& summary : {plain, secret}) {
        JobSummary expected = summary.redacted();
        expected.desktopRevision = "r1";
        for (int round = 0; round < 20; ++round) {
            const JobRow row(summary, "r1");
            std::vector<JobSummary> seen(8);
            std::vector<std::thread> readers;
            for (std::size_t i = 0; i < seen.size(); ++i)
                readers.emplace_back([&, i] { seen[i] = row.clientSummary(); });
            for (auto& reader : readers) reader.join();
            for (const auto& client : seen) ASSERT_EQ(client, expected) << summary.jobId;
            const std::size_t copy = row.byteCount() - (sizeof(JobRow) + row.packed().byteCount());
            if (summary.jobId == "plain") {
                EXPECT_EQ(copy, 0U);
            } else {
                EXPECT_GT(copy, 0U);
            }
        }
    }
    EXPECT_EQ(JobRow(secret, "").clientSummary().pageURL, "https://video.example/watch?v=secret");
}

}  // namespace
}  // namespace tavro
