// The model's settings, proxy and log commands over a real model in a
// temporary home: settings saved and handed to the queue and the
// subscriptions, a concurrency and a speed that reach real downloads from a
// local nginx, a proxy put in force that real downloads go through
// (tinyproxy with a login, microsocks), the proxy's refusals, a password
// that stays in the secret store, the folder chooser, the log export and
// the recent log lines.

#include "app/model/app_model.h"

#include <sys/stat.h>

#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/model/app_services.h"
#include "app/model/app_settings.h"
#include "app/model/proxy_credential_store.h"
#include "app/model/log_export.h"
#include "core/model/destination_preflight.h"
#include "core/platform/generic_password_store.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/proxy_servers.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::RecordedDesktop;
using testkit::waitUntil;
using State = JobSummary::State;

ProxyConfiguration manualProxy(ProxyScheme scheme, std::string host, std::int64_t port,
                               std::optional<std::string> user = std::nullopt) {
    return ProxyConfiguration{ProxyMode::manual, scheme, std::move(host), port, std::move(user)};
}

// The process's umask for one test.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

// Environment variables set for one test and put back after.
class ScopedVariables {
public:
    explicit ScopedVariables(const std::vector<std::pair<std::string, std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// `top` and everything in it (links aside) that others may read, enter or
// write, with its mode; entries that vanish while it is read (temporaries
// renamed into place) are passed over. Files below `downloading` are a
// download's bytes, which the download folder gets with a download's usual
// mode: their owner-only folder keeps them private meanwhile.
std::vector<std::string> openToOthers(const fs::path& top, const fs::path& downloading = {}) {
    std::vector<std::string> open;
    const auto check = [&](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
        const bool download = !downloading.empty() && path.string().starts_with(downloading.string() + "/");
        if (download && !S_ISDIR(info.st_mode)) return;
        if ((info.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            open.push_back(path.string() + " " + mode);
        }
    };
    check(top);
    std::error_code error;
    for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error))
        check(it->path());
    return open;
}

class AppModelSettingsTest : public ::testing::Test {
protected:
    AppModelSettingsTest() {
        environment = testkit::appEnvironmentIn(root.path());
        environment.searchPath = {"/usr/bin"};
        runtime = root.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        // Installed beside the program, so the start-up leaves the status
        // line empty for the commands.
        testkit::writeProgram(environment.executable.parent_path() / "TavroHost");
    }
    ~AppModelSettingsTest() override {
        model.reset();
        services.reset();
    }

    AppModel& start() {
        auto items = std::make_unique<InMemoryGenericPasswordStore>();
        secrets = items.get();
        services = std::make_unique<AppServices>(AppPaths(environment), std::move(items));
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime;
        options.allowedPeerPaths = std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        model = std::make_unique<AppModel>(*services, std::move(options));
        auto finished = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::startupFinished, [finished] { *finished = true; });
        EXPECT_TRUE(waitUntil([finished] { return *finished; })) << "the start-up did not finish";
        return *model;
    }

    // Runs a command that takes a completion and waits for it.
    void await(const std::function<void(std::function<void()>)>& command) {
        auto done = std::make_shared<bool>(false);
        command([done] { *done = true; });
        ASSERT_TRUE(waitUntil([done] { return *done; }));
    }

    void enqueue(const std::string& id, const std::string& url) {
        CaptureJob capture;
        capture.jobId = id;
        capture.kind = MediaKind::file;
        capture.pageTitle = "Item " + id;
        capture.source.url = url;
        capture.selection = Selection{};
        const auto refused = model->queue()->enqueueDownload(capture);
        ASSERT_EQ(refused, std::nullopt) << refused->message();
    }

    std::optional<JobSummary> job(const std::string& id) const {
        for (const auto* list : {&model->state().activeJobs, &model->state().libraryJobs})
            for (const auto& job : *list)
                if (job.jobId == id) return job;
        return std::nullopt;
    }

