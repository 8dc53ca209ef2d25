/*
 * Keeps one temporary folder with a home, a browser root and an installation in it, and runs a
 * real AppServices and AppModel over that folder. The path helpers and the functions that create
 * profiles, manifests, host and extension files work on the folder alone, so a test can call them
 * before start() or while the model runs. start() replaces the services and then the model, and
 * returns once the start-up is reported finished; stop() takes both down and leaves the files for
 * the next start. model(), services() and support() need a started harness. child() finds a view's
 * widgets by object name so that tests can press and read them.
 */
#pragma once
// A real model over a temporary home for the browser set-up views, with
// what a user's machine holds put in place step by step: Chromium and
// Firefox profile folders, the earlier product's host manifest, the
// installed TavroHost and the extension files of the installation. The
// model can be stopped and started again on the same home.

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "core/platform/generic_password_store.h"
#include "core/update/browser_extension_stager.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"

namespace tavro::testkit {

class BrowserSetupHarness {
public:
    explicit BrowserSetupHarness(const std::string& name) : root_(name) {
        environment_ = appEnvironmentIn(root_.path());
        runtime_ = root_.path() / "run";
        std::filesystem::create_directories(runtime_);
        // Replaces the mode instead of adding to it: with a umask of 022 the new folder would be
        // 0755, and this makes it 0700.
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ~BrowserSetupHarness() { stop(); }

    AppModel& start() {
        // The old model is built over the old services, so both must go before services_ is
        // assigned below.
        stop();
        // The password store is new at each start, so its contents do not survive a restart, while
        // files in the home do.
        services_ = std::make_unique<AppServices>(AppPaths(environment_),
                                                  std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime_;
        // The test process itself is the one allowed peer.
        options.allowedPeerPaths = std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()};
        options.browserRoot = browserRoot();
        options.browserStatusInterval = std::chrono::hours(1);
        model_ = std::make_unique<AppModel>(*services_, std::move(options));
        // The lambda stays connected for the model's lifetime, so it shares ownership of the flag;
        // a reference to a local would dangle if the signal came after a timed-out wait. A timeout
        // only records a failure, and the model is still returned.
        auto finished = std::make_shared<bool>(false);
        QObject::connect(model_.get(), &AppModel::startupFinished, [finished] { *finished = true; });
        EXPECT_TRUE(waitUntil([finished] { return *finished; })) << "the start-up did not finish";
        return *model_;
    }
    // The model goes first because it refers to the services. Calling this again, as the
    // destructor does after a TearDown, finds empty pointers and does nothing.
    void stop() {
        model_.reset();
        services_.reset();
    }

    // References from here and from services() end with the next stop() or start().
    AppModel& model() { return *model_; }
    AppServices& services() { return *services_; }
    std::filesystem::path home() const { return environment_.home; }
    std::filesystem::path browserRoot() const { return root_.path() / "browsers"; }
    // Two levels above the executable: prefix/bin/program gives prefix.
    std::filesystem::path installFolder() const { return environment_.executable.parent_path().parent_path(); }
    std::filesystem::path support() const { return services_->paths().support(); }

    // Profile folders as the browsers leave them after a first start.
    std::filesystem::path chromiumProfile() const { return home() / ".config/chromium/Default"; }
    std::filesystem::path chromeProfile() const { return home() / ".config/google-chrome/Profile 1"; }
    void makeBrowserProfiles() const {
        std::filesystem::create_directories(chromiumProfile());
        std::ofstream(chromiumProfile() / "Preferences") << "{\"profile\":{\"name\":\"Person 1\"}}";
        std::filesystem::create_directories(chromeProfile());
        std::ofstream(chromeProfile() / "Secure Preferences") << "{\"extensions\":{\"settings\":{}}}";
        std::filesystem::create_directories(home() / ".mozilla/firefox/x1y2z3.default-release");
        // Path is relative to the folder of profiles.ini and must match the profile folder created
        // above.
        std::ofstream(home() / ".mozilla/firefox/profiles.ini") << "[Profile0]\nPath=x1y2z3.default-release\n";
    }
    std::filesystem::path chromiumManifest() const {
        return home() / ".config/chromium/NativeMessagingHosts/com.tavro.host.json";
    }
    std::filesystem::path chromeManifest() const {
        return home() / ".config/google-chrome/NativeMessagingHosts/com.tavro.host.json";
    }
    std::filesystem::path firefoxManifest() const {
        return home() / ".mozilla/native-messaging-hosts/com.tavro.host.json";
    }
    std::filesystem::path legacyManifest() const {
        return home() / ".config/chromium/NativeMessagingHosts/com.zendrofel.host.json";
    }
    // This also creates .config/chromium, even in a home without browser profiles.
    void makeLegacyManifest() const {
        std::filesystem::create_directories(legacyManifest().parent_path());
        std::ofstream(legacyManifest()) << "{\"name\":\"com.zendrofel.host\"}";
    }

    std::filesystem::path hostProgram() const { return environment_.executable.parent_path() / "TavroHost"; }
    void installHost() const { writeProgram(hostProgram()); }
    // The extension's files as an installation carries them.
    void installExtension() const {
        const std::filesystem::path folder = installFolder() / "share/tavro/extension";
        // The list comes from the stager, so the written files follow it when it changes. Entries
        // may lie in subfolders, hence the parent folder for each.
        for (const std::string& file : BrowserExtensionStager::runtimeAllowlist()) {
            std::filesystem::create_directories((folder / file).parent_path());
            std::ofstream(folder / file) << (file == "manifest.json" ? "{\"manifest_version\":3,\"version\":\"1.1.0\"}"
                                                                       : "// " + file);
        }
    }

    // One recorder serves each model start() makes, so records from before a restart remain.
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();

private:
    TempFolder root_;
    AppEnvironment environment_;
    std::filesystem::path runtime_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<AppModel> model_;
};

template <typename Widget = QPushButton>
Widget* child(const QObject& parent, const char* name) {
    // The search covers nested children too. A missing name only records a failure and returns
    // null, so a caller that dereferences the result would crash.
    auto* found = parent.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

}  // namespace tavro::testkit
