/*
 * Checks the parser of the sidx box, the index that tells where each subsegment of a media file
 * lies. Boxes are built byte by byte from a layout whose fields a test can falsify, then parsed
 * together with the box's offset in the file and, where known, the file's size. Good boxes are
 * checked for absolute offsets, lengths and flags. Bad ones go through errorOf, which turns the
 * thrown error into a value that can be compared.
 */
#include "core/dash/dash_sidx.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dash_sidx_box.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::DashSidxBoxLayout;
using testkit::dashSidxBox;
using testkit::dashSidxBoxOfSizes;

DashSidxError errorOf(const std::string& data, std::int64_t boxFileOffset = 0,
                      std::optional<std::int64_t> fileSize = std::nullopt) {
    try {
        DashSidxParser::parse(data, boxFileOffset, fileSize);
    } catch (const DashSidxError& error) {
        return error;
    }
    ADD_FAILURE() << "box was accepted";
    return DashSidxError(DashSidxError::Case::invalidBox, -1);
}

TEST(DashSidxParserTest, VersionZeroReferencesAreAbsoluteAndContiguous) {
    const std::string box = dashSidxBoxOfSizes({100, 200});
    // 32 bytes of header and fixed fields plus 12 for each of the two references.
    ASSERT_EQ(box.size(), 56u);
    const DashSidx sidx = DashSidxParser::parse(box, 1000, std::nullopt);
    ASSERT_EQ(sidx.references.size(), 2u);
    // Subsegments begin right after the box: 1000 + 56 = 1056. The next one follows without a gap
    // at 1056 + 100 = 1156.
    EXPECT_EQ(sidx.references[0], (DashSidxReference{1056, 100, 1000, true, 1, 0}));
    EXPECT_EQ(sidx.references[1].offset, 1156);
    EXPECT_EQ(sidx.references[1].length, 200);
    EXPECT_EQ(sidx.timescale, 1000u);

    // The first offset counts from the end of the box, so 10 moves every subsegment by the same
    // amount: 1000 + 56 + 10 = 1066, then 1166.
    const DashSidx shifted = DashSidxParser::parse(dashSidxBoxOfSizes({100, 200}, 10), 1000, std::nullopt);
    EXPECT_EQ(shifted.references[0].offset, 1066);
    EXPECT_EQ(shifted.references[1].offset, 1166);
    EXPECT_EQ(shifted.firstOffset, 10u);
}

TEST(DashSidxParserTest, VersionOneAndLargeSizeAndSapFields) {
    DashSidxBoxLayout layout;
    layout.version = 1;
    // One more than 32 bits can hold, so reading only half of the version 1 field would give 0.
    layout.earliestPresentationTime = 0x1'0000'0000ull;
    layout.firstOffset = 5;
    // A size field of 1 means that the real size follows the type as a 64-bit number, which makes
    // the header 16 bytes long.
    layout.sizeField = 1;
    // The last word packs three values: 0xBFFFFFFF has its top bit set (starts with an access
    // point), the next three bits are 011 (type 3), and the low 28 bits are 0x0FFFFFFF.
    layout.entries = {{7, 42, 0xBFFFFFFFu}};
    const DashSidx sidx = DashSidxParser::parse(dashSidxBox(layout), 0, std::nullopt);
    EXPECT_EQ(sidx.earliestPresentationTime, 0x1'0000'0000ull);
    // Measured from the built box, so the expected offset includes the longer header.
    const std::int64_t headerAndBody = static_cast<std::int64_t>(dashSidxBox(layout).size());
    EXPECT_EQ(sidx.references.at(0), (DashSidxReference{headerAndBody + 5, 7, 42, true, 3, 0x0FFFFFFF}));
}

TEST(DashSidxParserTest, BoxSizes) {
    const std::string exact = dashSidxBoxOfSizes({100});
    // Bytes after an exactly sized box are ignored.
    EXPECT_EQ(DashSidxParser::parse(exact + "trailing", 0, std::nullopt).references.size(), 1u);
    // Size 0 spans every given byte, so trailing bytes are then inside the box.
    DashSidxBoxLayout spanning;
    spanning.entries = {{100, 1, 0}};
    spanning.sizeField = 0;
    EXPECT_EQ(DashSidxParser::parse(dashSidxBox(spanning), 0, std::nullopt).references.size(), 1u);
    EXPECT_EQ(errorOf(dashSidxBox(spanning) + "x").kind(), DashSidxError::Case::invalidBox);

    struct Case {
        const char* name;
        std::string data;
        DashSidxError::Case expected;
    };
    // The cases below start from a valid box and spoil one thing each, so the error can have no
    // other cause.
    DashSidxBoxLayout tooLarge = spanning;
    tooLarge.sizeField = 1000;
    DashSidxBoxLayout tooSmall = spanning;
    tooSmall.sizeField = 7;
    DashSidxBoxLayout wrongType = spanning;
    wrongType.type = "moof";
    DashSidxBoxLayout leftover = spanning;
    // Without an override the size field must cover the two extra bytes; otherwise they would lie
    // behind the box and be ignored.
    leftover.sizeField.reset();
    leftover.trailingInsideBox = "xx";
    std::string smallLarge = dashSidxBoxOfSizes({100});
    // Turns a normal box into one with a 64-bit size by writing 1 into the size field and
    // inserting 15 after the type, one less than the 16-byte header itself. The explicit lengths
    // keep the zero bytes in the literals.
    smallLarge.replace(0, 4, std::string("\0\0\0\1", 4));
    smallLarge.insert(8, std::string("\0\0\0\0\0\0\0\x0f", 8));
    std::string negativeLarge = smallLarge;
    // Sets only the top bit, which makes the size negative when read as a signed 64-bit number.
    negativeLarge.replace(8, 8, std::string("\x80\0\0\0\0\0\0\0", 8));
    // Truncated is reserved for data that ends before the header can be read: 8 bytes, or 16 with
    // a 64-bit size. A size that disagrees with the bytes given is an invalid box.
    const std::vector<Case> cases = {
        {"larger than given", dashSidxBox(tooLarge), DashSidxError::Case::invalidBox},
        {"smaller than header", dashSidxBox(tooSmall), DashSidxError::Case::invalidBox},
        {"largesize below 16", smallLarge, DashSidxError::Case::invalidBox},
        {"largesize negative", negativeLarge, DashSidxError::Case::invalidBox},
        {"type", dashSidxBox(wrongType), DashSidxError::Case::invalidBox},
        {"bytes left inside box", dashSidxBox(leftover), DashSidxError::Case::invalidBox},
        {"seven bytes", exact.substr(0, 7), DashSidxError::Case::truncated},
        {"nothing", "", DashSidxError::Case::truncated},
        {"largesize cut", std::string("\0\0\0\1sidx\0\0", 10), DashSidxError::Case::truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.data).kind(), c.expected);
    }
}