    // Waits until the job has ended and answers it.
    JobSummary finished(const std::string& id, std::chrono::milliseconds limit = 120s) {
        EXPECT_TRUE(waitUntil([&] {
            const auto found = job(id);
            return found && (found->state == State::done || found->state == State::error);
        }, limit)) << id;
        return job(id).value_or(JobSummary{});
    }

    std::size_t running() const {
        std::size_t count = 0;
        for (const auto& job : model->state().activeJobs) count += job.state == State::running ? 1 : 0;
        return count;
    }

    std::optional<std::string> storedSecret() const {
        const auto item = secrets->item(GenericPasswordQuery{std::string(ProxyCredentialStore::service),
                                                             std::string(ProxyCredentialStore::account),
                                                             std::nullopt, std::nullopt});
        if (!item) return std::nullopt;
        return item->value;
    }

    // Every byte the application wrote into its configuration and support
    // folders, for a secret that must not be there.
    // Background writers (the archive, the journal, the settings) replace
    // their files through temporaries that can vanish between the listing
    // and the read: such a pass is made again, so the scan ends on one in
    // which every listed file was read.
    std::string everythingWritten() const {
        for (int pass = 0;; ++pass) {
            std::string all;
            bool vanished = false;
            for (const fs::path& top : {environment.configHome, services->paths().support()}) {
                std::error_code error;
                for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
                    if (!it->is_regular_file(error)) continue;
                    std::ifstream in(it->path(), std::ios::binary);
                    if (!in) {
                        if (fs::exists(it->path())) ADD_FAILURE() << "cannot read " << it->path();
                        vanished = true;
                        continue;
                    }
                    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
            }
            if (!vanished || pass == 20) return all;
            QTest::qWait(20);
        }
    }

    testkit::TempFolder root{"tavro-settings-cmd"};
    AppEnvironment environment;
    fs::path runtime;
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();
    InMemoryGenericPasswordStore* secrets = nullptr;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
};

// --- Settings

TEST_F(AppModelSettingsTest, AppliedSettingsAreSavedAndReachTheQueueTheSubscriptionsAndTheLog) {
    AppModel& model = start();
    const fs::path folder = root.path() / "elsewhere" / "Videos";
    AppSettings& edited = model.editableSettings();
    edited.outputDirectory = folder;
    edited.maxConcurrent = 3;
    edited.speedPreset = SpeedPreset::medium;
    edited.mediumBytesPerSecond = 3'000'000;
    edited.maxHeight = 720;
    edited.debugLogging = true;
    await([&](auto done) { model.applySettings(done); });

    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(model.queue()->preferences(), model.settings().downloadPreferences());
    EXPECT_EQ(model.queue()->maxConcurrent(), 3);
    EXPECT_EQ(model.queue()->preferences().maxBytesPerSecond(), 3'000'000);
    EXPECT_EQ(model.subscriptionManager()->defaultOutputDirectory(), folder);
    EXPECT_EQ(model.state().status, "");

    // Debug records are kept now.
    model.diagnosticsLogger()->log(LogEvent{std::chrono::system_clock::now(), LogLevel::debug, "test.debug",
                                            std::nullopt, std::nullopt, "kept while debugging", {}});
    EXPECT_NE(model.diagnosticsLogger()->lastLines(5).find("kept while debugging"), std::string::npos);

    // The next start reads what was applied.
    const AppSettings applied = model.settings();
    this->model.reset();
    AppModel& again = start();
    EXPECT_EQ(again.settings(), applied);
    EXPECT_EQ(again.queue()->maxConcurrent(), 3);
}

