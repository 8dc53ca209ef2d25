#include "app/model/app_settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/model/app_paths.h"
#include "app/model/qsettings_defaults_store.h"
#include "core/update/support_migration.h"

namespace tavro {
namespace fs = std::filesystem;

namespace {

// What the settings file holds under a key, read the way the key's type
// wants it. The file is INI text, so a value written in an earlier run comes
// back as text ("true", "2"); the typed form is what this run wrote.

std::optional<std::string> storedText(const UserDefaultsStore& store, std::string_view key) {
    const auto value = store.value(key);
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return std::nullopt;
}

std::optional<std::int64_t> storedInteger(const UserDefaultsStore& store, std::string_view key) {
    const auto value = store.value(key);
    if (!value) return std::nullopt;
    if (const auto* integer = std::get_if<std::int64_t>(&*value)) return *integer;
    if (const auto* number = std::get_if<double>(&*value)) {
        // A whole number written by hand as 2.0, say; fractions and
        // out-of-range values read as nothing stored.
        constexpr double limit = 9.2e18;
        if (!std::isfinite(*number) || std::fabs(*number) > limit) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*number));
    }
    if (const auto* text = std::get_if<std::string>(&*value)) {
        std::int64_t parsed = 0;
        const char* begin = text->data();
        const char* end = begin + text->size();
        const auto [stop, error] = std::from_chars(begin, end, parsed);
        if (error == std::errc() && stop == end && begin != end) return parsed;
    }
    return std::nullopt;
}

// A stored Boolean: true or false as written in this run, or their text in
// the file. Anything else (a number, another text) is not a Boolean.
std::optional<bool> storedBoolean(const UserDefaultsStore& store, std::string_view key) {
    const auto value = store.value(key);
    if (!value) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
    if (const auto* text = std::get_if<std::string>(&*value)) {
        if (*text == "true") return true;
        if (*text == "false") return false;
    }
    return std::nullopt;
}

// The stored value when it is above 0; nothing otherwise.
std::optional<std::int64_t> storedPositive(const UserDefaultsStore& store, std::string_view key) {
    const auto value = storedInteger(store, key);
    if (value && *value > 0) return value;
    return std::nullopt;
}

SpeedPreset loadPreset(const UserDefaultsStore& store) {
    if (const auto text = storedText(store, SettingsKeys::speedPreset)) {
        if (const auto preset = fromRawValue<SpeedPreset>(*text); preset && *preset != SpeedPreset::useDefault) {
            return *preset;
        }
    }
    // Earlier versions kept one rate instead of a preset.
    const std::int64_t rate = storedInteger(store, SettingsKeys::maxBytesPerSecond).value_or(0);
    if (rate <= 0) return SpeedPreset::unlimited;
    if (rate <= SettingsDefaults::lowPresetCeiling) return SpeedPreset::low;
    if (rate <= SettingsDefaults::mediumPresetCeiling) return SpeedPreset::medium;
    return SpeedPreset::high;
}

ProxyConfiguration loadProxy(const UserDefaultsStore& store) {
    ProxyConfiguration proxy;
    if (const auto text = storedText(store, SettingsKeys::proxyMode)) {
        proxy.mode = fromRawValue<ProxyMode>(*text).value_or(ProxyMode::system);
    }
    if (const auto text = storedText(store, SettingsKeys::proxyScheme)) {
        proxy.scheme = fromRawValue<ProxyScheme>(*text).value_or(ProxyScheme::http);
    }
    proxy.host = storedText(store, SettingsKeys::proxyHost).value_or(std::string());
    const std::int64_t port = storedInteger(store, SettingsKeys::proxyPort).value_or(0);
    proxy.port = (port >= 1 && port <= 65535) ? port : SettingsDefaults::proxyPort;
    proxy.username = storedText(store, SettingsKeys::proxyUsername);
    return proxy;
}

std::int64_t clampedConcurrency(std::int64_t stored) {
    if (stored < SettingsDefaults::minConcurrent) return SettingsDefaults::minConcurrent;
    if (stored > SettingsDefaults::maxConcurrentLimit) return SettingsDefaults::maxConcurrentLimit;
    return stored;
}

std::string pathText(const fs::path& folder) { return folder.string(); }

}  // namespace

std::span<const std::string> SettingsKeys::migrated() {
    static const std::array<std::string, 13> keys{
        std::string(outputDirectory),  std::string(preferredMaxHeight), std::string(revealOnComplete),
        std::string(playOnComplete),   std::string(maxBytesPerSecond),  std::string(speedPreset),
        std::string(speedLowBytes),    std::string(speedMediumBytes),   std::string(speedHighBytes),
        std::string(maxConcurrent),    std::string(debugLogging),       std::string(extensionId),
        std::string(didSeeFirstRun),
    };
    return keys;
}

AppSettings AppSettings::load(QSettingsDefaultsStore& current, const AppPaths& paths) {
    // The earlier file is opened only while the carry-over has not happened:
    // after that it is never read again, whatever it holds.
    const auto marker = current.value(SupportMigration::defaultsMigrationMarker);
    if (marker && defaultsValueReadsTrue(*marker)) return load(current, nullptr, paths.defaultOutput());
    std::error_code error;
    if (!fs::exists(paths.legacySettingsFile(), error)) return load(current, nullptr, paths.defaultOutput());
    QSettingsDefaultsStore legacy(paths.legacySettingsFile());
    return load(current, &legacy, paths.defaultOutput());
}

