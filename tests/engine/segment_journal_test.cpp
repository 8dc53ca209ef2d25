// The record of finished pieces: read back across runs, tolerant of a line
// torn by a crash, and strict about which piece a line names.

#include "core/engine/segment_journal.h"

#include <gtest/gtest.h>

#include "tests/support/engine_test_support.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// The defaults are no byte range, no key and media sequence 3; the identity test below changes
// them one at a time.
PlannedSegment segment(const std::string& url, const std::string& name) {
    return PlannedSegment(url, std::nullopt, HlsKey::none(), name, 3, std::nullopt);
}

TEST(SegmentJournalTest, WhatOneRunRecordsTheNextReads) {
    testkit::TempFolder folder;
    const PlannedSegment a = segment("https://m.test/a.ts", "v_0.ts");
    const PlannedSegment b = segment("https://m.test/b.ts", "v_1.ts");
    {
        // The inner scope destroys this journal before the next one opens the folder, so the
        // second can only know what reached the disk.
        SegmentJournal journal(folder.path());
        EXPECT_FALSE(journal.recordedBytes(a));
        EXPECT_FALSE(fs::exists(journal.file())) << "nothing is created until a piece is recorded";
        journal.record(a, 100);
        journal.record(b, 0);  // an empty piece is never finished
        journal.record(a, 120);
        EXPECT_EQ(journal.recordedBytes(a), 120);
    }
    const SegmentJournal next(folder.path());
    EXPECT_EQ(next.recordedBytes(a), 120) << "the last line wins";
    EXPECT_FALSE(next.recordedBytes(b));
    // All nine permission bits are compared: the owner may read and write, and group and others
    // get nothing.
    EXPECT_EQ(fs::status(next.file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SegmentJournalTest, TornAndForeignLinesAreSkipped) {
    testkit::TempFolder folder;
    const PlannedSegment a = segment("https://m.test/a.ts", "v_0.ts");
    const PlannedSegment b = segment("https://m.test/b.ts", "v_1.ts");
    const std::string digest = SegmentJournal::identity(a);
    // Piece a appears with a count that has a trailing letter, with a negative count and as a
    // digest cut off after 30 characters, so it must stay unrecorded. The line of 64 'G's has the
    // right length but is not hexadecimal. The good line for b comes after the bad ones, which
    // shows that reading goes on past them.
    testkit::writeBytes(folder / SegmentJournalLimits::fileName,
                        "garbage\n" + digest + " 12x\n" + digest + " -5\n" + std::string(64, 'G') + " 5\n" +
                            SegmentJournal::identity(b) + " 77\n" + digest.substr(0, 30));
    const SegmentJournal journal(folder.path());
    EXPECT_FALSE(journal.recordedBytes(a));
    EXPECT_EQ(journal.recordedBytes(b), 77);
}

TEST(SegmentJournalTest, APieceIsNamedByEveryField) {
    const PlannedSegment base = segment("https://m.test/a.ts", "v_0.ts");
    const std::string id = SegmentJournal::identity(base);
    // 64 characters, the length of 32 bytes written in hexadecimal.
    EXPECT_EQ(id.size(), 64u);
    // The copy is reset to the base before each change, so every comparison differs in exactly one
    // field.
    auto other = base;
    other.url = "https://m.test/a.ts?v=2";
    EXPECT_NE(SegmentJournal::identity(other), id);
    other = base;
    other.outputName = "v_9.ts";
    EXPECT_NE(SegmentJournal::identity(other), id);
    other = base;
    other.mediaSequence = 4;
    EXPECT_NE(SegmentJournal::identity(other), id);
    other = base;
    other.byteRange = HlsByteRange{0, 10};
    EXPECT_NE(SegmentJournal::identity(other), id);
    other = base;
    other.key = HlsKey::aes128(*Url::parse("https://m.test/k"), std::nullopt);
    EXPECT_NE(SegmentJournal::identity(other), id);
}

TEST(SegmentJournalTest, AJournalBehindALinkIsNeitherReadNorWritten) {
    testkit::TempFolder folder;
    const PlannedSegment a = segment("https://m.test/a.ts", "v_0.ts");
    testkit::writeBytes(folder / "elsewhere", SegmentJournal::identity(a) + " 5\n");
    fs::create_symlink(folder / "elsewhere", folder / SegmentJournalLimits::fileName);
    {
        SegmentJournal journal(folder.path());
        // The linked file holds a valid line for this very piece, so an empty answer can only come
        // from refusing the link.
        EXPECT_FALSE(journal.recordedBytes(a));
        journal.record(a, 9);  // refused through the link, quietly
    }
    // The target keeps its old line and gains none for the 9 bytes: the refused record neither
    // appended to it nor replaced it.
    EXPECT_EQ(testkit::readBytes(folder / "elsewhere"), SegmentJournal::identity(a) + " 5\n");
}

}  // namespace
}  // namespace tavro
