#pragma once
// What the application builds when it starts, before its central model, in
// this order: brings the earlier installation's support folder over (once
// per start, here and nowhere else), loads the settings (carrying the
// earlier settings over once per user; their folder is owner-only before
// anything in it is read or written), opens the proxy password store and
// resolves the proxy in force. The central model takes these and builds the
// core services on them.
//
// Nothing here fails the start: what went wrong is kept as sentences for
// the status line (notices()).

#include <memory>
#include <string>
#include <vector>

#include "app/model/app_paths.h"
#include "app/model/app_settings.h"
#include "app/model/proxy_credential_store.h"
#include "app/model/live_proxy.h"
#include "app/model/qsettings_defaults_store.h"
#include "core/platform/generic_password_store.h"

namespace tavro {

class AppServices {
public:
    // `secretItems` is the user's secret store (openUserSecretStore) in the
    // application, an in-memory store in tests.
    AppServices(AppPaths paths, std::unique_ptr<GenericPasswordStore> secretItems);

    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    const AppPaths& paths() const { return paths_; }
    QSettingsDefaultsStore& settingsStore() { return settingsStore_; }
    AppSettings& settings() { return settings_; }
    const AppSettings& settings() const { return settings_; }
    ProxyCredentialStore& proxyCredentials() { return proxyCredentials_; }
    LiveProxy& proxy() { return proxy_; }
    const LiveProxy& proxy() const { return proxy_; }

    // What the user should know after the start, each one sentence: an
    // earlier installation that could not be brought over, a missing
    // download folder, and with a manual proxy, one that cannot be used or a
    // password kept in memory only.
    const std::vector<std::string>& notices() const { return notices_; }

private:
    // Runs first of all, before anything reads the support folder.
    static std::vector<std::string> migrate(const AppPaths& paths);

    AppPaths paths_;
    std::vector<std::string> notices_;
    QSettingsDefaultsStore settingsStore_;
    AppSettings settings_;
    std::unique_ptr<GenericPasswordStore> secretItems_;
    ProxyCredentialStore proxyCredentials_;
    LiveProxy proxy_;
};

}  // namespace tavro
