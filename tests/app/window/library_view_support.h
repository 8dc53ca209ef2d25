#pragma once
// A main window with its Library view over a real central model whose
// library is restored from a job file written before the start, for the
// view's tests and its load measurement. The job menu is a stand-in that
// names the job it was opened for.

#include <QApplication>
#include <QMenu>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/model/app_paths.h"
#include "app/window/library_view.h"
#include "app/window/main_window.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/window/window_test_model.h"
#include "tests/support/file_contents.h"

namespace tavro::testkit {

class LibraryViewHarness {
public:
    explicit LibraryViewHarness(const std::string& name) : model_(name) {}
    ~LibraryViewHarness() {
        window.reset();
    }

    std::filesystem::path support() const { return AppPaths(appEnvironmentIn(model_.folder())).support(); }
    std::filesystem::path media() const { return model_.folder() / "media"; }

    // The rows the queue restores at start-up.
    void writeLibrary(const std::vector<JobSummary>& rows) const {
        std::filesystem::create_directories(support());
        writeFile(support() / "jobs.json", nlohmann::json(rows).dump());
    }

    // Starts the model, then the window with its Library view on the
    // Library tab.
    void start(QSize size = {1200, 800}) {
        if (withMediaTools) model_.environment().searchPath = {"/usr/bin"};
        AppModel& model = model_.start();
        window = std::make_unique<MainWindow>(model, model_.services().settingsStore());
        LibraryViewOptions options;
        options.fillJobMenu = [this](QMenu& menu, const JobSummary& job) {
            menuJobs.push_back(job.jobId);
            menu.addAction(QStringLiteral("Properties"));
        };
        view = installLibraryView(*window, std::move(options));
        model.setMainTab(MainTab::library);
        window->resize(size);
    }

    AppModel& model() { return model_.model(); }
    RecordedDesktop& desktop() { return *model_.desktop; }

    // The model finds ffmpeg and ffprobe on the system's search path, so
    // downloads are checked and their thumbnails cut.
    bool withMediaTools = false;
    std::unique_ptr<MainWindow> window;
    LibraryView* view = nullptr;
    std::vector<std::string> menuJobs;

private:
    WindowTestModel model_;
};

}  // namespace tavro::testkit
