#include "core/model/speed_preset.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(SpeedPresetTest, RawValues) {
    const std::pair<SpeedPreset, const char*> cases[] = {
        {SpeedPreset::useDefault, "default"}, {SpeedPreset::unlimited, "unlimited"},
        {SpeedPreset::low, "low"},            {SpeedPreset::medium, "medium"},
        {SpeedPreset::high, "high"},
    };
    for (const auto& [preset, raw] : cases) {
        EXPECT_EQ(rawValue(preset), raw);
        EXPECT_EQ(fromRawValue<SpeedPreset>(raw), preset) << raw;
    }
    // The case name is not its raw value.
    EXPECT_EQ(fromRawValue<SpeedPreset>("useDefault"), std::nullopt);
    EXPECT_EQ(fromRawValue<SpeedPreset>("Default"), std::nullopt);
}

}  // namespace
}  // namespace tavro
