// Local start times against stored instants across daylight-saving changes,
// month ends and leap days, in zones with whole- and half-hour shifts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/model/engine_error.h"
#include "core/queue/scheduled_start_time.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace S = ScheduledStartTime;

// Expected sentences are spelled out here in full, so a change of wording in the resolver fails
// these tests.
const std::string formatMessage = "Enter a date as YYYY-MM-DD and a 24-hour time as HH:mm.";
const std::string dateMessage = "That calendar date does not exist. Choose a valid date.";
// Builds the expected refusal for one zone. The table below also expects this sentence for times
// outside the accepted range, such as 1970-01-01 00:00 at UTC, not just for times jumped over by a
// clock change.
std::string skipped(const std::string& zone) {
    return "That local time does not exist in " + zone +
           ", for example during a daylight-saving change. Choose another time.";
}

// The instant of a wall time read at UTC.
std::int64_t utcWall(int y, unsigned m, unsigned d, int hour, int minute) {
    using namespace std::chrono;
    // Dividing the days since 1970 by one second gives a plain count of seconds, to which the time
    // of day is added. 1970-01-02 01:01 gives 86400 + 3600 + 60 = 90060.
    return sys_days{year{y} / month{m} / day{d}}.time_since_epoch() / seconds(1) + hour * 3600 + minute * 60;
}

// The instants, or the refusal's sentence.
std::vector<std::int64_t> resolved(const std::string& date, const std::string& time, const std::string& zone,
                                   std::string* refusal) {
    // The refusal is written only when resolve throws, so a caller that passes in an empty string
    // and finds it still empty knows the time was accepted.
    try {
        return S::resolve(date, time, zone);
    } catch (const EngineError& error) {
        // Every refusal must carry this one code; only the sentence tells the cases apart.
        EXPECT_EQ(error.code(), "badManifest");
        *refusal = error.message();
        // An empty list matches the empty offsets of a refused case, so callers compare accepted
        // and refused times in the same way.
        return {};
    }
}

// Each case is checked in both directions: the local text must resolve to the expected instants,
// and each of those instants must show as the same text again.
TEST(ScheduledStartTimeTest, LocalTimesAcrossDaylightSavingChanges) {
    struct Case {
        const char* zone;
        const char* date;
        const char* time;
        // Offsets (seconds east of UTC) of the instants, earliest instant
        // first; empty: refused with `refusal`.
        std::vector<std::int64_t> offsets;
        // Stays empty for an accepted time, which makes the comparison below also prove that no
        // refusal was raised.
        std::string refusal;
    };
    const std::string berlin = "Europe/Berlin", newYork = "America/New_York", lordHowe = "Australia/Lord_Howe";
    // The cases sit on both edges of each change, where an error of one minute would show. The
    // range ends depend on the instant, not the local text: 23:00 on 9999-12-31 is 12:00 UTC that
    // day in Lord Howe at +11:00, but 04:00 UTC on the next day, in year 10000, in New York at
    // -05:00.
    const Case cases[] = {
        // Europe/Berlin: forward 02:00 -> 03:00 on 30 March, back 03:00 -> 02:00 on 26 October 2025.
        {"Europe/Berlin", "2025-03-30", "01:59", {3600}, ""},
        {"Europe/Berlin", "2025-03-30", "02:30", {}, skipped(berlin)},
        {"Europe/Berlin", "2025-03-30", "03:00", {7200}, ""},
        {"Europe/Berlin", "2025-10-26", "02:30", {7200, 3600}, ""},
        {"Europe/Berlin", "2025-10-26", "03:00", {3600}, ""},
        {"Europe/Berlin", "2024-02-29", "12:00", {3600}, ""},
        {"Europe/Berlin", "2025-02-29", "12:00", {}, dateMessage},
        {"Europe/Berlin", "2025-03-31", "23:59", {7200}, ""},
        // America/New_York: forward 02:00 -> 03:00 on 9 March, back 02:00 -> 01:00 on 2 November 2025.
        {"America/New_York", "2025-03-09", "02:00", {}, skipped(newYork)},
        {"America/New_York", "2025-03-09", "02:59", {}, skipped(newYork)},
        {"America/New_York", "2025-03-09", "03:00", {-14400}, ""},
        {"America/New_York", "2025-11-02", "01:00", {-14400, -18000}, ""},
        {"America/New_York", "2025-11-02", "01:59", {-14400, -18000}, ""},
        {"America/New_York", "2025-11-02", "02:00", {-18000}, ""},
        {"America/New_York", "2024-02-29", "23:30", {-18000}, ""},
        {"America/New_York", "2025-04-31", "09:00", {}, dateMessage},
        {"America/New_York", "2025-04-30", "23:59", {-14400}, ""},
        // Australia/Lord_Howe: half an hour: back 02:00 -> 01:30 on 6 April, forward 02:00 -> 02:30 on
        // 5 October 2025.
        {"Australia/Lord_Howe", "2025-04-06", "01:29", {39600}, ""},
        {"Australia/Lord_Howe", "2025-04-06", "01:30", {39600, 37800}, ""},
        {"Australia/Lord_Howe", "2025-04-06", "01:59", {39600, 37800}, ""},
        {"Australia/Lord_Howe", "2025-04-06", "02:00", {37800}, ""},
        {"Australia/Lord_Howe", "2025-10-05", "02:00", {}, skipped(lordHowe)},
        {"Australia/Lord_Howe", "2025-10-05", "02:29", {}, skipped(lordHowe)},
        {"Australia/Lord_Howe", "2025-10-05", "02:30", {39600}, ""},
        {"Australia/Lord_Howe", "2028-02-29", "00:00", {39600}, ""},
        {"Australia/Lord_Howe", "2025-06-31", "00:00", {}, dateMessage},
        {"Australia/Lord_Howe", "2025-12-31", "23:59", {39600}, ""},
        // UTC: one instant for every valid time, except the very first second of 1970.
        {"UTC", "2025-03-30", "02:30", {0}, ""},
        {"UTC", "1970-01-01", "00:00", {}, skipped("UTC")},
        {"UTC", "1970-01-01", "00:01", {0}, ""},
        {"Europe/Berlin", "1970-01-01", "00:30", {}, skipped(berlin)},
        // Late on the last day: within range ahead of UTC, past it behind.
        {"Australia/Lord_Howe", "9999-12-31", "23:00", {39600}, ""},
        {"America/New_York", "9999-12-31", "23:00", {}, skipped(newYork)},
    };
    for (const auto& c : cases) {
        int y = 0, m = 0, d = 0, hh = 0, mm = 0;
        // Only splits the numbers and checks nothing. An impossible date such as 2025-02-29 does
        // no harm, because its case has no offsets and utcWall is never called for it.
        std::sscanf(c.date, "%d-%d-%d", &y, &m, &d);
        std::sscanf(c.time, "%d:%d", &hh, &mm);
        std::vector<std::int64_t> expected;
        // A local time minus its offset is the instant. Berlin's 02:30 on 26 October becomes 00:30
        // UTC with 7200 and 01:30 UTC with 3600, so the larger offset must come first to keep the
        // earliest instant first.
        for (const auto offset : c.offsets) expected.push_back(utcWall(y, m, d, hh, mm) - offset);
        std::string refusal;
        // Compares order as well as values, and fills the refusal that the next check reads.
        EXPECT_EQ(resolved(c.date, c.time, c.zone, &refusal), expected) << c.zone << " " << c.date << " " << c.time;
        EXPECT_EQ(refusal, c.refusal) << c.zone << " " << c.date << " " << c.time;
        // What the editor shows for an instant resolves to it again.
        for (const auto instant : expected) {
            const auto shown = S::fields(std::chrono::sys_seconds(std::chrono::seconds(instant)), c.zone);
            EXPECT_EQ(shown, (S::Fields{c.date, c.time})) << c.zone << " " << c.date << " " << c.time;
            const auto again = S::resolve(shown.date, shown.time, c.zone);
            // Membership is tested, not equality: both instants of a repeated hour show the same
            // text, so resolving it returns two and the text alone cannot tell which was meant.
            EXPECT_NE(std::ranges::find(again, instant), again.end());
        }
    }
}

