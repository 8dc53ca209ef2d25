/*
 * Tests how download preferences are brought into range when built and then merged into a job.
 * make settles the preset and the rates, limit resolves a job's preset against the global one, and
 * applying returns a job with its selection and rate filled in. The helpers preferences and job
 * fix the values a test does not vary, so a row shows only what matters to it.
 */
#include "core/model/download_preferences.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Taken from the class, so the expected rates follow when its defaults change.
constexpr auto low = DownloadPreferences::defaultLowBytes;
constexpr auto medium = DownloadPreferences::defaultMediumBytes;
constexpr auto high = DownloadPreferences::defaultHighBytes;

DownloadPreferences preferences(SpeedPreset preset, std::optional<std::int64_t> maxHeight = std::nullopt,
                                std::optional<std::int64_t> legacyRate = std::nullopt) {
    // The 2 and 4 are a concurrency and a connection count already within range, so make leaves
    // them as they are.
    return DownloadPreferences::make(maxHeight, false, legacyRate, preset, low, medium, high, 2, 4, std::nullopt);
}

TEST(DownloadPreferencesTest, ConstructionClampsIntoRange) {
    // Rates have a floor of 1024: a low of 0 is raised to it, while 1024 and 1025 pass unchanged.
    // After clamping, low and medium may be equal.
    const auto p = DownloadPreferences::make(720, true, std::nullopt, SpeedPreset::low, 0, 1024, 1025, 0, -5, std::nullopt);
    EXPECT_EQ(p.lowBytesPerSecond, 1024);
    EXPECT_EQ(p.mediumBytesPerSecond, 1024);
    EXPECT_EQ(p.highBytesPerSecond, 1025);
    EXPECT_EQ(p.maxConcurrent, 1);
    EXPECT_EQ(p.fileConnections, 1);
    EXPECT_EQ(p.maxHeight, 720);
    EXPECT_TRUE(p.revealOnComplete);

    struct Row {
        std::int64_t concurrent, connections, expectedConcurrent, expectedConnections;
    };
    // Concurrency is held to 1 to 4 and connections to 1 to 8, so 9 and 20 become 4 and 8, and 3
    // and 6 stay.
    for (const Row& row : {Row{0, -5, 1, 1}, Row{3, 6, 3, 6}, Row{9, 20, 4, 8}}) {
        const auto q = DownloadPreferences::make(std::nullopt, false, std::nullopt, SpeedPreset::unlimited, low, medium,
                                                 high, row.concurrent, row.connections, std::nullopt);
        EXPECT_EQ(q.maxConcurrent, row.expectedConcurrent);
        EXPECT_EQ(q.fileConnections, row.expectedConnections);
    }
}

// A legacy rate counts only when it is above zero and the preset is explicitly unlimited. It then
// replaces the medium rate and selects the medium preset: 300 overrides the given 5'000'000 and is
// raised to the floor of 1024. useDefault resolves to unlimited and ignores the legacy rate.
TEST(DownloadPreferencesTest, LegacyRateAndDefaultPreset) {
    struct Row {
        const char* what;
        SpeedPreset given;
        std::optional<std::int64_t> legacy;
        std::int64_t givenMedium;
        SpeedPreset expectedPreset;
        std::int64_t expectedMedium;
        std::optional<std::int64_t> expectedRate;
    };
    const Row rows[] = {
        {"default is unlimited", SpeedPreset::useDefault, std::nullopt, medium, SpeedPreset::unlimited, medium,
         std::nullopt},
        {"legacy rate becomes medium", SpeedPreset::unlimited, 300, 5'000'000, SpeedPreset::medium, 1024, 1024},
        {"large legacy rate kept", SpeedPreset::unlimited, 3'000'000, medium, SpeedPreset::medium, 3'000'000,
         3'000'000},
        {"legacy rate 0 ignored", SpeedPreset::unlimited, 0, medium, SpeedPreset::unlimited, medium, std::nullopt},
        {"legacy rate under a chosen preset ignored", SpeedPreset::low, 300, medium, SpeedPreset::low, medium, low},
        {"legacy rate with default ignored", SpeedPreset::useDefault, 300, medium, SpeedPreset::unlimited, medium,
         std::nullopt},
        {"high", SpeedPreset::high, std::nullopt, medium, SpeedPreset::high, medium, high},
    };
    for (const auto& row : rows) {
        const auto p = DownloadPreferences::make(std::nullopt, false, row.legacy, row.given, low, row.givenMedium,
                                                 high, 2, 4, std::nullopt);
        EXPECT_EQ(p.speedPreset, row.expectedPreset) << row.what;
        EXPECT_EQ(p.mediumBytesPerSecond, row.expectedMedium) << row.what;
        // An empty result means no limit, so it must not be confused with a rate of zero.
        EXPECT_EQ(p.maxBytesPerSecond(), row.expectedRate) << row.what;
    }
}

