/*
 * Checks the journal that remembers how many bytes each part of a download has. Its text is an
 * encoded header line, then one appended line per record with a part number and a byte count.
 * create starts the file, record appends, reopen continues it in a later run, and read and decode
 * turn the text into a header and one count per part. A bad line is skipped, but a bad header
 * means there is no journal.
 */
#include "core/fetch/parts_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::readFile;
using testkit::TempFolder;
using testkit::writeFile;

const std::string kDigest(64, 'a');

// The 1000 is the total of the whole download, not the size of one part; a total smaller than the
// number of parts is refused below.
PartsJournalHeader fourPartsOf1000() { return PartsJournalHeader{ResumeCheckpoint{kDigest, "\"v1\"", 1000}, 4}; }

TEST(PartsJournalTest, RecordsReadBackAsEachPartsLargestCount) {
    TempFolder dir;
    const auto file = PartsJournal::pathFor(dir / "clip.mp4");
    EXPECT_EQ(file.filename(), "clip.mp4.parts.resume");
    {
        const PartsJournal journal = PartsJournal::create(file, fourPartsOf1000());
        journal.record(0, 10);
        journal.record(2, 250);
        journal.record(0, 100);
    }
    {
        // A later run appends to what the first left.
        const PartsJournal journal = PartsJournal::reopen(file);
        journal.record(3, 7);
    }
    const auto state = PartsJournal::read(file);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->header, fourPartsOf1000());
    // Part 0 was recorded as 10 and then 100 and gives 100. Part 1 was never recorded and gives 0,
    // so the list has an entry for each of the four parts.
    EXPECT_EQ(state->partBytes, (std::vector<std::int64_t>{100, 0, 250, 7}));

    // A fresh journal replaces the old one whole.
    PartsJournal::create(file, PartsJournalHeader{ResumeCheckpoint{kDigest, "\"v2\"", 10}, 2});
    EXPECT_EQ(PartsJournal::read(file), (PartsJournalState{{{kDigest, "\"v2\"", 10}, 2}, {0, 0}}));
}

TEST(PartsJournalTest, PartsOnManyThreadsNeverTearEachOthersLines) {
    TempFolder dir;
    const auto file = dir / "clip.mp4.parts.resume";
    const PartsJournal journal =
        PartsJournal::create(file, PartsJournalHeader{ResumeCheckpoint{kDigest, "\"v1\"", 8'000'000}, 8});
    std::vector<std::jthread> parts;
    for (std::size_t part = 0; part < 8; ++part) {
        parts.emplace_back([&journal, part] {
            for (std::int64_t bytes = 1; bytes <= 2000; ++bytes) journal.record(part, bytes * 100);
        });
    }
    // Destroying the jthreads joins them, so all 16,000 records are finished before the file is
    // read.
    parts.clear();
    const auto state = PartsJournal::read(file);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->partBytes, std::vector<std::int64_t>(8, 200'000));
}

TEST(PartsJournalTest, OnlyWholeLinesOfOneFormCount) {
    const std::string header = PartsJournal::encodedHeader(fourPartsOf1000());
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<std::int64_t>> partBytes;  // absent: no journal at all
    };
    // The bad lines would give a part 5 bytes if they were read loosely, so the zeros prove they
    // were skipped. Parts run from 0 to 3, which makes "4 5" a stranger. In the torn case "1 2"
    // may be the start of a longer number, so part 1 keeps 200.
    const std::vector<Case> cases{
        {"header only", header, std::vector<std::int64_t>{0, 0, 0, 0}},
        {"a line torn by a crash", header + "1 200\n1 2", std::vector<std::int64_t>{0, 200, 0, 0}},
        {"signs, zeros, spaces and strangers",
         header + "1 +5\n1 05\n01 5\n1  5\n 1 5\n1 -5\n1 5x\n4 5\n9 5\n1\n\n1 5 6\n", std::vector<std::int64_t>{0, 0, 0, 0}},
        {"a count beyond 64 bits", header + "2 99999999999999999999\n2 3\n", std::vector<std::int64_t>{0, 0, 3, 0}},
        {"no header", "0 100\n", std::nullopt},
        {"a torn header", header.substr(0, header.size() - 5), std::nullopt},
        {"a header without its line break", header.substr(0, header.size() - 1), std::nullopt},
        {"no parts", PartsJournal::encodedHeader({{kDigest, "\"v1\"", 1000}, 0}), std::nullopt},
        {"more parts than connections", PartsJournal::encodedHeader({{kDigest, "\"v1\"", 1000}, 9}), std::nullopt},
        {"more parts than bytes", PartsJournal::encodedHeader({{kDigest, "\"v1\"", 3}, 4}), std::nullopt},
        {"a weak tag", PartsJournal::encodedHeader({{kDigest, "W/\"v1\"", 1000}, 4}), std::nullopt},
        {"a short digest", PartsJournal::encodedHeader({{"abc", "\"v1\"", 1000}, 4}), std::nullopt},
        {"not JSON", "parts 4\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = PartsJournal::decode(c.text);
        ASSERT_EQ(state.has_value(), c.partBytes.has_value());
        if (state) {
            EXPECT_EQ(state->partBytes, *c.partBytes);
        }
    }
}

TEST(PartsJournalTest, AMissingOrOversizedFileIsNoJournal) {
    TempFolder dir;
    const auto file = dir / "clip.mp4.parts.resume";
    EXPECT_FALSE(PartsJournal::read(file));
    // Blank lines are harmless to decode, so the size alone, the limit plus the header, makes this
    // file unusable.
    writeFile(file, PartsJournal::encodedHeader(fourPartsOf1000()) +
                        std::string(static_cast<std::size_t>(PartsJournalLimits::maximumFileBytes), '\n'));
    EXPECT_FALSE(PartsJournal::read(file));
    EXPECT_THROW(PartsJournal::reopen(dir / "no-such-folder" / "clip.mp4.parts.resume"), std::system_error);
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
