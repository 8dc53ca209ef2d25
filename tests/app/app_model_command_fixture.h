#pragma once
// A real central model over a temporary home for the tests of its commands:
// the desktop written down, the start-up awaited, a command's completion
// awaited on the GUI thread, and the job file read back as it is on disk.

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "core/platform/generic_password_store.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/file_contents.h"

namespace tavro::testkit {

// Plenty of room on every volume, so the subscriptions' free-space test
// does not depend on the machine's disk.
class AmpleFreeSpace final : public FreeSpaceProvider {
public:
    std::optional<std::int64_t> availableBytes(const std::filesystem::path&) const override {
        return std::int64_t{1} << 50;
    }
};

class AppModelCommandTest : public ::testing::Test {
protected:
    AppModelCommandTest() {
        environment = appEnvironmentIn(root.path());
        runtime = root.path() / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ~AppModelCommandTest() override {
        model.reset();
        services.reset();
    }

    // Builds the model as the program does and waits for its start-up.
    AppModel& start() {
        model.reset();
        services.reset();
        services = std::make_unique<AppServices>(AppPaths(environment),
                                                 std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime;
        options.allowedPeerPaths = std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        options.freeSpace = std::make_shared<AmpleFreeSpace>();
        options.clock = clock;
        options.toolClock = testkit::stoppedToolClock();
        model = std::make_unique<AppModel>(*services, std::move(options));
        auto finished = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::startupFinished, [finished] { *finished = true; });
        EXPECT_TRUE(waitUntil([finished] { return *finished; })) << "the start-up did not finish";
        return *model;
    }

    std::filesystem::path support() const { return services->paths().support(); }

    // Runs a command that takes a completion and waits for it.
    bool await(const std::function<void(std::function<void()>)>& command) {
        auto ended = std::make_shared<bool>(false);
        command([ended] { *ended = true; });
        return waitUntil([ended] { return *ended; });
    }
    // The same for a command that answers an optional sentence.
    std::optional<std::string> answer(
        const std::function<void(std::function<void(std::optional<std::string>)>)>& command) {
        auto ended = std::make_shared<bool>(false);
        auto result = std::make_shared<std::optional<std::string>>();
        command([ended, result](std::optional<std::string> text) {
            *result = std::move(text);
            *ended = true;
        });
        EXPECT_TRUE(waitUntil([ended] { return *ended; })) << "the command did not end";
        return *result;
    }

    // The model's copy of a row, in either list.
    std::optional<JobSummary> row(const std::string& jobId) const {
        for (const auto* list : {&model->state().activeJobs, &model->state().libraryJobs}) {
            for (const auto& job : *list)
                if (job.jobId == jobId) return job;
        }
        return std::nullopt;
    }
    std::optional<JobSummary::State> stateOf(const std::string& jobId) const {
        const auto found = row(jobId);
        return found ? std::optional(found->state) : std::nullopt;
    }
    std::string rows() const {
        std::string text;
        for (const auto* list : {&model->state().activeJobs, &model->state().libraryJobs}) {
            for (const auto& job : *list)
                text += job.jobId + " " + std::string(rawValue(job.state)) + " " + job.message.value_or("") + "\n";
        }
        return text + "status: " + model->state().status;
    }

    // The rows of "jobs.json" with its journal: id and state, in file order.
    std::vector<std::pair<std::string, std::string>> storedRows() const {
        std::vector<std::pair<std::string, std::string>> stored;
        for (const auto& entry : storedJobsJson(support() / "jobs.json"))
            stored.emplace_back(entry.at("jobId").get<std::string>(), entry.at("state").get<std::string>());
        return stored;
    }
    std::optional<std::string> storedState(const std::string& jobId) const {
        for (const auto& [id, state] : storedRows())
            if (id == jobId) return state;
        return std::nullopt;
    }
    std::vector<std::string> storedIds() const {
        std::vector<std::string> ids;
        for (const auto& entry : storedRows()) ids.push_back(entry.first);
        return ids;
    }

    TempFolder root{"tavro-commands"};
    AppEnvironment environment;
    std::filesystem::path runtime;
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();
    // The model's wall clock; null: the system's.
    std::shared_ptr<const WallClock> clock;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
};

}  // namespace tavro::testkit
