// What the GUI thread spends while the Downloads list shows 512 rows and
// four of them download: the application as the program builds it (its
// model over a home of its own, its scenes and sheets, the main window
// shown offscreen on the Downloads tab), 512 file links restored queued
// from the job file and run four at a time from a local nginx that sends
// every file at 32 KB/s. The files are
// 64 MB, so no row finishes while it is measured: the same 512 rows stay
// listed and the same four report their progress the whole time.
//
// After a second of warm-up, the GUI thread's CPU time (user and system,
// RUSAGE_THREAD) is taken over TAVRO_BENCH_WINDOWS windows (default 5) of
// four seconds each, the event loop running as in the program; printed are
// the median and spread of its share of one core (goal: under 5 %), and of
// the model refreshes a second. Checked after every window: 512 rows are
// listed, four run, none has finished.
//
// Two cases: the list alone, and the list beside a library of
// TAVRO_BENCH_LIBRARY finished downloads (default 50,000) restored at the
// start, whose rows do not change while the downloads run.
//
// Not a race: no other program draws this list.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/app_desktop.h"
#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "app/model/app_settings.h"
#include "app/window/app_scenes.h"
#include "app/window/app_sheet_catalog.h"
#include "app/window/main_window.h"
#include "bench/library_rows.h"
#include "bench/process_race.h"
#include "core/platform/generic_password_store.h"
#include "tests/app/app_test_environment.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using State = JobSummary::State;

constexpr int kRows = 512;
constexpr int kRunning = 4;
constexpr auto kWindow = std::chrono::seconds(4);

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runEvents(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventsUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        runEvents(std::chrono::milliseconds(20));
    }
    return true;
}

struct Listed {
    std::size_t rows = 0;
    int running = 0;
    std::size_t library = 0;
};

Listed listed(const AppModel& model) {
    Listed seen;
    for (const JobSummary& job : model.state().activeJobs) {
        ++seen.rows;
        seen.running += job.state == State::running;
    }
    seen.library = model.state().libraryJobs.size();
    return seen;
}

void measure(benchmark::State& state, int libraryRows) {
    const int windows = std::max(1, envInt("TAVRO_BENCH_WINDOWS", 5));
    for (auto _ : state) {
        testkit::TempFolder root("tavro-transfer-list");
        const AppEnvironment environment = testkit::appEnvironmentIn(root.path());
        const fs::path www = root.path() / "www";
        fs::create_directories(www);
        {
            std::ofstream big(www / "big.bin", std::ios::binary);
        }
        fs::resize_file(www / "big.bin", 64ll << 20);
        testkit::NginxServer server(testkit::NginxOptions{
            .root = www,
            .accessLog = false,
            .serverConfig = "    location /slow/ { limit_rate 32k; max_ranges 0; try_files /big.bin =404; }\n"});
        // The 512 links are restored queued with the library, as after a
        // restart: admitting them one by one would write the job file 512
        // times.
        {
            const AppPaths paths(environment);
            std::vector<JobSummary> rows = bench::libraryRows(libraryRows, environment.downloads);
            for (int i = 0; i < kRows; ++i) {
                CaptureJob job;
                job.jobId = "j" + std::to_string(i);
                job.kind = MediaKind::file;
                job.pageTitle = "Job " + std::to_string(i);
                job.source.url = server.url("/slow/" + job.jobId + ".bin");
                job.selection = Selection{};
                JobSummary row = JobSummary::make(job.jobId, job.pageTitle, State::queued, job, JobCategory::file);
                row.sourceURL = job.source.url;
                rows.push_back(std::move(row));
            }
            fs::create_directories(paths.support());
            writeJobsFile(rows, paths.support() / "jobs.json", posixPrivateFileSystem());
        }
        const fs::path runtime = root.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

        AppServices services(AppPaths(environment), std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = std::make_shared<SystemAppDesktop>();
        options.backgroundLaunch = true;
        options.runtimeDirectory = runtime;
        options.allowedPeerPaths = std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        auto model = std::make_unique<AppModel>(services, std::move(options));
        bool started = false;
        QObject::connect(model.get(), &AppModel::startupFinished, [&started] { started = true; });
        auto scenes = std::make_unique<AppScenes>(*model, services.settingsStore());
        installAppSheets(*scenes, *model);
        scenes->mainWindow().show();
        if (!runEventsUntil([&] { return started; }, std::chrono::minutes(10))) {
            state.SkipWithError("the model did not start");
            return;
        }
        model->editableSettings().maxConcurrent = kRunning;
        bool applied = false;
        model->applySettings([&] { applied = true; });
        runEventsUntil([&] { return applied; }, std::chrono::minutes(1));

        const auto settled = [&] {
            const Listed seen = listed(*model);
            return seen.rows == kRows && seen.running == kRunning &&
                   seen.library == static_cast<std::size_t>(libraryRows);
        };
        if (!runEventsUntil(settled, std::chrono::minutes(10))) {
            state.SkipWithError("512 rows with four running were never listed");
            return;
        }
        runEvents(std::chrono::seconds(1));

        std::vector<double> shares;
        std::vector<double> refreshes;
        for (int w = 0; w < windows; ++w) {
            const std::uint64_t refreshesBefore = model->refreshRevision();
            const double cpuBefore = threadCpuSeconds();
            const auto wallBefore = std::chrono::steady_clock::now();
            runEvents(kWindow);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
            shares.push_back(100.0 * (threadCpuSeconds() - cpuBefore) / wall);
            refreshes.push_back(static_cast<double>(model->refreshRevision() - refreshesBefore) / wall);
            if (!settled()) {
                state.SkipWithError("the listed rows changed while measured");
                return;
            }
        }
        const bench::Spread share = bench::spreadOf(shares);
        std::printf("\n| work | GUI thread | goal |\n|---|---|---|\n");
        std::printf("| %d rows, %d running, library of %d | %s %% of a core | < 5 %%: %s |\n", kRows, kRunning,
                    libraryRows, bench::describe(share, 2).c_str(), share.median < 5.0 ? "met" : "not met");
        std::printf("(median (lowest–highest) of %d windows of %lld s; model refreshes a second %s)\n", windows,
                    static_cast<long long>(kWindow.count()), bench::describe(bench::spreadOf(refreshes), 1).c_str());
        state.counters["gui_cpu_percent"] = share.median;

        std::vector<std::string> all;
        for (const JobSummary& job : model->state().activeJobs) all.push_back(job.jobId);
        bool cancelled = false;
        model->cancelBatch(all, [&] { cancelled = true; });
        runEventsUntil([&] { return cancelled; }, std::chrono::minutes(2));
        scenes.reset();
        model.reset();
    }
}

void BM_FiveHundredTwelveRowsFourRunning(benchmark::State& state) { measure(state, 0); }
void BM_FiveHundredTwelveRowsFourRunningBesideALargeLibrary(benchmark::State& state) {
    measure(state, envInt("TAVRO_BENCH_LIBRARY", 50'000));
}

BENCHMARK(BM_FiveHundredTwelveRowsFourRunning)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FiveHundredTwelveRowsFourRunningBesideALargeLibrary)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
