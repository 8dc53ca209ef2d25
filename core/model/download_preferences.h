#pragma once
// The application's download settings as the core receives them: preferred
// picture height, reveal on completion, the global speed preset with the
// rates of the limited presets, concurrency, connections per file and the
// proxy. Held in memory only; the application stores its own settings.

#include <cstdint>
#include <optional>

#include "core/model/proxy_configuration.h"
#include "core/model/capture_job.h"
#include "core/model/speed_preset.h"

namespace tavro {

struct DownloadPreferences {
    static constexpr std::int64_t defaultLowBytes = 524'288;        // 512 KiB/s
    static constexpr std::int64_t defaultMediumBytes = 2'097'152;   // 2 MiB/s
    static constexpr std::int64_t defaultHighBytes = 8'388'608;     // 8 MiB/s
    static constexpr std::int64_t minimumPresetBytes = 1'024;
    static constexpr std::int64_t maxConcurrentLimit = 4;
    static constexpr std::int64_t fileConnectionsLimit = 8;

    std::optional<std::int64_t> maxHeight;
    bool revealOnComplete = false;
    SpeedPreset speedPreset = SpeedPreset::unlimited;  // never useDefault
    std::int64_t lowBytesPerSecond = defaultLowBytes;
    std::int64_t mediumBytesPerSecond = defaultMediumBytes;
    std::int64_t highBytesPerSecond = defaultHighBytes;
    std::int64_t maxConcurrent = 2;    // 1 to 4
    std::int64_t fileConnections = 4;  // 1 to 8
    std::optional<ProxyConfiguration> proxy;

    // Clamps the rates, the concurrency and the connections into their
    // ranges. A legacy single rate (`maxBytesPerSecond`, not stored) under
    // the unlimited preset becomes the medium preset at that rate.
    static DownloadPreferences make(std::optional<std::int64_t> maxHeight, bool revealOnComplete,
                                    std::optional<std::int64_t> maxBytesPerSecond, SpeedPreset speedPreset,
                                    std::int64_t lowBytesPerSecond, std::int64_t mediumBytesPerSecond,
                                    std::int64_t highBytesPerSecond, std::int64_t maxConcurrent,
                                    std::int64_t fileConnections, std::optional<ProxyConfiguration> proxy);

    // The rate of the global preset; absent when unlimited.
    std::optional<std::int64_t> maxBytesPerSecond() const;
    // The rate for a job with `preset`: an absent or default preset follows
    // the global one; absent means no limit.
    std::optional<std::int64_t> limit(std::optional<SpeedPreset> preset) const;
    // The job with a selection filled in from the preferred height and its
    // rate set from its preset; nothing else changes.
    CaptureJob applying(const CaptureJob& job) const;

    bool operator==(const DownloadPreferences&) const = default;
};

}  // namespace tavro
