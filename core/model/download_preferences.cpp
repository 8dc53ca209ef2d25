/*
 * Turns raw download settings into a consistent set, then uses that set to complete jobs. Values
 * pass through make first, which bounds the numbers and settles the global preset, so the rate
 * lookups can return a stored rate without checking it again. A job then goes through applying,
 * which fills in the picture selection and asks limit for its rate; limit falls back to the global
 * rate when the job names no preset of its own.
 */
#include "core/model/download_preferences.h"

#include <algorithm>

namespace tavro {

DownloadPreferences DownloadPreferences::make(std::optional<std::int64_t> maxHeight, bool revealOnComplete,
                                              std::optional<std::int64_t> maxBytesPerSecond, SpeedPreset speedPreset,
                                              std::int64_t lowBytesPerSecond, std::int64_t mediumBytesPerSecond,
                                              std::int64_t highBytesPerSecond, std::int64_t maxConcurrent,
                                              std::int64_t fileConnections, std::optional<ProxyConfiguration> proxy) {
    DownloadPreferences preferences;
    preferences.maxHeight = maxHeight;
    preferences.revealOnComplete = revealOnComplete;
    // Rates have a floor but no ceiling: 500 becomes 1,024, while a very large rate is kept as
    // given.
    preferences.lowBytesPerSecond = std::max(lowBytesPerSecond, minimumPresetBytes);
    preferences.mediumBytesPerSecond = std::max(mediumBytesPerSecond, minimumPresetBytes);
    preferences.highBytesPerSecond = std::max(highBytesPerSecond, minimumPresetBytes);
    preferences.maxConcurrent = std::clamp<std::int64_t>(maxConcurrent, 1, maxConcurrentLimit);
    preferences.fileConnections = std::clamp<std::int64_t>(fileConnections, 1, fileConnectionsLimit);
    // A legacy rate of 3,000,000 under unlimited selects medium and replaces the medium rate set
    // above. A legacy rate of 0 or less falls through and leaves the preset unlimited.
    if (maxBytesPerSecond && *maxBytesPerSecond >= 1 && speedPreset == SpeedPreset::unlimited) {
        preferences.speedPreset = SpeedPreset::medium;
        preferences.mediumBytesPerSecond = std::max(*maxBytesPerSecond, minimumPresetBytes);
    } else if (speedPreset == SpeedPreset::useDefault) {
        preferences.speedPreset = SpeedPreset::unlimited;
    } else {
        preferences.speedPreset = speedPreset;
    }
    preferences.proxy = std::move(proxy);
    return preferences;
}

std::optional<std::int64_t> DownloadPreferences::maxBytesPerSecond() const {
    switch (speedPreset) {
        case SpeedPreset::low: return lowBytesPerSecond;
        case SpeedPreset::medium: return mediumBytesPerSecond;
        case SpeedPreset::high: return highBytesPerSecond;
        case SpeedPreset::unlimited:
        case SpeedPreset::useDefault: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> DownloadPreferences::limit(std::optional<SpeedPreset> preset) const {
    // An absent preset is read as useDefault, so both take the global rate. An explicit unlimited
    // lifts the limit even when the global preset has one.
    switch (preset.value_or(SpeedPreset::useDefault)) {
        case SpeedPreset::unlimited: return std::nullopt;
        case SpeedPreset::low: return lowBytesPerSecond;
        case SpeedPreset::medium: return mediumBytesPerSecond;
        case SpeedPreset::high: return highBytesPerSecond;
        case SpeedPreset::useDefault: return maxBytesPerSecond();
    }
    return std::nullopt;
}

CaptureJob DownloadPreferences::applying(const CaptureJob& job) const {
    CaptureJob applied = job;
    if (!applied.selection) {
        applied.selection = maxHeight ? Selection{Selection::Mode::height, maxHeight, std::nullopt}
                                      : Selection{Selection::Mode::best, std::nullopt, std::nullopt};
    } else if (applied.selection->mode == Selection::Mode::best && maxHeight) {
        applied.selection = Selection{Selection::Mode::height, maxHeight, std::nullopt};
    }
    // Overwrites any rate the incoming job carried, clearing it when the preset gives no limit.
    applied.maxBytesPerSecond = limit(job.speedPreset);
    return applied;
}

}  // namespace tavro