TEST(ScheduledStartTimeTest, MalformedTextIsRefusedWithTheFormatSentence) {
    // Marks the border with the date sentence: a month outside 1 to 12 or a day outside 1 to 31 is
    // a format refusal, while 2025-04-31 in the test above has the right form and fails as a date.
    // A year before 1970 is a format refusal too.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-1-05", "09:05"},  {"2025/01/05", "09:05"}, {" 2025-01-05", "09:05"}, {"2025-01-05 ", "09:05"},
        {"2025-01-05x", "09:05"}, {"2025-01-05", "9:05"},  {"2025-01-05", "09:5"},   {"2025-01-05", "24:00"},
        {"2025-01-05", "09:60"}, {"1969-12-31", "23:59"}, {"２０２５-01-05", "09:05"}, {"2025-01-05", "09:05:00"},
        {"2025-00-05", "09:05"}, {"2025-13-05", "09:05"}, {"2025-01-00", "09:05"},   {"2025-01-32", "09:05"},
        {"2025--01-05", "09:05"}, {"", ""},
    };
    for (const auto& [date, time] : cases) {
        // Fresh for each case, so a sentence left by the one before cannot satisfy the check.
        std::string refusal;
        EXPECT_TRUE(resolved(date, time, "Europe/Berlin", &refusal).empty()) << date << " " << time;
        EXPECT_EQ(refusal, formatMessage) << date << " " << time;
    }
}

TEST(ScheduledStartTimeTest, LabelsShowTheZoneAndItsOffset) {
    const struct {
        std::int64_t at;
        const char* zone;
        // Compared as a whole, including the middle dots and the true minus sign, which is not the
        // ASCII hyphen used in the date.
        const char* label;
    } cases[] = {
        {utcWall(2031, 1, 15, 14, 30), "America/New_York", "2031-01-15 09:30 · America/New_York · UTC−05:00"},
        {utcWall(2031, 1, 15, 14, 30), "America/St_Johns", "2031-01-15 11:00 · America/St_Johns · UTC−03:30"},
        {utcWall(2031, 1, 15, 14, 30), "Asia/Kathmandu", "2031-01-15 20:15 · Asia/Kathmandu · UTC+05:45"},
        {utcWall(2031, 1, 15, 14, 30), "UTC", "2031-01-15 14:30 · UTC · UTC+00:00"},
        // Either side of the half-hour jump.
        {utcWall(2025, 10, 4, 15, 29), "Australia/Lord_Howe", "2025-10-05 01:59 · Australia/Lord_Howe · UTC+10:30"},
        {utcWall(2025, 10, 4, 15, 30), "Australia/Lord_Howe", "2025-10-05 02:30 · Australia/Lord_Howe · UTC+11:00"},
    };
    // The offset must be the one in force at that instant: 15:29 UTC plus 10:30 shows 01:59, and a
    // minute later 15:30 plus 11:00 shows 02:30.
    for (const auto& c : cases) EXPECT_EQ(S::label(c.at, c.zone), c.label) << c.zone;
}

}  // namespace
}  // namespace tavro
