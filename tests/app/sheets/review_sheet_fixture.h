#pragma once
// A real central model in a temporary home for the review sheet's tests,
// with a recorded folder chooser, a storage layout of the test's own (a
// removable-volume root and a home with sync-client folders) and helpers to
// wait on the GUI thread and to serve media from a local nginx.

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "core/util/clock.h"
#include "app/model/app_settings.h"
#include "core/model/download_workspace_edit.h"
#include "core/platform/generic_password_store.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro::testkit {

// dir/master.m3u8: an HLS master with a 640x360 and a 1280x720 variant of
// two one-second segments each, made by ffmpeg.
inline void makeTwoHeightMaster(const std::filesystem::path& dir) {
    const std::pair<std::string, std::string> variants[] = {{"v360", "640x360"}, {"v720", "1280x720"}};
    for (const auto& [name, size] : variants) {
        std::filesystem::create_directories(dir / name);
        const auto made = runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=" + size + ":rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-pix_fmt", "yuv420p", "-f", "hls", "-hls_time", "1",
                                   "-hls_playlist_type", "vod", (dir / name / "index.m3u8").string()});
        if (made.exitStatus != 0) throw std::runtime_error("ffmpeg failed: " + made.err);
    }
    writeFile(dir / "master.m3u8",
              "#EXTM3U\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.64001e\"\n"
              "v360/index.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS=\"avc1.64001f\"\n"
              "v720/index.m3u8\n");
}

class ReviewModelFixture : public ::testing::Test {
protected:
    ReviewModelFixture() {
        environment = appEnvironmentIn(root.path());
        environment.searchPath = {"/usr/bin"};
        runtime = root.path() / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        std::filesystem::create_directories(volumes());
        std::filesystem::create_directories(home());
    }
    ~ReviewModelFixture() override {
        model.reset();
        services.reset();
    }

    // Removable and network volumes are mounted under this root.
    std::filesystem::path volumes() const { return root.path() / "media"; }
    // The home in which sync clients keep their folders.
    std::filesystem::path home() const { return root.path() / "storage-home"; }
    DestinationStorageDetector detector() const {
        return DestinationStorageDetector(probe, StorageLayout{{volumes().string()}, home().string()});
    }

    AppModel& start() {
        services = std::make_unique<AppServices>(AppPaths(environment),
                                                 std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime;
        options.allowedPeerPaths =
            std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        options.toolClock = testkit::stoppedToolClock();
        options.storageDetector = detector();
        model = std::make_unique<AppModel>(*services, std::move(options));
        auto finished = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::startupFinished, [finished] { *finished = true; });
        EXPECT_TRUE(waitUntil([finished] { return *finished; })) << "the start-up did not finish";
        return *model;
    }

    void edit(DownloadWorkspaceEdit::Value value) {
        const auto revisionBefore = model->queue()->workspace().revision;
        const auto refused = model->queue()->editWorkspace(DownloadWorkspaceEdit{std::move(value)}, revisionBefore);
        ASSERT_EQ(refused, std::nullopt) << refused->message();
        const auto revision = model->queue()->workspace().revision;
        ASSERT_TRUE(waitUntil([&] { return model->state().workspace.revision == revision; }));
    }

    std::string queueNamed(const std::string& name) const {
        for (const auto& queue : model->queue()->workspace().queues)
            if (queue.name == name) return queue.id;
        ADD_FAILURE() << "no queue " << name;
        return {};
    }

    TempFolder root{"tavro-review"};
    AppEnvironment environment;
    std::filesystem::path runtime;
    // A volume probe of the test's own; absent: the system's.
    std::optional<DestinationStorageDetector::Probe> probe;
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
};

}  // namespace tavro::testkit
