#pragma once
// The user's application preferences as one value, kept in the settings
// file (QSettingsDefaultsStore). load() runs once, when the application
// starts; the settings commands call save() when they apply a change. The
// proxy password is never kept here (ProxyCredentialStore).
//
// Before anything is read, load() carries the preferences of the product's
// earlier name over from its settings file, once per user: the 13 keys of
// SettingsKeys::migrated that the current file lacks.
//
// A stored download folder that no longer exists is not used for this run:
// the default folder stands in, and missingOutputDirectory names the
// stored one so the user is told (outputDirectoryNotice()). The stored
// folder stays in the file until the user chooses another one, so a drive
// that was merely unplugged is used again once it is back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/model/download_preferences.h"
#include "core/model/proxy_configuration.h"
#include "core/model/speed_preset.h"

namespace tavro {

class AppPaths;
class QSettingsDefaultsStore;
class UserDefaultsStore;

namespace SettingsKeys {
inline constexpr std::string_view outputDirectory = "outputDirectory";
inline constexpr std::string_view preferredMaxHeight = "preferredMaxHeight";
inline constexpr std::string_view revealOnComplete = "revealOnComplete";
inline constexpr std::string_view playOnComplete = "playOnComplete";
inline constexpr std::string_view speedPreset = "speedPreset";
inline constexpr std::string_view speedLowBytes = "speedLowBytes";
inline constexpr std::string_view speedMediumBytes = "speedMediumBytes";
inline constexpr std::string_view speedHighBytes = "speedHighBytes";
inline constexpr std::string_view maxConcurrent = "maxConcurrent";
inline constexpr std::string_view debugLogging = "debugLogging";
inline constexpr std::string_view maxBytesPerSecond = "maxBytesPerSecond";
inline constexpr std::string_view proxyMode = "proxyMode";
inline constexpr std::string_view proxyScheme = "proxyScheme";
inline constexpr std::string_view proxyHost = "proxyHost";
inline constexpr std::string_view proxyPort = "proxyPort";
inline constexpr std::string_view proxyUsername = "proxyUsername";
// Read by the application at start, not part of AppSettings.
inline constexpr std::string_view extensionId = "extensionId";
inline constexpr std::string_view didSeeFirstRun = "didSeeFirstRun";

// The keys carried over from the earlier product's settings; the proxy keys
// are not among them.
std::span<const std::string> migrated();
}  // namespace SettingsKeys

namespace SettingsDefaults {
inline constexpr std::int64_t lowBytesPerSecond = 524'288;       // 512 KiB/s
inline constexpr std::int64_t mediumBytesPerSecond = 2'097'152;  // 2 MiB/s
inline constexpr std::int64_t highBytesPerSecond = 8'388'608;    // 8 MiB/s
inline constexpr std::int64_t maxConcurrent = 2;
inline constexpr std::int64_t minConcurrent = 1;
inline constexpr std::int64_t maxConcurrentLimit = 4;
inline constexpr std::int64_t proxyPort = 8080;
// A stored single rate up to this many bytes per second reads as the low
// preset, up to mediumPresetCeiling as medium, above it as high.
inline constexpr std::int64_t lowPresetCeiling = 786'432;       // 768 KiB/s
inline constexpr std::int64_t mediumPresetCeiling = 4'194'304;  // 4 MiB/s
// Connections per file in the download preferences sent to the queue.
inline constexpr std::int64_t fileConnections = 4;
}  // namespace SettingsDefaults

struct AppSettings {
    std::filesystem::path outputDirectory;
    std::optional<std::int64_t> maxHeight;  // absent: no limit
    bool revealOnComplete = false;
    bool playOnComplete = false;
    SpeedPreset speedPreset = SpeedPreset::unlimited;
    std::int64_t lowBytesPerSecond = SettingsDefaults::lowBytesPerSecond;
    std::int64_t mediumBytesPerSecond = SettingsDefaults::mediumBytesPerSecond;
    std::int64_t highBytesPerSecond = SettingsDefaults::highBytesPerSecond;
    std::int64_t maxConcurrent = SettingsDefaults::maxConcurrent;  // 1 to 4 when loaded
    bool debugLogging = false;
    ProxyConfiguration proxy;  // without the password
    // The stored download folder that was missing at load, while the
    // default folder stands in for it; absent otherwise.
    std::optional<std::filesystem::path> missingOutputDirectory;

    bool operator==(const AppSettings&) const = default;

    // Reads the settings file, after carrying the earlier product's settings
    // over (the earlier file is opened only while that has not happened
    // yet). Never fails: every absent, mistyped or out-of-range value falls
    // back to its default. The output folder is not created here.
    static AppSettings load(QSettingsDefaultsStore& current, const AppPaths& paths);
    // The same over stores the caller opened; `legacy` may be null.
    static AppSettings load(QSettingsDefaultsStore& current, const UserDefaultsStore* legacy,
                            const std::filesystem::path& defaultOutput);

    // Writes every field to the settings file, the values as they stand
    // (nothing is clamped). While the default folder stands in for a missing
    // one, the stored folder is left as it is. False when the file could not
    // be written; the values stay in the store's memory for a later save.
    bool save(QSettingsDefaultsStore& store) const;

    // Chooses the download folder; a folder missing at load is let go.
    void chooseOutputDirectory(std::filesystem::path folder);

    // The sentence that tells the user the stored download folder is missing
    // and where downloads go instead; absent when nothing is missing.
    std::optional<std::string> outputDirectoryNotice() const;

    // The core's download preferences made from these settings: no explicit
    // rate, 4 connections per file.
    DownloadPreferences downloadPreferences() const;
};

}  // namespace tavro
