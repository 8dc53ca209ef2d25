// The storage-cap texts: what each typed text stores, what a stored count
// shows, and that an untouched field keeps the exact bytes it was made from.

#include "app/sheets/gigabyte_text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(GigabyteTextTest, TypedCapsReadAsTheirBytesOrAreRefused) {
    struct Case {
        const char* text;
        GigabyteInput expected;
    };
    const GigabyteInput refused{.valid = false, .bytes = std::nullopt};
    const Case cases[] = {
        {"2", {true, 2'147'483'648}},
        {"  2 \n", {true, 2'147'483'648}},
        {"1.5", {true, 1'610'612'736}},
        {"1e3", {true, 1'073'741'824'000}},
        {"+0.5", {true, 536'870'912}},
        {"", {true, std::nullopt}},
        {" \t\n", {true, std::nullopt}},
        {"0", refused},
        {"-1", refused},
        {"-2", refused},
        {"abc", refused},
        {"1,5", refused},
        {"1.5 GB", refused},
        {"inf", refused},
        {"nan", refused},
        {"1e400", refused},
        // Passes the text rule but rounds to nothing; the model refuses it.
        {"0.0000000001", {true, 0}},
        // 2^33 GB is 2^63 bytes: one past the largest signed 64-bit count.
        {"8589934592", refused},
        {"1e10", refused},
        {"8589934591", {true, 9'223'372'035'781'033'984}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseGigabytesInput(c.text), c.expected) << '"' << c.text << '"';
}

TEST(GigabyteTextTest, StoredCapsShowAsWholeOrTwoDecimalGigabytesInAnyLocale) {
    // The application runs in the user's locale; a comma never appears.
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = before ? before : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(formatGigabytesInput(5'368'709'120), "5");
    EXPECT_EQ(formatGigabytesInput(5'373'004'087), "5");
    EXPECT_EQ(formatGigabytesInput(1'610'612'736), "1.50");
    EXPECT_EQ(formatGigabytesInput(10'737'418), "0");
    EXPECT_EQ(parseGigabytesInput("1.5").bytes, 1'610'612'736);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(GigabyteTextTest, AnUntouchedFieldKeepsTheExactStoredBytes) {
    const ShownCap shown{formatGigabytesInput(5'373'004'087), 5'373'004'087};
    EXPECT_EQ(readCapField("5", shown).bytes, 5'373'004'087);
    EXPECT_EQ(readCapField(" 5 ", shown).bytes, 5'373'004'087);
    // Typed anew, the text is read as typed.
    EXPECT_EQ(readCapField("5.0", shown).bytes, 5'368'709'120);
    // A cap below a hundredth of a gigabyte shows as 0 and still saves.
    const ShownCap tiny{formatGigabytesInput(10'000), 10'000};
    EXPECT_EQ(tiny.text, "0");
    EXPECT_EQ(readCapField("0", tiny), (GigabyteInput{true, 10'000}));
    EXPECT_FALSE(readCapField("0", std::nullopt).valid);
    EXPECT_EQ(readCapField("", shown), (GigabyteInput{true, std::nullopt}));
}

}  // namespace
}  // namespace tavro
