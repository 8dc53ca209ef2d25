// The times of the trim sheet's fields: written from seconds, read from
// what the user types, in the C locale whatever the desktop's language.

#include "app/player/editable_timestamp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(EditableTimestampTest, FormatsMinutesOrHoursWithATenthWhenTheFractionShows) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},          {0.04, "0:00"},      {-1, "0:00"},         {nan, "0:00"},        {inf, "0:00"},
        {-inf, "0:00"},       {0.05, "0:00.1"},    {61, "1:01"},         {65.3, "1:05.3"},     {83.46, "1:23.5"},
        {600, "10:00"},       {3600, "1:00:00"},   {3725.5, "1:02:05.5"}, {62.5, "1:02.5"},    {125, "2:05"},
        {5400, "1:30:00"},    {359999, "99:59:59"}, {1.04, "0:01"},
        // Rounded to tenths before the split: the carry reaches the
        // minutes and hours, so the text stays one the parser reads back.
        {59.96, "1:00.0"},    {119.95, "2:00.0"},  {3599.97, "1:00:00.0"}, {1.96, "0:02.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(EditableTimestamp::format(c.seconds), c.text) << c.seconds;
}

TEST(EditableTimestampTest, ReadsSecondsMinutesAndHoursInEveryForm) {
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"0:00", 0},        {"1:30", 90},        {"90:00", 5400},      {"1:2:3", 3723},    {"1.5", 1.5},
        {"1:30.5", 90.5},   {"  1:30 \n", 90},   {"1e2", 100},         {"0x10", 16},       {"+5", 5},
        {"1:00:00", 3600},  {"0:59.9", 59.9},    {"1:00.0", 60},       {"2:05", 125},
        // Refused: empty, negative, out of range, empty pieces, blanks at
        // a colon, too many pieces, not finite, not a number.
        {"", std::nullopt},       {" \t", std::nullopt},    {"-1", std::nullopt},     {"1:60", std::nullopt},
        {"1:60:00", std::nullopt}, {"1:00:60", std::nullopt}, {"1::2", std::nullopt},  {":30", std::nullopt},
        {"30:", std::nullopt},     {"1: 30", std::nullopt},  {"1 :30", std::nullopt},  {"1:2:3:4", std::nullopt},
        {"inf", std::nullopt},     {"nan", std::nullopt},    {"abc", std::nullopt},    {"1,5", std::nullopt},
        {"1:-0.5", std::nullopt},  {"1e400", std::nullopt},  {"12abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(EditableTimestamp::parse(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(EditableTimestampTest, WhatIsWrittenReadsBackToTheRoundedValue) {
    for (double seconds : {0.0, 0.05, 1.96, 59.94, 59.96, 83.46, 3599.95, 3725.5, 86399.99, 123456.7}) {
        const auto text = EditableTimestamp::format(seconds);
        const auto read = EditableTimestamp::parse(text);
        ASSERT_TRUE(read) << seconds << " -> " << text;
        EXPECT_NEAR(*read, seconds, 0.05 + 1e-9) << seconds << " -> " << text;
    }
}

TEST(EditableTimestampTest, ADecimalCommaLocaleChangesNothing) {
    // The application runs in the desktop's locale (Qt sets it from the
    // environment); the fields speak the C locale regardless.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool switched = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                          std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    EXPECT_EQ(EditableTimestamp::parse("1:30.5"), 90.5);
    EXPECT_EQ(EditableTimestamp::parse("1,5"), std::nullopt);
    EXPECT_EQ(EditableTimestamp::format(83.46), "1:23.5");
    std::setlocale(LC_ALL, before.c_str());
    if (!switched) GTEST_SKIP() << "no decimal-comma locale is installed; checked in the current one only";
}

}  // namespace
}  // namespace tavro