// A fresh home and fresh XDG folders under a umask that leaves new files
// readable by everyone: everything Tavro writes in its configuration and
// data folders (and the base folders it had to make for them) is its
// user's alone, the settings file with the proxy's host and user name after
// every save, a running job's scratch folder included. The download folder
// is the user's own and is not looked at.
TEST_F(AppModelSettingsTest, AFreshHomeUnderAWideUmaskKeepsEverythingWrittenToItsUser) {
    const ScopedUmask wide(022);
    const fs::path home = root.path() / "fresh-home";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    const ScopedVariables variables({{"HOME", home.string()},
                                     {"XDG_CONFIG_HOME", (home / "xdg/config").string()},
                                     {"XDG_DATA_HOME", (home / "xdg/data").string()},
                                     {"XDG_CACHE_HOME", (home / "xdg/cache").string()}});
    AppEnvironment fresh = AppEnvironment::current();
    ASSERT_EQ(fresh.home, home);
    ASSERT_EQ(fresh.configHome, home / "xdg/config");
    ASSERT_EQ(fresh.dataHome, home / "xdg/data");
    fresh.executable = environment.executable;
    fresh.searchPath = environment.searchPath;
    environment = fresh;

    testkit::TempFolder www{"tavro-settings-www"};
    fs::create_directories(www.path() / "slow");
    testkit::writeFile(www.path() / "slow/long.bin", testkit::patternedBytes(4 * 1024 * 1024, 9));
    testkit::NginxServer nginx(
        testkit::NginxOptions{.root = www.path(), .serverConfig = "    location /slow/ { limit_rate 16k; }\n"});
    AppModel& model = start();

    // The proxy's fields are saved with the settings; the system proxy
    // stays in force, so the download below goes straight to nginx.
    model.editableSettings().proxy = ProxyConfiguration{ProxyMode::system, ProxyScheme::http, "proxy.example.net",
                                                        3128, std::string("alice")};
    await([&](auto done) { model.applySettings(done); });
    ASSERT_EQ(model.state().status, "");
    const fs::path file = environment.configHome / "Tavro/Tavro.conf";
    ASSERT_NE(testkit::readFile(file).find("alice"), std::string::npos);
    EXPECT_EQ(openToOthers(environment.configHome), std::vector<std::string>{});

    // A file an older version left readable is closed at the next save, and
    // stays closed.
    fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
    fs::permissions(file.parent_path(), fs::perms(0755), fs::perm_options::replace);
    for (const std::int64_t concurrency : {3, 1}) {
        model.editableSettings().maxConcurrent = concurrency;
        await([&](auto done) { model.applySettings(done); });
        EXPECT_EQ(openToOthers(file), std::vector<std::string>{}) << concurrency;
    }
    // The folder is closed at the next start, which finds it open.
    this->model.reset();
    services.reset();
    AppModel& again = start();

    enqueue("long", nginx.url("/slow/long.bin"));
    const fs::path scratch = services->paths().support() / "scratch" / "long";
    ASSERT_TRUE(waitUntil([&] {
        std::error_code error;
        return fs::is_directory(scratch, error) && !fs::is_empty(scratch, error);
    }));
    EXPECT_EQ(openToOthers(environment.configHome), std::vector<std::string>{});
    EXPECT_EQ(openToOthers(environment.dataHome, scratch), std::vector<std::string>{});
    EXPECT_EQ(openToOthers(home / "xdg/cache"), std::vector<std::string>{});
    ASSERT_EQ(again.queue()->cancel("long"), std::nullopt);
}

TEST_F(AppModelSettingsTest, QuickChangesLandInOrderSoTheLastOneIsInForce) {
    AppModel& model = start();
    auto pending = std::make_shared<int>(0);
    for (std::int64_t concurrency : {1, 4, 2, 3, 1, 4}) {
        model.editableSettings().maxConcurrent = concurrency;
        model.editableSettings().outputDirectory = root.path() / ("out" + std::to_string(concurrency));
        ++*pending;
        model.applySettings([pending] { --*pending; });
    }
    ASSERT_TRUE(waitUntil([pending] { return *pending == 0; }));
    EXPECT_EQ(model.queue()->maxConcurrent(), 4);
    EXPECT_EQ(model.subscriptionManager()->defaultOutputDirectory(), root.path() / "out4");
}

TEST_F(AppModelSettingsTest, ASettingsFileThatCannotBeWrittenIsSaidAndTheSettingsStillApply) {
    AppModel& model = start();
    // A folder where the settings file belongs.
    const fs::path file = services->paths().settingsFile();
    fs::remove(file);
    fs::create_directories(file);
    model.editableSettings().maxConcurrent = 1;
    await([&](auto done) { model.applySettings(done); });
    EXPECT_EQ(model.state().status, "The settings could not be saved; they apply until Tavro quits.");
    EXPECT_EQ(model.queue()->maxConcurrent(), 1);
}

