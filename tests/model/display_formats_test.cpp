/*
 * Pins the exact text for byte counts, rates and durations with tables of boundary values, then
 * formats bytes and rates again under a decimal-comma locale. That last test changes process-wide
 * state, so it gathers its results first, restores the environment and the locale, and only then
 * skips or asserts.
 */
#include "core/model/display_formats.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tavro::Completeness {
namespace TAVRO_TEST_FILE_SCOPE {

struct BytesCase {
    std::int64_t bytes;
    std::string text;
};

// Values below 1024, negative ones included, stay in bytes. KB is whole and cut off, so 2047 /
// 1024 gives 1, while MB has one rounded decimal: 1153434 / 1048576 is about 1.1.
TEST(DisplayFormatsTest, FormatBytes) {
    const std::vector<BytesCase> cases = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {-5, "-5 B"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 B"},
        {1024, "1 KB"},
        {2047, "1 KB"},  // rounded down
        {1048575, "1023 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1101004, "1.0 MB"},  // 1.04999... rounds to nearest, not up
        {1153434, "1.1 MB"},
        {5LL * 1024 * 1024 * 1024, "5120.0 MB"},  // no larger unit
        {std::numeric_limits<std::int64_t>::max(), "8796093022208.0 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatBytes(c.bytes), c.text);
    }
}

// Unlike a byte count, a negative rate is shown as zero: -5 gives 0 B/s here and -5 B from
// formatBytes.
TEST(DisplayFormatsTest, FormatRate) {
    const std::vector<BytesCase> cases = {
        {-5, "0 B/s"},
        {std::numeric_limits<std::int64_t>::min(), "0 B/s"},
        {0, "0 B/s"},
        {1023, "1023 B/s"},
        {2048, "2 KB/s"},
        {3 * 1048576, "3.0 MB/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatRate(c.bytes), c.text);
    }
}

struct DurationCase {
    double seconds;
    std::string text;
};

// Seconds are rounded before they are split, so 3599.5 becomes 3600 and carries into 1:00:00. The
// sign is judged before rounding: -0.2 is unavailable even though it would round to zero, while
// -0.0 is accepted.
TEST(DisplayFormatsTest, FormatDuration) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const std::vector<DurationCase> cases = {
        {0, "0:00"},
        {-0.0, "0:00"},
        {0.4, "0:00"},
        {0.5, "0:01"},  // halves away from zero
        {9, "0:09"},
        {65, "1:05"},
        {59.5, "1:00"},
        {599.6, "10:00"},
        {3599.4, "59:59"},
        {3599.5, "1:00:00"},
        {3661, "1:01:01"},
        {36000, "10:00:00"},
        {360000, "100:00:00"},
        {9.2e18, "2555555555555555:33:20"},
        {-1, "Duration unavailable"},
        {-0.2, "Duration unavailable"},
        {infinity, "Duration unavailable"},
        {-infinity, "Duration unavailable"},
        {std::numeric_limits<double>::quiet_NaN(), "Duration unavailable"},
        {9223372036854775808.0, "Duration unavailable"},  // 2^63 does not fit
        {1e300, "Duration unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatDuration(c.seconds), c.text);
    }
}

// A decimal-comma locale must not leak into the texts. The machine may have
// no such locale installed, so the test compiles one into a private folder.
TEST(DisplayFormatsTest, IgnoresTheProcessLocale) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / "display_formats_locales";
    std::filesystem::create_directories(folder);
    // The path is in quotes because the shell would split a temporary folder with spaces in its
    // name.
    const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());  // warnings exit 1

    const char* previousPath = std::getenv("LOCPATH");
    // Copied because setenv may invalidate the pointer from getenv; an absent variable is kept
    // apart from an empty one, so it can be unset again.
    const std::optional<std::string> savedPath =
        previousPath ? std::optional<std::string>(previousPath) : std::nullopt;
    // Copied too, since a later setlocale call may overwrite the string returned.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    ::setenv("LOCPATH", folder.c_str(), 1);
    const bool applied = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;

    std::array<char, 16> printed{};
    // printf follows the C locale, so 1,5 here proves that the comma was active while the two
    // texts were made.
    std::snprintf(printed.data(), printed.size(), "%.1f", 1.5);
    const std::string bytes = formatBytes(1572864);
    const std::string rate = formatRate(1572864);

    // Restored before any check, because both GTEST_SKIP and a failed ASSERT return at once and
    // would leave later tests in the changed locale.
    std::setlocale(LC_ALL, savedLocale.c_str());
    if (savedPath) {
        ::setenv("LOCPATH", savedPath->c_str(), 1);
    } else {
        ::unsetenv("LOCPATH");
    }
    std::filesystem::remove_all(folder);

    if (!applied) {
        GTEST_SKIP() << "could not build a decimal-comma locale";
    }
    // Without a comma in effect the two checks below would prove nothing.
    ASSERT_EQ(std::string(printed.data()), "1,5") << "the locale did not take effect";
    EXPECT_EQ(bytes, "1.5 MB");
    EXPECT_EQ(rate, "1.5 MB/s");
}

}  // namespace
}  // namespace tavro::Completeness
