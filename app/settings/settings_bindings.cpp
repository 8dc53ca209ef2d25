/*
 * Converts settings between what a control shows and what is stored, in pure functions that share
 * no state. The view calls the "Shown" ones to fill the form and the "Stored" ones on user input;
 * out-of-range rates, counts and ports are clamped, not refused.
 */
#include "app/settings/settings_bindings.h"

#include <algorithm>

#include "app/model/app_settings.h"

namespace tavro::SettingsBindings {

std::int64_t heightShown(const std::optional<std::int64_t>& maxHeight) { return maxHeight.value_or(0); }

std::optional<std::int64_t> heightStored(std::int64_t picked) {
    if (picked == 0) return std::nullopt;
    return picked;
}

SpeedPreset speedStored(SpeedPreset picked) {
    return picked == SpeedPreset::useDefault ? SpeedPreset::unlimited : picked;
}

std::int64_t kbShown(std::int64_t bytesPerSecond) {
    if (bytesPerSecond < SettingsLimits::bytesPerKB) return 1;
    return bytesPerSecond / SettingsLimits::bytesPerKB;
}

std::int64_t kbStored(std::int64_t kbPerSecond) {
    // Clamping before the multiplication keeps it from overflowing. An entry of 10 becomes 64,
    // stored as 65,536 bytes per second.
    const std::int64_t kb =
        std::clamp(kbPerSecond, SettingsLimits::minimumKBPerSecond, SettingsLimits::maximumKBPerSecond);
    return kb * SettingsLimits::bytesPerKB;
}

std::int64_t kbStepped(std::int64_t shownKB, std::int64_t step, bool up) {
    // A typed 200,000 stepped down by 256 lands on 102,400, not 199,744.
    const std::int64_t next = up ? shownKB + step : shownKB - step;
    return std::clamp(next, SettingsLimits::minimumKBPerSecond, SettingsLimits::stepperMaximumKBPerSecond);
}

std::int64_t concurrentStored(std::int64_t picked) {
    return std::clamp(picked, SettingsDefaults::minConcurrent, SettingsDefaults::maxConcurrentLimit);
}

std::int64_t portStored(std::int64_t entered) {
    return std::clamp(entered, SettingsLimits::minimumPort, SettingsLimits::maximumPort);
}

std::optional<std::string> usernameStored(const std::string& typed) {
    if (typed.empty()) return std::nullopt;
    return typed;
}

}  // namespace tavro::SettingsBindings