TEST(DashSidxParserTest, FieldErrors) {
    // Starts from a valid box with one reference and applies a single change, so each expectation
    // below tests one field.
    const auto with = [](auto change) {
        DashSidxBoxLayout layout;
        layout.entries = {{100, 1, 0}};
        change(layout);
        return dashSidxBox(layout);
    };
    EXPECT_EQ(errorOf(with([](auto& s) { s.version = 2; })), DashSidxError::unsupportedVersion(2));
    EXPECT_EQ(errorOf(with([](auto& s) { s.version = 2; })).userMessage(), "unsupportedVersion(2)");
    EXPECT_EQ(errorOf(with([](auto& s) { s.timescale = 0; })).kind(), DashSidxError::Case::invalidTimescale);
    EXPECT_EQ(errorOf(with([](auto& s) { s.entries.clear(); })).kind(), DashSidxError::Case::emptyReferences);
    // The top bit marks a reference to another index and the other 31 bits are the size, here 0.
    // Nesting must be reported ahead of the invalid size.
    EXPECT_EQ(errorOf(with([](auto& s) { s.entries = {{0x80000000u, 1, 0}}; })).kind(), DashSidxError::Case::nestedReference);
    EXPECT_EQ(errorOf(with([](auto& s) { s.entries = {{0x80000064u, 1, 0}}; })).kind(), DashSidxError::Case::nestedReference);
    EXPECT_EQ(errorOf(with([](auto& s) { s.entries = {{0, 1, 0}}; })).kind(), DashSidxError::Case::invalidReferenceSize);
    // Two references are announced but only one is there, so the entries run out.
    EXPECT_EQ(errorOf(with([](auto& s) { s.declaredCount = 2; })).kind(), DashSidxError::Case::truncated);
    EXPECT_EQ(errorOf(with([](auto& s) {
                  s.version = 1;
                  // 2^63, one more than a signed 64-bit offset can hold.
                  s.firstOffset = 0x8000000000000000ull;
              })).kind(),
              DashSidxError::Case::integerOverflow);
    EXPECT_EQ(errorOf(with([](auto& s) {
                  s.version = 1;
                  // Fits a signed 64-bit number with only 15 to spare, so adding the length of the
                  // box overflows.
                  s.firstOffset = 0x7FFFFFFFFFFFFFF0ull;
              })).kind(),
              DashSidxError::Case::integerOverflow);
    // A negative box offset or file size is refused as an invalid box, even though the bytes
    // themselves are good.
    EXPECT_EQ(errorOf(dashSidxBoxOfSizes({100}), -1).kind(), DashSidxError::Case::invalidBox);
    EXPECT_EQ(errorOf(dashSidxBoxOfSizes({100}), 0, -1).kind(), DashSidxError::Case::invalidBox);
}

TEST(DashSidxParserTest, ReferenceCountLimit) {
    DashSidxBoxLayout layout;
    // The largest accepted count; one more reference tips it over.
    layout.entries.assign(32768, {1, 1, 0});
    EXPECT_EQ(DashSidxParser::parse(dashSidxBox(layout), 0, std::nullopt).references.size(), 32768u);
    layout.entries.push_back({1, 1, 0});
    EXPECT_EQ(errorOf(dashSidxBox(layout)), DashSidxError::tooManyReferences(32769));
    // The count alone decides, before any entry is read.
    DashSidxBoxLayout declared;
    declared.entries = {{1, 1, 0}};
    // The largest count the 16-bit field can express, with a single entry behind it. Reading
    // entries first would report truncation instead.
    declared.declaredCount = 65535;
    EXPECT_EQ(errorOf(dashSidxBox(declared)).userMessage(), "tooManyReferences(65535)");
}

TEST(DashSidxParserTest, FileSizeBoundsTheSubsegments) {
    const std::string box = dashSidxBoxOfSizes({100, 200});  // 56 bytes at offset 1000: ends at 1356
    EXPECT_EQ(DashSidxParser::parse(box, 1000, 1356).references.size(), 2u);
    // One byte short of the last subsegment's end is already too small.
    EXPECT_EQ(errorOf(box, 1000, 1355).kind(), DashSidxError::Case::rangeOutsideFile);
    // Here even the start lies outside: the box takes 44 bytes, so the first subsegment begins at
    // 1000 + 44 + 500 = 1544.
    EXPECT_EQ(errorOf(dashSidxBoxOfSizes({100}, 500), 1000, 1100).kind(), DashSidxError::Case::rangeOutsideFile);
}

}  // namespace
}  // namespace tavro