AppSettings AppSettings::load(QSettingsDefaultsStore& current, const UserDefaultsStore* legacy,
                              const fs::path& defaultOutput) {
    SupportMigration::migrateDefaultsIfNeeded(current, legacy, SettingsKeys::migrated());
    // The marker (and what came over) reach the file now, so the next start
    // does not look at the earlier file again. A file that cannot be written
    // keeps them in memory; the next start then repeats a carry-over that
    // only fills keys still missing.
    current.sync();

    AppSettings settings;

    settings.outputDirectory = defaultOutput;
    if (const auto stored = storedText(current, SettingsKeys::outputDirectory); stored && !stored->empty()) {
        const fs::path folder(*stored);
        if (!SupportMigration::isLegacyDefaultOutput(folder)) {
            std::error_code error;
            if (folder.is_absolute() && fs::is_directory(folder, error)) {
                settings.outputDirectory = folder;
            } else {
                // Gone (an unplugged drive, a renamed folder), not a folder
                // at all, or a relative path that would name a folder
                // depending on where the program was started: downloads go
                // to the default folder for now, and the user is told which
                // folder is missing.
                settings.missingOutputDirectory = folder;
            }
        }
    }

    if (const auto height = storedInteger(current, SettingsKeys::preferredMaxHeight); height && *height > 0) {
        settings.maxHeight = *height;
    }
    settings.lowBytesPerSecond =
        storedPositive(current, SettingsKeys::speedLowBytes).value_or(SettingsDefaults::lowBytesPerSecond);
    settings.mediumBytesPerSecond =
        storedPositive(current, SettingsKeys::speedMediumBytes).value_or(SettingsDefaults::mediumBytesPerSecond);
    settings.highBytesPerSecond =
        storedPositive(current, SettingsKeys::speedHighBytes).value_or(SettingsDefaults::highBytesPerSecond);
    settings.revealOnComplete = storedBoolean(current, SettingsKeys::revealOnComplete).value_or(false);
    settings.playOnComplete = storedBoolean(current, SettingsKeys::playOnComplete).value_or(false);
    settings.speedPreset = loadPreset(current);
    if (current.value(SettingsKeys::maxConcurrent)) {
        // A value that is not a number reads as 0, and so as the lowest bound.
        settings.maxConcurrent = clampedConcurrency(storedInteger(current, SettingsKeys::maxConcurrent).value_or(0));
    }
    settings.debugLogging = storedBoolean(current, SettingsKeys::debugLogging).value_or(false);
    settings.proxy = loadProxy(current);
    return settings;
}

bool AppSettings::save(QSettingsDefaultsStore& store) const {
    // While the default folder stands in for a missing one, the stored
    // folder stays: saving another setting must not forget the user's choice.
    if (!missingOutputDirectory) store.setValue(SettingsKeys::outputDirectory, pathText(outputDirectory));
    store.setValue(SettingsKeys::preferredMaxHeight, maxHeight.value_or(0));
    store.setValue(SettingsKeys::revealOnComplete, revealOnComplete);
    store.setValue(SettingsKeys::playOnComplete, playOnComplete);
    store.setValue(SettingsKeys::speedPreset, std::string(rawValue(speedPreset)));
    store.setValue(SettingsKeys::speedLowBytes, lowBytesPerSecond);
    store.setValue(SettingsKeys::speedMediumBytes, mediumBytesPerSecond);
    store.setValue(SettingsKeys::speedHighBytes, highBytesPerSecond);
    store.setValue(SettingsKeys::maxConcurrent, maxConcurrent);
    store.setValue(SettingsKeys::maxBytesPerSecond, downloadPreferences().maxBytesPerSecond().value_or(0));
    store.setValue(SettingsKeys::debugLogging, debugLogging);
    store.setValue(SettingsKeys::proxyMode, std::string(rawValue(proxy.mode)));
    store.setValue(SettingsKeys::proxyScheme, std::string(rawValue(proxy.scheme)));
    store.setValue(SettingsKeys::proxyHost, proxy.host);
    store.setValue(SettingsKeys::proxyPort, proxy.port);
    if (const auto username = proxy.normalizedUsername()) {
        store.setValue(SettingsKeys::proxyUsername, *username);
    } else {
        store.removeValue(SettingsKeys::proxyUsername);
    }
    return store.sync();
}

void AppSettings::chooseOutputDirectory(fs::path folder) {
    outputDirectory = std::move(folder);
    missingOutputDirectory.reset();
}

std::optional<std::string> AppSettings::outputDirectoryNotice() const {
    if (!missingOutputDirectory) return std::nullopt;
    return "The download folder " + pathText(*missingOutputDirectory) + " is not available; downloads go to " +
           pathText(outputDirectory) + " until it is back or you choose another folder.";
}

DownloadPreferences AppSettings::downloadPreferences() const {
    return DownloadPreferences::make(maxHeight, revealOnComplete, std::nullopt, speedPreset, lowBytesPerSecond,
                                     mediumBytesPerSecond, highBytesPerSecond, maxConcurrent,
                                     SettingsDefaults::fileConnections, proxy);
}

}  // namespace tavro