// A job with no preset and one with useDefault both follow the global setting. An explicit preset
// wins in either direction, so an unlimited job under a low global preset has no limit.
TEST(DownloadPreferencesTest, LimitPerJobPreset) {
    const auto globalHigh = preferences(SpeedPreset::high);
    const auto globalLow = preferences(SpeedPreset::low);
    const auto globalUnlimited = preferences(SpeedPreset::unlimited);
    EXPECT_EQ(globalHigh.limit(std::nullopt), high);
    EXPECT_EQ(globalHigh.limit(SpeedPreset::useDefault), high);
    EXPECT_EQ(globalLow.limit(SpeedPreset::unlimited), std::nullopt);
    EXPECT_EQ(globalLow.limit(SpeedPreset::medium), medium);
    EXPECT_EQ(globalUnlimited.limit(SpeedPreset::low), low);
    EXPECT_EQ(globalUnlimited.limit(std::nullopt), std::nullopt);
}

// Fills in fields that applying has to leave alone; the 6 connections differ from the 4 in
// preferences, so copying the global count into the job would show up.
CaptureJob job(std::optional<Selection> selection, std::optional<SpeedPreset> preset = std::nullopt,
               std::optional<std::int64_t> rate = std::nullopt) {
    CaptureJob j;
    j.jobId = "J";
    j.source.url = "https://example.com/v";
    j.selection = std::move(selection);
    j.speedPreset = preset;
    j.maxBytesPerSecond = rate;
    j.fileConnections = 6;
    j.queueId = "Q";
    j.categoryId = "C";
    return j;
}

// The preferred height is used only when the job has no selection or asks for best. It then
// replaces the whole selection, so the format id f1 is dropped at 720, but kept when there is no
// preferred height.
TEST(DownloadPreferencesTest, ApplyingFillsSelectionAndRate) {
    using Mode = Selection::Mode;
    struct Row {
        const char* what;
        std::optional<Selection> given;
        std::optional<std::int64_t> maxHeight;
        Selection expected;
    };
    const Row rows[] = {
        {"none, preferred height", std::nullopt, 720, {Mode::height, 720, std::nullopt}},
        {"none, no preference", std::nullopt, std::nullopt, {Mode::best, std::nullopt, std::nullopt}},
        {"best with a format id", Selection{Mode::best, std::nullopt, "f1"}, 720, {Mode::height, 720, std::nullopt}},
        {"best without preference", Selection{Mode::best, std::nullopt, "f1"}, std::nullopt,
         {Mode::best, std::nullopt, "f1"}},
        {"audio only wins", Selection{Mode::audioOnly, std::nullopt, std::nullopt}, 720,
         {Mode::audioOnly, std::nullopt, std::nullopt}},
        {"format wins", Selection{Mode::format, std::nullopt, "f2"}, 720, {Mode::format, std::nullopt, "f2"}},
        {"own height wins", Selection{Mode::heightLimit, 480, std::nullopt}, 720, {Mode::heightLimit, 480, std::nullopt}},
    };
    for (const auto& row : rows) {
        const auto applied = preferences(SpeedPreset::unlimited, row.maxHeight).applying(job(row.given));
        EXPECT_EQ(applied.selection, row.expected) << row.what;
    }
}

// The job's own rate is never kept as given: it is recomputed from the presets, so 1000 under
// unlimited disappears and 1 under high becomes the high rate.
TEST(DownloadPreferencesTest, ApplyingSetsTheRateAndNothingElse) {
    struct Row {
        const char* what;
        SpeedPreset global;
        std::optional<SpeedPreset> jobPreset;
        std::optional<std::int64_t> jobRate;
        std::optional<std::int64_t> expected;
    };
    const Row rows[] = {
        {"unlimited job drops its rate", SpeedPreset::low, SpeedPreset::unlimited, 1000, std::nullopt},
        {"high job gets the high rate", SpeedPreset::low, SpeedPreset::high, 1, high},
        {"no preset follows a global unlimited", SpeedPreset::unlimited, std::nullopt, 5000, std::nullopt},
        {"default preset follows the global", SpeedPreset::medium, SpeedPreset::useDefault, std::nullopt, medium},
    };
    for (const auto& row : rows) {
        const auto original = job(std::nullopt, row.jobPreset, row.jobRate);
        const auto applied = preferences(row.global).applying(original);
        EXPECT_EQ(applied.maxBytesPerSecond, row.expected) << row.what;
        // The job's preset stays as it was, even when absent or useDefault; only the rate records
        // what it resolved to.
        EXPECT_EQ(applied.speedPreset, original.speedPreset) << row.what;
        // Only the selection and the rate may differ.
        auto expected = original;
        // Copying over the two fields that may change and then comparing whole jobs catches a
        // change in any other field that equality covers, without listing them here.
        expected.selection = applied.selection;
        expected.maxBytesPerSecond = applied.maxBytesPerSecond;
        EXPECT_EQ(applied, expected) << row.what;
    }
}

}  // namespace
}  // namespace tavro
