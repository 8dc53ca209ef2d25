/*
 * Checks the reading of HTTP dates and the waits that RetryPolicy derives from them. A Retry-After
 * value passes through retryAfterSeconds as a number or a date, and delay then either caps that
 * wait or, when there is no usable value, computes a jittered back-off from the attempt number.
 * The current time is a parameter, so the tests can use fixed instants and need no real clock.
 * Statuses worth retrying and the header lookup are covered at the end.
 */
#include "core/http/retry_policy.h"

#include <gtest/gtest.h>

#include <clocale>

#include "core/http/http_date.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

// Counts in UTC with the calendar types, so the machine's time zone has no influence. The date
// must lie within the clock's range, since the result is converted to its finer unit.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days(year{y} / month{mo} / day{d}) + hours(h) + minutes(mi) + seconds(s);
}

// Retry-After dates are measured from here, so 06:00:10 on the same day is a wait of 10 seconds.
// It also sets the century of two-digit years: from 2026, 76 is exactly 50 years ahead and stays
// 2076, while 77 would be 51 ahead and becomes 1977.
const auto now = utc(2026, 12, 14, 6, 0, 0);

TEST(HTTPDateTest, ReadsAllThreeForms) {
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> expected;
    };
    // The weekday has to be a real name but is not matched with the date: 1 January 1980 was a
    // Tuesday, and the row that says Wednesday is read all the same.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37)},
        {"Sun Nov  6 08:49:37 1994", utc(1994, 11, 6, 8, 49, 37)},
        {"Mon, 14 Dec 2026 06:00:10 GMT", utc(2026, 12, 14, 6, 0, 10)},
        {"Monday, 14-Dec-26 06:00:10 GMT", utc(2026, 12, 14, 6, 0, 10)},
        {"Thu Feb 29 23:59:59 2024", utc(2024, 2, 29, 23, 59, 59)},
        {"sun, 06 nov 1994 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37)},
        // a two-digit year more than 50 years ahead belongs to the century before
        {"Wednesday, 01-Jan-76 00:00:00 GMT", utc(2076, 1, 1)},
        {"Saturday, 01-Jan-77 00:00:00 GMT", utc(1977, 1, 1)},
        {"Wednesday, 01-Jan-80 00:00:00 GMT", utc(1980, 1, 1)},
        // not dates
        {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 November 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Funday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov 6 08:49 1994", std::nullopt},
        {"Fri Feb 29 00:00:00 2023", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHTTPDate(c.text, now), c.expected) << c.text;
}

TEST(HTTPDateTest, DatesOutsideTheClocksYearsKeepTheirOrder) {
    // The clock holds about 1677 to 2262; every four-digit year is a date.
    const auto latest = system_clock::time_point::max();
    const auto earliest = system_clock::time_point::min();
    struct Case {
        const char* text;
        system_clock::time_point expected;
    };
    // Dates beyond either end are clamped to it, not wrapped, so a far-future date cannot turn up
    // as a past one.
    const Case cases[] = {
        {"Fri, 31 Dec 9999 23:59:59 GMT", latest},
        {"Fri Dec 31 23:59:59 9999", latest},
        {"Sun Jan  1 00:00:00 2263", latest},
        {"Mon, 01 Jan 0001 00:00:00 GMT", earliest},
        {"Mon Jan  1 00:00:00 0001", earliest},
        {"Sat, 01 Jan 0000 00:00:00 GMT", earliest},
        // just inside the range on either side
        {"Fri, 11 Apr 2262 00:00:00 GMT", system_clock::time_point(utc(2262, 4, 11))},
        {"Wed, 22 Sep 1677 00:00:00 GMT", system_clock::time_point(utc(1677, 9, 22))},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHTTPDate(c.text, now), c.expected) << c.text;
}

TEST(RetryPolicyTest, RetryAfterDatesOutsideTheClocksYears) {
    // Far future waits the capped delay, never 0; long past is past.
    for (const char* farFuture : {"Fri, 31 Dec 9999 23:59:59 GMT", "Sun Jan  1 00:00:00 2263"}) {
        const auto wait = RetryPolicy::retryAfterSeconds({{"Retry-After", farFuture}}, now);
        ASSERT_TRUE(wait) << farFuture;
        // From now to the clock's end in 2262 is about 235 years, or 7.4e9 seconds.
        EXPECT_GT(*wait, 7e9) << farFuture;
        EXPECT_EQ(RetryPolicy::delay(0, {{"Retry-After", farFuture}}, now), RetryPolicy::maxDelaySeconds) << farFuture;
    }
    // A `now` before 1970 against the clock's last instant.
    const auto early = system_clock::time_point(utc(1700, 1, 1));
    // From 1700 to 2262 is about 1.77e10 seconds. In nanoseconds that is 1.77e19, more than a
    // signed 64-bit count can hold (about 9.2e18), so the two instants cannot be subtracted in the
    // clock's own unit.
    const auto wait = RetryPolicy::retryAfterSeconds({{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}}, early);
    ASSERT_TRUE(wait);
    EXPECT_GT(*wait, 1.7e10);
    EXPECT_EQ(RetryPolicy::retryAfterSeconds({{"Retry-After", "Mon, 01 Jan 0001 00:00:00 GMT"}}, now), 0.0);
    EXPECT_EQ(RetryPolicy::delay(0, {{"Retry-After", "Mon, 01 Jan 0001 00:00:00 GMT"}}, now), 0.0);
}

TEST(RetryPolicyTest, RetryAfterValues) {
    struct Case {
        const char* value;
        std::optional<double> expected;
    };
    // No value and 0 mean different things: a refused text leaves the wait to the back-off,
    // whereas 0, or a date already past, means retry at once.
    const Case cases[] = {
        {"120", 120.0},
        {"2.5", 2.5},
        {" 7 ", 7.0},
        {"0", 0.0},
        {"1e1", 10.0},
        {"0x10", 16.0},
        {"-5", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"soon", std::nullopt},
        {"2,5", std::nullopt},
        {"Mon, 14 Dec 2026 06:00:10 GMT", 10.0},
        {"Mon, 14 Dec 2026 05:00:00 GMT", 0.0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RetryPolicy::retryAfterSeconds({{"Retry-After", c.value}}, now), c.expected) << c.value;
    }
    EXPECT_EQ(RetryPolicy::retryAfterSeconds({}, now), std::nullopt);
    EXPECT_EQ(RetryPolicy::retryAfterSeconds({{"retry-after", "3"}}, now), 3.0);
}

TEST(RetryPolicyTest, RetryAfterIgnoresTheProcessLocale) {
    // A locale with a decimal comma must not turn "2.5" into 2 or refuse it.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    const auto value = RetryPolicy::retryAfterSeconds({{"Retry-After", "2.5"}}, now);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(value, 2.5);
}

TEST(RetryPolicyTest, ServerWaitsAreCappedButNotJittered) {
    EXPECT_EQ(RetryPolicy::delay(0, {{"Retry-After", "120"}}, now), 30.0);
    EXPECT_EQ(RetryPolicy::delay(5, {{"Retry-After", "2.5"}}, now), 2.5);
    EXPECT_EQ(RetryPolicy::delay(3, {{"Retry-After", "0"}}, now), 0.0);
}

TEST(RetryPolicyTest, BackOffDoublesWithJitterUpToTheCap) {
    struct Case {
        int attempt;
        double low, high;
    };
    // The bounds are 0.75 and 1 times the doubled wait. Attempt 4 gives 16, hence 12 to 16;
    // attempt 5 would give 32 but is capped at 30 before the jitter, hence 22.5 to 30. Negative
    // attempts count as 0, and 1000 must not overflow.
    const Case cases[] = {{-3, 0.75, 1}, {0, 0.75, 1}, {1, 1.5, 2},   {2, 3, 4},       {3, 6, 8},
                          {4, 12, 16},   {5, 22.5, 30}, {6, 22.5, 30}, {1000, 22.5, 30}};
    for (const auto& c : cases) {
        double smallest = 1e9, largest = -1;
        for (int i = 0; i < 200; ++i) {
            // A Retry-After of -5 is refused, so its presence must not suppress the back-off.
            const double wait = RetryPolicy::delay(c.attempt, {{"Retry-After", "-5"}}, now);
            smallest = std::min(smallest, wait);
            largest = std::max(largest, wait);
        }
        EXPECT_GE(smallest, c.low) << c.attempt;
        EXPECT_LE(largest, c.high) << c.attempt;
        // Jittered, not constant.
        EXPECT_LT(smallest, largest) << c.attempt;
    }
}

TEST(RetryPolicyTest, RetryableStatuses) {
    for (std::int64_t status : {429, 500, 503, 599}) EXPECT_TRUE(RetryPolicy::isRetryableStatus(status)) << status;
    for (std::int64_t status : {200, 206, 301, 404, 408, 428, 600, 0}) {
        EXPECT_FALSE(RetryPolicy::isRetryableStatus(status)) << status;
    }
}

TEST(RetryPolicyTest, HeaderValuePrefersTheExactName) {
    const HTTPHeaders headers{{"RETRY-AFTER", "1"}, {"Retry-After", "2"}};
    EXPECT_EQ(RetryPolicy::headerValue(headers, "Retry-After"), "2");
    EXPECT_EQ(RetryPolicy::headerValue(headers, "retry-after"), "1");
    EXPECT_EQ(RetryPolicy::headerValue(headers, "Date"), std::nullopt);
}

}  // namespace
}  // namespace tavro
