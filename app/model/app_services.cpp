#include "app/model/app_services.h"

#include "core/platform/folder_creation.h"

namespace tavro {

namespace {

// The settings file holds the proxy's host and user name: its folder is
// made, or closed to others when an older version left it open, as the
// support folder is, before the store reads or writes anything in it. The
// store keeps the file itself 0600.
std::filesystem::path privateSettingsFile(const AppPaths& paths) {
    const std::filesystem::path file = paths.settingsFile();
    ensurePrivateFolder(file.parent_path());
    return file;
}

}  // namespace

std::vector<std::string> AppServices::migrate(const AppPaths& paths) {
    std::vector<std::string> notices;
    if (const auto failure = paths.migrateEarlierInstallation()) {
        notices.push_back("The downloads of the earlier installation could not be brought over: " + *failure);
    }
    return notices;
}

AppServices::AppServices(AppPaths paths, std::unique_ptr<GenericPasswordStore> secretItems)
    : paths_(std::move(paths)),
      notices_(migrate(paths_)),
      settingsStore_(privateSettingsFile(paths_)),
      settings_(AppSettings::load(settingsStore_, paths_)),
      secretItems_(std::move(secretItems)),
      proxyCredentials_(*secretItems_),
      proxy_(settings_.proxy, proxyCredentials_, [this] { return proxyCredentials_.lastNotice(); }) {
    if (auto notice = settings_.outputDirectoryNotice()) notices_.push_back(std::move(*notice));
    // The secret store's state matters to the user only while a manual proxy
    // is chosen; the proxy status keeps it for the settings either way.
    if (!proxy_.status().empty() && settings_.proxy.mode == ProxyMode::manual) notices_.push_back(proxy_.status());
}

}  // namespace tavro
