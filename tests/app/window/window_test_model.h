#pragma once
// A real central model over a temporary home for the window tests: its
// services loaded as the program loads them, a desktop that only records,
// sockets in a private runtime folder and a browser status that is not
// polled during the test.

#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "core/util/clock.h"
#include "core/platform/generic_password_store.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"

namespace tavro::testkit {

class WindowTestModel {
public:
    explicit WindowTestModel(const std::string& name) : root_(name) {
        environment_ = appEnvironmentIn(root_.path());
        runtime_ = root_.path() / "run";
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ~WindowTestModel() {
        model_.reset();
        services_.reset();
    }

    // Builds the model; returns before its start-up has run.
    AppModel& construct() {
        services_ = std::make_unique<AppServices>(AppPaths(environment_),
                                                  std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime_;
        options.allowedPeerPaths = std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root_.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        options.toolClock = testkit::stoppedToolClock();
        model_ = std::make_unique<AppModel>(*services_, std::move(options));
        finished_ = std::make_shared<bool>(false);
        QObject::connect(model_.get(), &AppModel::startupFinished, [flag = finished_] { *flag = true; });
        return *model_;
    }

    // Builds the model and waits for its start-up.
    AppModel& start() {
        construct();
        if (!waitUntil([this] { return *finished_; })) throw std::runtime_error("the start-up did not finish");
        return *model_;
    }

    // What the model will be built on; a test may change it before then
    // (the search path that finds the media tools, for one).
    AppEnvironment& environment() { return environment_; }
    bool startupFinished() const { return finished_ && *finished_; }
    AppModel& model() { return *model_; }
    AppServices& services() { return *services_; }
    std::filesystem::path folder() const { return root_.path(); }

    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();

private:
    TempFolder root_;
    AppEnvironment environment_;
    std::filesystem::path runtime_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<AppModel> model_;
    std::shared_ptr<bool> finished_;
};

}  // namespace tavro::testkit