TEST_F(AppModelSettingsTest, TheConcurrencyAndTheSpeedReachRealDownloads) {
    testkit::TempFolder www{"tavro-settings-www"};
    fs::create_directories(www.path() / "slow");
    for (int i = 0; i < 3; ++i)
        testkit::writeFile(www.path() / "slow" / ("file" + std::to_string(i) + ".bin"),
                           testkit::patternedBytes(512 * 1024, static_cast<unsigned>(i)));
    testkit::writeFile(www.path() / "quick.bin", testkit::patternedBytes(192 * 1024, 7));
    testkit::NginxServer nginx(
        testkit::NginxOptions{.root = www.path(), .serverConfig = "    location /slow/ { limit_rate 16k; }\n"});
    AppModel& model = start();

    // One at a time: the second waits while the first runs.
    model.editableSettings().maxConcurrent = 1;
    await([&](auto done) { model.applySettings(done); });
    enqueue("first", nginx.url("/slow/file0.bin"));
    enqueue("second", nginx.url("/slow/file1.bin"));
    ASSERT_TRUE(waitUntil([&] { return running() == 1; }));
    QTest::qWait(500);
    EXPECT_EQ(running(), 1u);
    ASSERT_TRUE(job("second"));
    EXPECT_EQ(job("first")->state == State::running ? job("second")->state : job("first")->state, State::queued);

    // Raised to two, the waiting one starts beside the running one.
    model.editableSettings().maxConcurrent = 2;
    await([&](auto done) { model.applySettings(done); });
    ASSERT_TRUE(waitUntil([&] { return running() == 2; }));
    EXPECT_EQ(nginx.accessLog().find("/slow/file2.bin"), std::string::npos);

    // The low preset at 32 KiB/s holds a 192 KiB download to at least about
    // five seconds; nginx alone would send it at once. Only the lower bound
    // is asserted: a loaded machine makes it slower, never faster.
    for (const char* id : {"first", "second"}) ASSERT_EQ(model.queue()->cancel(id), std::nullopt);
    model.editableSettings().speedPreset = SpeedPreset::low;
    model.editableSettings().lowBytesPerSecond = 32 * 1024;
    await([&](auto done) { model.applySettings(done); });
    const auto began = std::chrono::steady_clock::now();
    enqueue("limited", nginx.url("/quick.bin"));
    const JobSummary limited = finished("limited");
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(limited.state, State::done) << limited.message.value_or("");
    EXPECT_GE(took, 3500ms);
    ASSERT_TRUE(limited.path);
    EXPECT_EQ(testkit::readFile(*limited.path), testkit::readFile(www.path() / "quick.bin"));
}

TEST_F(AppModelSettingsTest, ADownloadAfterAChosenFolderLandsInIt) {
    testkit::TempFolder www{"tavro-settings-www"};
    testkit::writeFile(www.path() / "file.bin", testkit::patternedBytes(64 * 1024, 3));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    AppModel& model = start();
    const fs::path before = model.settings().outputDirectory;

    // Cancelled: nothing changes.
    await([&](auto done) { model.chooseFolder(done); });
    EXPECT_EQ(desktop->choseFrom(), (std::vector<fs::path>{before}));
    EXPECT_EQ(model.settings().outputDirectory, before);
    EXPECT_EQ(model.state().status, "");

    // A folder that cannot take downloads (below a file) is refused with
    // the preflight's reason.
    testkit::writeFile(root.path() / "a-file", "x");
    desktop->chosen = root.path() / "a-file" / "Videos";
    await([&](auto done) { model.chooseFolder(done); });
    EXPECT_EQ(model.settings().outputDirectory, before);
    EXPECT_EQ(model.state().status,
              DestinationPreflight::inspectDestination(desktop->chosen->string(), std::nullopt,
                                                       DestinationStorageDetector::system())
                  .errorMessage()
                  .value_or("(ready)"));
    EXPECT_NE(model.state().status, "");

    const fs::path chosen = root.path() / "Chosen";
    fs::create_directories(chosen);
    desktop->chosen = chosen;
    await([&](auto done) { model.chooseFolder(done); });
    EXPECT_EQ(model.settings().outputDirectory, chosen);
    EXPECT_EQ(model.subscriptionManager()->defaultOutputDirectory(), chosen);
    enqueue("landed", nginx.url("/file.bin"));
    const JobSummary landed = finished("landed");
    ASSERT_EQ(landed.state, State::done) << landed.message.value_or("");
    ASSERT_TRUE(landed.path);
    EXPECT_EQ(fs::path(*landed.path).parent_path(), chosen);
}

