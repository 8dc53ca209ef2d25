/*
 * Checks how one line of extractor output becomes a progress record of bytes done, total bytes,
 * fragments done and total fragments. The parser is given the previous record, and what a progress
 * line doesn't state is carried over from it, or is zero when there is none. A line that isn't
 * about progress gives no record.
 */
#include "core/extract/extractor_progress.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using ExtractorProgress::parseProgressLine;

// An empty "previous" stands for the first line of a run, and an empty "expected" for a line that
// must not produce a record.
struct Row {
    std::string line;
    std::optional<ProgressUpdate> previous;
    std::optional<ProgressUpdate> expected;
};

TEST(ExtractorProgressTest, ReadsLinesAgainstThePreviousRecord) {
    // Four different values, so a carried field can't be mistaken for another one.
    const ProgressUpdate prev{111, 222, 3, 4};
    // 120.50MiB is 126353408 bytes, and 45.3% of that is 57238093.8, rounded to 57238094. A total
    // of zero replaces the old total but leaves the bytes done alone. A lower count than before is
    // accepted, as the 1.00GiB row shows.
    const std::vector<Row> rows{
        {"[youtube] abc: Downloading webpage", prev, std::nullopt},
        {"", prev, std::nullopt},
        {"ERROR: something broke", std::nullopt, std::nullopt},
        {"[download]  45.3% of ~  120.50MiB at 1.00MiB/s", prev, ProgressUpdate{57238094, 126353408, 3, 4}},
        {"[download]  45.3% of ~  120.50MB at 1.00MiB/s", prev, ProgressUpdate{54586500, 120500000, 3, 4}},
        {"[download] 100% of 10.00MiB in 00:01", std::nullopt, ProgressUpdate{10485760, 10485760, 0, 0}},
        {"[download]  12.0% ETA 00:10", prev, prev},
        {"[download]  12.0% of 0.00MiB", prev, ProgressUpdate{111, 0, 3, 4}},
        {"[download]  12.0% of about nothing", prev, prev},
        {"[download] frag 5/40", prev, ProgressUpdate{111, 222, 5, 40}},
        {"[download] FRAGS 5 / 40", prev, ProgressUpdate{111, 222, 5, 40}},
        {"[download] fragments 5/ 40", std::nullopt, ProgressUpdate{0, 0, 5, 40}},
        {"[download]  50.0% of 2.00KiB (frag 5/40)", std::nullopt, ProgressUpdate{1024, 2048, 5, 40}},
        {"[download] Downloading fragment 3 of 12", prev, ProgressUpdate{111, 222, 3, 12}},
        {"[hlsnative] Total fragments: 40", prev, ProgressUpdate{111, 222, 3, 40}},
        {"[hlsnative] total fragments: 40", prev, std::nullopt},
        {"[download]  10.0% of 1.00mb", std::nullopt, ProgressUpdate{100000, 1000000, 0, 0}},
        {"[download]   5.0% of 1.00GiB", ProgressUpdate{900000000, 1, 0, 0}, ProgressUpdate{53687091, 1073741824, 0, 0}},
        // A bare "B" is not a unit the pattern knows.
        {"  [download]  50% of 3B  \r", std::nullopt, ProgressUpdate{0, 0, 0, 0}},
        {"  [download]  50% of 3KB  \r", std::nullopt, ProgressUpdate{1500, 3000, 0, 0}},
        // Digit runs too long for 64 bits read as absent.
        {"frag 99999999999999999999/40", prev, std::nullopt},
        {"[download] 100% of 99999999999999999999999GiB", prev, prev},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(parseProgressLine(row.line, row.previous), row.expected);
    }
}

TEST(ExtractorProgressTest, ByteCountUsesBinaryAndDecimalFactors) {
    using ExtractorProgress::byteCount;
    // The "i" selects powers of 1024 over powers of 1000, whatever the case of the letters.
    EXPECT_EQ(byteCount(1.5, "KiB"), 1536);
    EXPECT_EQ(byteCount(1.5, "kb"), 1500);
    EXPECT_EQ(byteCount(2, "GIB"), 2147483648);
    EXPECT_EQ(byteCount(2, "B"), 2);
    // Fractions of a byte are cut off here, unlike the percentage of a total, which is rounded.
    EXPECT_EQ(byteCount(0.9999, "B"), 0);
    // A product beyond 64 bits gives no value instead of a wrapped one.
    EXPECT_EQ(byteCount(1e30, "GiB"), std::nullopt);
}

}  // namespace
}  // namespace tavro
