#pragma once
// What the player and trim sheet suites share: media made once per suite by
// ffmpeg (a 90-second video with three chapters, an audio-only file, a file
// without an extension, a longer video for a slow re-encode), a real
// central model over a temporary home whose ffmpeg and ffprobe are small
// wrappers around the system's (they note each run's process id, and
// ffprobe can be held on demand), and a desktop that writes down what it
// was asked to do.

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "app/player/in_app_player_sheet.h"
#include "app/player/media_trim_sheet.h"
#include "app/window/app_scenes.h"
#include "app/window/app_sheet_catalog.h"
#include "core/platform/generic_password_store.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/process_table.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro::testkit {

class PlayerMedia {
public:
    PlayerMedia() : folder_("tavro-player-media") {
        if (!findTool("ffmpeg") || !findTool("ffprobe")) return;
        writeFile(folder_ / "meta.txt",
                  ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=30000\ntitle=Opening\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=30000\nEND=60000\ntitle=Middle\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=60000\nEND=90000\ntitle=Finale\n");
        // A keyframe every second, so a keyframe copy lands close to the
        // times asked for.
        ready_ = runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=90:size=160x120:rate=10", "-f", "lavfi", "-i",
                            "sine=duration=90", "-i", (folder_ / "meta.txt").string(), "-map", "0:v", "-map",
                            "1:a", "-map_metadata", "2", "-map_chapters", "2", "-c:v", "libx264", "-preset",
                            "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                            movie().string()}) &&
                 runFfmpeg({"-f", "lavfi", "-i", "sine=duration=5", "-c:a", "aac", audioOnly().string()}) &&
                 runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=3:size=64x64:rate=10", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4", noExtension().string()}) &&
                 runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=60:size=640x360:rate=25", "-c:v", "mpeg4",
                            "-q:v", "10", longVideo().string()});
    }

    bool ready() const { return ready_; }
    std::filesystem::path movie() const { return folder_ / "movie.mp4"; }
    std::filesystem::path audioOnly() const { return folder_ / "tone.m4a"; }
    std::filesystem::path noExtension() const { return folder_ / "recording"; }
    std::filesystem::path longVideo() const { return folder_ / "long.mkv"; }

private:
    TempFolder folder_;
    bool ready_ = false;
};

// The application's scenes with its sheets installed: the player and the
// trim sheet come and go with the model's items as they do in the program.
class InstalledScenes {
public:
    InstalledScenes(AppModel& model, AppServices& services) : scenes_(model, services.settingsStore()) {
        installAppSheets(scenes_, model);
    }
    InAppPlayerSheet* playerSheet() const { return shown<InAppPlayerSheet>(); }
    MediaTrimSheet* trimSheet() const { return shown<MediaTrimSheet>(); }

private:
    template <typename Sheet>
    Sheet* shown() const {
        for (Sheet* sheet : const_cast<AppScenes&>(scenes_).mainWindow().findChildren<Sheet*>()) {
            if (sheet->isVisible()) return sheet;
        }
        return nullptr;
    }
    AppScenes scenes_;
};

// A model over a temporary home whose tools are the wrappers in `tools`.
class MediaSheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { media = std::make_unique<PlayerMedia>(); }
    static void TearDownTestSuite() { media.reset(); }

    void SetUp() override {
        if (!media->ready()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        environment = appEnvironmentIn(root.path());
        tools = root.path() / "tools";
        std::filesystem::create_directories(tools);
        writeShellScript(tools / "ffmpeg", "echo $$ >> '" + (tools / "ffmpeg.pids").string() + "'\nexec '" +
                                               findTool("ffmpeg")->string() + "' \"$@\"\n");
        writeShellScript(tools / "ffprobe", "if [ -e '" + (tools / "hold").string() + "' ]; then echo $$ > '" +
                                                (tools / "ffprobe.pid").string() + "'; exec sleep 120; fi\nexec '" +
                                                findTool("ffprobe")->string() + "' \"$@\"\n");
        environment.searchPath = {tools};
        runtime = root.path() / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        services = std::make_unique<AppServices>(AppPaths(environment),
                                                 std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime;
        options.allowedPeerPaths = std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        model = std::make_unique<AppModel>(*services, std::move(options));
        auto finished = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::startupFinished, [finished] { *finished = true; });
        ASSERT_TRUE(waitUntil([finished] { return *finished; })) << "the model did not start";
    }

    void TearDown() override {
        model.reset();
        services.reset();
    }

    // A copy of a fixture in this test's own folder, so what appears beside
    // it is the test's.
    std::filesystem::path own(const std::filesystem::path& fixture, const std::string& name) {
        const auto folder = root.path() / "media";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(fixture, folder / name);
        return folder / name;
    }

    // The process ids the ffmpeg wrapper noted, in order.
    std::vector<pid_t> ffmpegRuns() const {
        std::vector<pid_t> pids;
        std::ifstream in(tools / "ffmpeg.pids");
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }

    inline static std::unique_ptr<PlayerMedia> media;
    TempFolder root{"tavro-player-sheet"};
    AppEnvironment environment;
    std::filesystem::path tools;
    std::filesystem::path runtime;
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
};

}  // namespace tavro::testkit