// One rule for hidden folders, judged on the folder as the user chose it:
// "~/.videos" is refused where it is chosen, with the sentence a download
// into it would have met; a visible folder that links into a hidden one is
// accepted and its downloads land (they used to fail on the resolved path).
TEST_F(AppModelSettingsTest, AHiddenFolderIsRefusedWhereItIsChosenAndAVisibleLinkIntoOneTakesDownloads) {
    testkit::TempFolder www{"tavro-settings-www"};
    testkit::writeFile(www.path() / "file.bin", testkit::patternedBytes(64 * 1024, 5));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    AppModel& model = start();
    const fs::path before = model.settings().outputDirectory;

    const fs::path hidden = root.path() / ".videos";
    fs::create_directories(hidden);
    desktop->chosen = hidden;
    await([&](auto done) { model.chooseFolder(done); });
    EXPECT_EQ(model.settings().outputDirectory, before);
    EXPECT_EQ(model.state().status, "Choose a folder without hidden folders in its path.");

    const fs::path real = root.path() / ".media" / "Videos";
    const fs::path link = root.path() / "Videos";
    fs::create_directories(real);
    fs::create_symlink(real, link);
    desktop->chosen = link;
    await([&](auto done) { model.chooseFolder(done); });
    EXPECT_EQ(model.settings().outputDirectory, link);
    enqueue("linked", nginx.url("/file.bin"));
    const JobSummary landed = finished("linked");
    ASSERT_EQ(landed.state, State::done) << landed.message.value_or("");
    ASSERT_TRUE(landed.path);
    EXPECT_EQ(fs::weakly_canonical(fs::path(*landed.path).parent_path()), fs::weakly_canonical(real));
    EXPECT_EQ(testkit::readFile(*landed.path), testkit::readFile(www.path() / "file.bin"));
}

// --- Proxy

