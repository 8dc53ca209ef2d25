#pragma once
// How the settings form shows a stored setting and how it stores what the
// user picked or typed: the conversions and limits of each control, apart
// from the widgets so they read as one table.

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/speed_preset.h"

namespace tavro {

namespace SettingsLimits {
// Rates are shown and typed in KB/s of 1,024 bytes; nothing slower than
// 64 KB/s is stored.
inline constexpr std::int64_t bytesPerKB = 1024;
inline constexpr std::int64_t minimumKBPerSecond = 64;
// Only the steppers stop here; a typed rate may be higher.
inline constexpr std::int64_t stepperMaximumKBPerSecond = 102'400;
inline constexpr std::int64_t lowStepKB = 64;
inline constexpr std::int64_t mediumStepKB = 128;
inline constexpr std::int64_t highStepKB = 256;
// The largest typed rate whose byte count still fits a signed 64-bit
// integer; a larger entry stores this.
inline constexpr std::int64_t maximumKBPerSecond = INT64_MAX / bytesPerKB;
inline constexpr std::int64_t minimumPort = 1;
inline constexpr std::int64_t maximumPort = 65'535;
}  // namespace SettingsLimits

namespace SettingsBindings {

// Quality picker: 0 is "Highest available" (no limit stored).
std::int64_t heightShown(const std::optional<std::int64_t>& maxHeight);
std::optional<std::int64_t> heightStored(std::int64_t picked);

// Default speed: the form never stores useDefault; it reads as unlimited.
SpeedPreset speedStored(SpeedPreset picked);

// A rate in KB/s: the stored byte rate divided by 1,024, remainder dropped,
// 1 for anything below 1,024 bytes per second.
std::int64_t kbShown(std::int64_t bytesPerSecond);
// The entered KB/s raised to 64, in bytes per second.
std::int64_t kbStored(std::int64_t kbPerSecond);
// One stepper press from the shown value: up or down by `step`, held to
// 64...102,400.
std::int64_t kbStepped(std::int64_t shownKB, std::int64_t step, bool up);

std::int64_t concurrentStored(std::int64_t picked);

// The manual proxy's port, held to 1...65535.
std::int64_t portStored(std::int64_t entered);
// An empty user name is no user name; any other text is kept as typed.
std::optional<std::string> usernameStored(const std::string& typed);

}  // namespace SettingsBindings

}  // namespace tavro
