#include "core/util/internet_date_time.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

sys_seconds at(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(mi) + seconds(s);
}

TEST(InternetDateTimeTest, ReadsWholeSecondsInAnyZone) {
    const struct {
        const char* text;
        sys_seconds instant;
    } cases[] = {
        {"2024-05-01T09:30:00Z", at(2024, 5, 1, 9, 30)},
        {"2024-05-01T11:30:00+02:00", at(2024, 5, 1, 9, 30)},
        {"2024-05-01T04:00:00-05:30", at(2024, 5, 1, 9, 30)},
        {"2024-02-29T23:59:59Z", at(2024, 2, 29, 23, 59, 59)},
        {"1970-01-01T00:00:00Z", sys_seconds{}},
        {"1969-12-31T23:59:59Z", sys_seconds{seconds{-1}}},
        {"0000-01-01T00:00:00Z", at(0, 1, 1)},
        {"9999-12-31T23:59:59Z", at(9999, 12, 31, 23, 59, 59)},
        {"2000-01-01T00:00:00-23:59", at(2000, 1, 1, 23, 59)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseInternetDateTime(c.text), c.instant) << c.text;
    }
}

TEST(InternetDateTimeTest, RefusesEveryOtherForm) {
    for (const char* text : {
             "", "2024-05-01", "2024-05-01T09:30Z", "2024-05-01T09:30:00", "2024-05-01T09:30:00.5Z",
             "2024-05-01T09:30:00.000Z", "2024-05-01t09:30:00Z", "2024-05-01T09:30:00z", "2024-05-01 09:30:00Z",
             " 2024-05-01T09:30:00Z", "2024-05-01T09:30:00Z ", "2024-05-01T09:30:00+0200", "2024-05-01T09:30:00+02",
             "2024-05-01T09:30:00+24:00", "2024-05-01T09:30:00+02:60", "2023-02-29T00:00:00Z",
             "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z", "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z",
             "2024-05-01T23:60:00Z", "2024-05-01T23:59:60Z", "+2024-05-01T09:30:00Z", "2024-5-01T09:30:00Z",
             "2024-W18-3T09:30:00Z", "2024-122T09:30:00Z", "２０２４-05-01T09:30:00Z", "2024-05-01T09:30:0aZ",
             "2024/05/01T09:30:00Z", "2024-05-01T09:30:00UTC",
             // Offsets that carry the instant out of the years the form writes.
             "0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"}) {
        EXPECT_FALSE(parseInternetDateTime(text)) << text;
    }
}

TEST(InternetDateTimeTest, WritesUtcThatReadsBack) {
    for (const sys_seconds instant : {at(2024, 5, 1, 9, 30), sys_seconds{seconds{-1}}, at(0, 1, 1),
                                      at(9999, 12, 31, 23, 59, 59), at(1900, 3, 1, 1, 2, 3)}) {
        const std::string text = formatInternetDateTime(instant);
        EXPECT_EQ(text.size(), 20u) << text;
        EXPECT_EQ(parseInternetDateTime(text), instant) << text;
    }
    EXPECT_EQ(formatInternetDateTime(at(2024, 5, 1, 9, 30, 7)), "2024-05-01T09:30:07Z");
    EXPECT_THROW(formatInternetDateTime(at(10000, 1, 1)), std::out_of_range);
    EXPECT_THROW(formatInternetDateTime(at(-1, 12, 31)), std::out_of_range);
}

}  // namespace
}  // namespace tavro