TEST_F(AppModelSettingsTest, AManualProxyWithAPasswordCarriesRealDownloadsAndTheSecretStaysInTheStore) {
    const std::string password = "Pr0xy-s3cret-7731";
    testkit::TempFolder www{"tavro-settings-www"};
    testkit::writeFile(www.path() / "through.bin", testkit::patternedBytes(64 * 1024, 5));
    testkit::writeFile(www.path() / "after.bin", testkit::patternedBytes(64 * 1024, 6));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    testkit::TinyproxyServer proxy(testkit::ProxyLogin{"alice", password});
    AppModel& model = start();

    model.editableSettings().proxy = manualProxy(ProxyScheme::http, " 127.0.0.1 ", proxy.port(), "alice");
    model.setProxyPasswordInput(password);
    await([&](auto done) { model.applyProxySettings(done); });
    EXPECT_EQ(model.state().proxyStatus, "Manual proxy active: http://127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(model.state().proxyPasswordInput, "");
    EXPECT_TRUE(model.state().proxyPasswordPresent);
    EXPECT_EQ(storedSecret(), password);
    EXPECT_EQ(model.queue()->preferences().proxy, std::optional<ProxyConfiguration>(model.settings().proxy));

    enqueue("through", nginx.url("/through.bin"));
    const JobSummary through = finished("through");
    ASSERT_EQ(through.state, State::done) << through.message.value_or("") << proxy.log();
    EXPECT_EQ(testkit::readFile(*through.path), testkit::readFile(www.path() / "through.bin"));
    EXPECT_NE(proxy.log().find("/through.bin"), std::string::npos) << proxy.log();

    // Cleared: the next download goes to the proxy without it and is turned
    // away there.
    model.clearProxyPassword();
    EXPECT_EQ(model.state().proxyStatus, "Cleared saved proxy password.");
    EXPECT_FALSE(model.state().proxyPasswordPresent);
    EXPECT_EQ(storedSecret(), std::nullopt);
    enqueue("after", nginx.url("/after.bin"));
    EXPECT_EQ(finished("after").state, State::error);
    EXPECT_EQ(nginx.accessLog().find("/after.bin"), std::string::npos) << nginx.accessLog();

    // Nowhere in the settings file, the job file, the log or a status line.
    EXPECT_EQ(everythingWritten().find(password), std::string::npos);
    EXPECT_EQ(model.diagnosticsLogger()->lastLines(1000).find(password), std::string::npos);
    EXPECT_EQ(model.state().status.find(password), std::string::npos);
    EXPECT_EQ(model.state().proxyStatus.find(password), std::string::npos);
}

TEST_F(AppModelSettingsTest, ASocksProxyWithALoginCarriesRealDownloads) {
    testkit::TempFolder www{"tavro-settings-www"};
    testkit::writeFile(www.path() / "socks.bin", testkit::patternedBytes(64 * 1024, 8));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    testkit::MicrosocksServer socks(testkit::ProxyLogin{"bob", "socks-pass"});
    AppModel& model = start();

    model.editableSettings().proxy = manualProxy(ProxyScheme::socks5h, "127.0.0.1", socks.port(), "bob");
    model.setProxyPasswordInput("socks-pass");
    await([&](auto done) { model.applyProxySettings(done); });
    EXPECT_EQ(model.state().proxyStatus, "Manual proxy active: socks5h://127.0.0.1:" + std::to_string(socks.port()));

    enqueue("socks", nginx.url("/socks.bin"));
    const JobSummary done = finished("socks");
    ASSERT_EQ(done.state, State::done) << done.message.value_or("");
    EXPECT_EQ(testkit::readFile(*done.path), testkit::readFile(www.path() / "socks.bin"));
}

TEST_F(AppModelSettingsTest, ProxyChangesThatCannotBeUsedChangeNothing) {
    AppModel& model = start();
    const ResolvedProxy initial = services->proxy().box()->current();
    const auto storedFile = [&] {
        const fs::path file = services->paths().settingsFile();
        return fs::exists(file) ? testkit::readFile(file) : std::string("(none)");
    };
    struct Row {
        ProxyConfiguration proxy;
        std::string typed;
        std::string status;
    };
    const std::vector<Row> rows{
        {manualProxy(ProxyScheme::http, "  ", 3128), "typed-1", "Enter a proxy host."},
        {manualProxy(ProxyScheme::http, "http://proxy.test/path", 3128), "typed-2",
         "Proxy host must be a valid hostname or IP address without schemes, paths, spaces, or credentials."},
        {manualProxy(ProxyScheme::socks5, "proxy.test", 70000), "typed-3", "Proxy port must be between 1 and 65535."},
        {manualProxy(ProxyScheme::http, "proxy.test", 3128, "al\tice"), "typed-4",
         "Proxy username or password contains invalid control characters."},
        {manualProxy(ProxyScheme::http, "proxy.test", 3128, "alice"), "pass\nword",
         "Proxy username or password contains invalid control characters."},
        // Not UTF-8: the secret store refuses it, and nothing is put in force.
        {manualProxy(ProxyScheme::http, "proxy.test", 3128, "alice"), "pass\xffword",
         "Proxy username or password contains invalid control characters."},
    };
    const std::string fileBefore = storedFile();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status + " " + row.typed);
        model.editableSettings().proxy = row.proxy;
        model.setProxyPasswordInput(row.typed);
        await([&](auto done) { model.applyProxySettings(done); });
        EXPECT_EQ(model.state().proxyStatus, row.status);
        // The typed password stays in the field and nowhere else.
        EXPECT_EQ(model.state().proxyPasswordInput, row.typed);
        EXPECT_EQ(storedSecret(), std::nullopt);
        EXPECT_EQ(services->proxy().box()->current(), initial);
        EXPECT_EQ(storedFile(), fileBefore);
    }
}

