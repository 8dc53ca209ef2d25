// What the settings form asks of the central model beyond the settings
// commands: the proxy mode picker's rule, the build's update offers, the
// log folder and the maker's pages.

#include <string>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_services.h"
#include "app/model/app_settings.h"
#include "core/platform/folder_creation.h"
#include "core/util/url.h"

namespace tavro {

namespace SettingsFormTexts {
inline constexpr std::string_view manualNeedsFields = "Enter proxy host and port, then choose Apply Proxy.";
}  // namespace SettingsFormTexts

void AppModel::changeSettings(const std::function<void(AppSettings&)>& edit, std::function<void()> done) {
    edit(editableSettings());
    announce();
    applySettings(std::move(done));
}

void AppModel::editProxySettings(const std::function<void(ProxyConfiguration&)>& edit) {
    edit(editableSettings().proxy);
    announce();
}

void AppModel::chooseProxyMode(ProxyMode mode, std::function<void()> done) {
    // Picking the mode that is already chosen changes nothing.
    if (mode == settings().proxy.mode) {
        if (done) done();
        return;
    }
    // A password is stored only when the user applies it in the manual
    // rows; switching modes must not save text the user left behind there,
    // nor keep it for a later Apply.
    state_.proxyPasswordInput.clear();
    editableSettings().proxy.mode = mode;
    if (mode == ProxyMode::manual) {
        try {
            ProxyConfiguration(settings().proxy).validate();
        } catch (const ProxyConfigurationError&) {
            state_.proxyStatus = std::string(SettingsFormTexts::manualNeedsFields);
            announce();
            if (done) done();
            return;
        }
    }
    applyProxySettings(std::move(done));
}

bool AppModel::hasTrustedUpdateKeys() const { return !updateKeys().empty(); }

bool AppModel::appSelfUpdateOffered() const { return !updateTeam() || hasTrustedUpdateKeys(); }

bool AppModel::extractorUpdatesOffered() const { return !updateTeam(); }

void AppModel::openLogFolder() {
    auto desktop = desktop_;
    const std::filesystem::path folder = diagnostics_->exportURL();
    inBackground(
        [desktop, folder] {
            ensurePrivateFolder(folder);
            return desktop->open(folder);
        },
        [](bool) {});
}

void AppModel::openPublicPage(const std::string& link) {
    const auto url = Url::parse(link);
    if (!url || (url->lowercasedScheme() != "https" && url->lowercasedScheme() != "http")) return;
    auto desktop = desktop_;
    inBackground([desktop, link] { return desktop->openWebPage(link); }, [](bool) {});
}

}  // namespace tavro
