#include "app/model/app_services.h"

namespace tavro {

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
      settingsStore_(paths_.settingsFile()),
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