TEST_F(AppModelSettingsTest, TheModeInForceIsSaidAndAnEmptyFieldKeepsTheStoredPassword) {
    AppModel& model = start();
    // Direct with a broken manual host still in the fields: only a manual
    // proxy is checked.
    model.editableSettings().proxy = ProxyConfiguration{ProxyMode::direct, ProxyScheme::http, "not a host", 0, {}};
    await([&](auto done) { model.applyProxySettings(done); });
    EXPECT_EQ(model.state().proxyStatus, "Direct connection active (system and environment proxies bypassed).");
    EXPECT_EQ(services->proxy().box()->current().configuration.mode, ProxyMode::direct);

    model.editableSettings().proxy = manualProxy(ProxyScheme::socks5h, "[::1]", 1080, "carol");
    model.setProxyPasswordInput("kept");
    await([&](auto done) { model.applyProxySettings(done); });
    EXPECT_EQ(model.state().proxyStatus, "Manual proxy active: socks5h://::1:1080");
    EXPECT_EQ(services->proxy().box()->current(), ResolvedProxy(model.settings().proxy, "kept"));

    // An empty field leaves the stored password as it is.
    model.editableSettings().proxy.port = 1081;
    await([&](auto done) { model.applyProxySettings(done); });
    EXPECT_TRUE(model.state().proxyPasswordPresent);
    EXPECT_EQ(storedSecret(), "kept");
    EXPECT_EQ(services->proxy().box()->current(), ResolvedProxy(model.settings().proxy, "kept"));

    model.editableSettings().proxy.mode = ProxyMode::system;
    await([&](auto done) { model.applyProxySettings(done); });
    EXPECT_EQ(model.state().proxyStatus, "Using the system proxy settings.");

    // Cleared while the form holds a manual proxy that cannot be used: the
    // password goes, the proxy in force stays (without it).
    model.editableSettings().proxy = manualProxy(ProxyScheme::http, "", 3128);
    const ProxyConfiguration inForce = services->proxy().box()->current().configuration;
    model.clearProxyPassword();
    EXPECT_EQ(storedSecret(), std::nullopt);
    EXPECT_FALSE(model.state().proxyPasswordPresent);
    EXPECT_EQ(services->proxy().box()->current(), ResolvedProxy(inForce, std::nullopt));
    EXPECT_EQ(model.state().proxyStatus, "Cleared saved proxy password.");
}

TEST_F(AppModelSettingsTest, ASecretStoreThatRefusesKeepsThePasswordForTheSessionAndSaysSo) {
    AppModel& model = start();
    secrets->failWith(GenericPasswordStatus::notAvailable);
    model.editableSettings().proxy = manualProxy(ProxyScheme::http, "proxy.test", 3128, "dave");
    model.setProxyPasswordInput("session-only");
    await([&](auto done) { model.applyProxySettings(done); });
    EXPECT_EQ(model.state().proxyStatus,
              "The secret store is unavailable; proxy password is kept for this session only.");
    EXPECT_EQ(model.state().proxyPasswordInput, "");
    EXPECT_TRUE(model.state().proxyPasswordPresent);
    EXPECT_EQ(services->proxy().box()->current(), ResolvedProxy(model.settings().proxy, "session-only"));
    EXPECT_EQ(everythingWritten().find("session-only"), std::string::npos);
}

// --- Logs

