// One link through the application's own path, without its window: the
// central model the application builds (its services, settings, engine and
// queue) on a home folder of its own, the link handed to
// AppModel::enqueuePastedURL exactly as the link field hands a pasted
// media link, and the run until the queue shows the row saved and checked.
// The engine benchmark starts it the way it starts curl on the same server.
//
// Usage: app_download URL HOME-FOLDER
// Prints "<peak resident MiB> <peak private MiB> <saved file>", both of
// this process alone, apart from the tools it runs (ffprobe, ffmpeg): the
// resident peak counts the pages of the libraries it maps, the private one
// (anonymous memory, sampled every 20 ms) only what this process itself
// holds.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/model/app_desktop.h"
#include "app/model/app_environment.h"
#include "app/model/app_model.h"
#include "app/model/app_model_submission.h"
#include "app/model/app_paths.h"
#include "app/model/app_services.h"
#include "core/platform/generic_password_store.h"
#include "core/queue/job_queue.h"

namespace {

namespace fs = std::filesystem;
using State = tavro::JobSummary::State;

// Nothing is opened, revealed or copied: there is no desktop.
class BenchDesktop final : public tavro::AppDesktop {
public:
    bool open(const fs::path&) override { return false; }
    bool reveal(const fs::path&) override { return false; }
    bool openBrowser(const tavro::NativeHostLocations::BrowserApp&) override { return false; }
    bool copyText(const std::string&) override { return false; }
    std::optional<fs::path> chooseFolder(const fs::path&) override { return std::nullopt; }
    void bringToFront() override {}
};

double ownPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double privateMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: app_download URL HOME-FOLDER\n");
        return 2;
    }
    const std::string url = argv[1];
    // Everything the application keeps goes under this home.
    ::setenv("HOME", argv[2], 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DOWNLOAD_DIR"}) {
        ::unsetenv(name);
    }
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavro"));
    int status = 1;
    try {
        tavro::AppServices services(tavro::AppPaths(tavro::AppEnvironment::current()),
                                    std::make_unique<tavro::InMemoryGenericPasswordStore>());
        tavro::AppModelOptions options;
        options.desktop = std::make_shared<BenchDesktop>();
        options.backgroundLaunch = true;
        tavro::AppModel model(services, std::move(options));

        QTimer watch;
        QObject::connect(&model, &tavro::AppModel::startupFinished, [&] {
            model.enqueuePastedURL(url, tavro::PastedLinkChoices{}, [&](bool taken) {
                if (!taken) {
                    std::fprintf(stderr, "not queued: %s\n", model.state().status.c_str());
                    QCoreApplication::exit(1);
                    return;
                }
                watch.start(20);
            });
        });
        double privatePeak = privateMiB();
        QObject::connect(&watch, &QTimer::timeout, [&] {
            privatePeak = std::max(privatePeak, privateMiB());
            for (const auto& row : model.queue()->list()) {
                if (row.state == State::error) {
                    std::fprintf(stderr, "failed: %s\n", row.message.value_or("").c_str());
                    QCoreApplication::exit(1);
                    return;
                }
                if (row.state == State::done && row.verified.has_value() && row.path) {
                    std::printf("%.1f %.1f %s\n", ownPeakMiB(), std::max(privatePeak, privateMiB()),
                                row.path->c_str());
                    QCoreApplication::exit(0);
                    return;
                }
            }
        });
        status = QCoreApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "app download failed: %s\n", error.what());
        return 1;
    }
    return status;
}