TEST_F(AppModelSettingsTest, TheLogExportRunsAsideRevealsTheArchiveAndSaysWhatWasLeftOut) {
    AppModel& model = start();
    const fs::path logs = services->paths().support() / "logs";

    model.exportLogs();
    // The export runs on the worker pool; its end comes back here.
    EXPECT_TRUE(model.isExportingLogs());
    EXPECT_TRUE(desktop->revealedFiles().empty());
    bool second = false;
    model.exportLogs([&] { second = true; });  // ignored while one runs
    ASSERT_TRUE(waitUntil([&] { return !model.isExportingLogs(); }));
    ASSERT_TRUE(waitUntil([&] { return desktop->revealedFiles().size() == 1; }));
    EXPECT_EQ(desktop->revealedFiles()[0], logs / "tavro-logs.zip");
    EXPECT_FALSE(second);
    EXPECT_EQ(model.state().status, "");
    EXPECT_EQ(testkit::readFile(logs / "VERSION"), "1.1.0");
    EXPECT_EQ(testkit::readFile(logs / "meta.txt").rfind("1.1.0\n", 0), 0u);

    // Two day names that are not readable files: said, and the rest goes in.
    fs::create_directories(logs / "tavro-2000-01-01.jsonl");
    fs::create_symlink(root.path() / "elsewhere.txt", logs / "tavro-2000-01-02.jsonl");
    await([&](auto done) { model.exportLogs(done); });
    EXPECT_EQ(model.state().status, "2 log files could not be read and were left out of the archive.");
    // The file manager is asked aside, after the command ended.
    EXPECT_TRUE(waitUntil([&] { return desktop->revealedFiles().size() == 2u; }));

    // A note that cannot be written stops the export before the archive.
    const std::string archive = testkit::readFile(logs / "tavro-logs.zip");
    fs::remove(logs / "meta.txt");
    fs::create_directories(logs / "meta.txt" / "in-the-way");
    await([&](auto done) { model.exportLogs(done); });
    EXPECT_EQ(model.state().status.rfind("meta.txt: Could not replace the file", 0), 0u) << model.state().status;
    EXPECT_EQ(testkit::readFile(logs / "tavro-logs.zip"), archive);
    EXPECT_EQ(desktop->revealedFiles().size(), 2u);
}

TEST_F(AppModelSettingsTest, RecentLogLinesGoToTheClipboardCountedAndRedacted) {
    AppModel& model = start();
    const fs::path logs = services->paths().support() / "logs";
    for (const auto& entry : fs::directory_iterator(logs))
        if (entry.path().extension() == ".jsonl") fs::remove(entry.path());

    // Hand-written lines, one of them with a token the clipboard must not get.
    testkit::writeFile(logs / "tavro-2000-01-01.jsonl",
                       "{\"event\":\"one\"}\n\n{\"event\":\"two\",\"message\":\"https://x.test/a?token=abcdef123456\"}\n"
                       "{\"event\":\"three\"}\n");
    await([&](auto done) { model.copyRecentLogs(done); });
    EXPECT_EQ(model.state().status, "Copied last 3 log lines.");
    ASSERT_EQ(desktop->copies().size(), 1u);
    EXPECT_NE(desktop->copies()[0].find("\"three\""), std::string::npos) << desktop->copies()[0];
    EXPECT_EQ(desktop->copies()[0].find("abcdef123456"), std::string::npos) << desktop->copies()[0];

    // More lines than are copied: the count stops at 200.
    std::string many;
    for (int i = 0; i < 250; ++i) many += "{\"n\":" + std::to_string(i) + "}\n";
    testkit::writeFile(logs / "tavro-2000-01-02.jsonl", many);
    await([&](auto done) { model.copyRecentLogs(done); });
    EXPECT_EQ(model.state().status, "Copied last 200 log lines.");

    desktop->clipboardWorks = false;
    await([&](auto done) { model.copyRecentLogs(done); });
    EXPECT_EQ(model.state().status, "Could not copy the log lines.");

    desktop->clipboardWorks = true;
    for (const auto& entry : fs::directory_iterator(logs))
        if (entry.path().extension() == ".jsonl") fs::remove(entry.path());
    await([&](auto done) { model.copyRecentLogs(done); });
    EXPECT_EQ(desktop->copies().back(), "(no log lines yet)");
    EXPECT_EQ(model.state().status, "No log lines yet.");
}

}  // namespace
}  // namespace tavro
