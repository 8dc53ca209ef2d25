// The model's update commands against a local nginx over TLS serving a
// feed and a tool manifest signed with a key made for the run: a check
// that finds a newer release or none, an install that keeps the release on
// failure and otherwise hands the verified folder to the real swap helper
// and quits, an extractor update, and a build without keys, which fetches
// nothing.

#include <QTest>

#include <gtest/gtest.h>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "core/platform/generic_password_store.h"
#include "core/update/app_update_client.h"
#include "core/update/app_update_error.h"
#include "core/update/app_update_install_record.h"
#include "core/update/helper_manifest.h"
#include "core/update/helper_updater.h"
#include "core/update/signed_update_state.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/support/nginx_server.h"
#include "tests/support/tool_run.h"
#include "tests/support/update_archives.h"
#include "tests/support/update_signing.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::waitUntil;

// The manual clock is set to this second, and the feed and the manifest take their dates from it,
// issued 60 seconds before and expiring 86,400 after. They are therefore current by the model's
// clock, whatever day the tests run on.
constexpr std::int64_t kNow = 1'750'000'000;
const std::string kYtDlp = "#!/bin/sh\necho yt-dlp 2025.06\n";

// The server is shared by the suite, while the folder, the signing key and the document names are
// new for each test. A test signs and writes its documents with publish(), starts a model from
// setup(), calls a command, and then waits for the model's state to change. The commands return
// before their network work is done, so results can be read only after waitUntil(), which also
// lets the model make progress.
class AppModelUpdateCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new testkit::NginxServer(testkit::NginxOptions{.tls = true}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    AppModelUpdateCommandsTest() {
        // The environment's folders all hang from this test's root, so that settings, support
        // files and the install folder never mix with those of another test.
        environment = testkit::appEnvironmentIn(root.path());
        // setup() names this folder as the swap's temporary root, and the install test later asks
        // whether it is empty, which needs it to exist.
        fs::create_directories(root.path() / "tmp");
    }
    ~AppModelUpdateCommandsTest() override {
        // The model was built on *services, so it has to go before them.
        model.reset();
        services.reset();
    }

    // Returned by value so that a test can change one field before start(), such as emptying the
    // key table. The result points at the fixture's clock and captures the fixture in its quit
    // callback, so it must not outlive the test.
    AppUpdateSetup setup() {
        AppUpdateSetup updates;
        updates.trustedKeys = key.table();
        // No team here. The extractor test sets one and expects updateExtractors() to fetch
        // nothing.
        updates.teamIdentifier = std::optional<std::string>();
        updates.feedURL = *Url::parse(server_->tlsURL(feedName));
        updates.manifestURL = *Url::parse(server_->tlsURL(manifestName));
        // The server's certificate is issued for the tests, so the client needs this authority to
        // accept the TLS connection.
        updates.caBundle = server_->certificates()->caCertificate;
        updates.clock = &clock;
        AppBundleSwapEnvironment swap;
        swap.temporaryRoot = root.path() / "tmp";
        swap.defaultInstallPath = root.path() / "default" / "Tavro";
        swap.swapHelper = TAVRO_UPDATE_SWAP_HELPER;
        updates.swapEnvironment = swap;
        updates.processIdentifier = 0;  // the install waits for the helper
        // The swapped-in program is not started by the update. The install test runs it itself to
        // read its version.
        updates.relaunch = false;
        // Counts instead of ending the process, which would end the test run too. The install test
        // waits for this count to leave zero.
        updates.quit = [this] { ++quits; };
        return updates;
    }

    // Replaces the services first and the model second. A test that starts a second model must
    // therefore reset the first one beforehand, or the assignment would destroy the services under
    // a living model.
    AppModel& start(AppUpdateSetup updates) {
        services = std::make_unique<AppServices>(AppPaths(environment),
                                                 std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        // Longer than any test takes, so the periodic browser status check does not fall into the
        // middle of one.
        options.browserStatusInterval = std::chrono::hours(1);
        options.allowedPeerPaths = std::vector<std::string>{};
        options.browserRoot = root.path() / "browsers";
        options.updates = std::move(updates);
        model = std::make_unique<AppModel>(*services, std::move(options));
        // Commands are tried only on a model that has finished loading. A timeout here marks the
        // test as failed but still returns the model.
        EXPECT_TRUE(waitUntil([this] { return !model->state().isRestoringLibrary; }));
        return *model;
    }

    // Publishes a feed offering `release` (its archive at `archivePath`,
    // holding `archive` unless that is absent), signed by `signer`.
    AppRelease publish(AppRelease release, const std::optional<std::string>& archive,
                       const testkit::TestSigningKey& signer) {
        // A new name for each release, so that a release published without an archive cannot find
        // one left by an earlier call.
        const std::string archivePath = "/releases/" + makeUuid() + ".zip";
        if (archive) {
            fs::create_directories(server_->documentRoot() / "releases");
            // The leading slash is cut because joining a path with an absolute one discards the
            // left side: "/srv" / "/releases/x.zip" is "/releases/x.zip", outside the document
            // root.
            testkit::writeFile(server_->documentRoot() / archivePath.substr(1), *archive);
            release.sha256 = sha256Hex(*archive);
        } else if (release.sha256.empty()) {
            // Sixty-four hex digits, the length of a SHA-256 digest, so that the feed is well
            // formed and the failure comes from the missing archive.
            release.sha256 = std::string(64, 'a');
        }
        release.url = server_->tlsURL(archivePath);
        release.issuedAt = kNow - 60;
        release.expiresAt = kNow + 86'400;
        fs::create_directories(server_->documentRoot() / "app");
        // Each call overwrites the feed under the same name, so the next check sees only the
        // latest release. The signature is made for the app feed's domain, while the manifest is
        // signed for another.
        testkit::writeFile(server_->documentRoot() / feedName.substr(1),
                           signer.envelope(Json(release).dump(), UpdateDomains::appFeed));
        return release;
    }

    // Builds the install folder under a random name, so that files of two versions never end up in
    // one archive.
    std::string releaseArchive(const std::string& version) {
        const fs::path tree = root.path() / ("build-" + makeUuid()) / "Tavro";
        testkit::writeInstallFolder(tree, {.version = version});
        return testkit::makeArchive(testkit::archiveEntriesOf(tree, "Tavro"));
    }

    // Counts log entries for exactly this path. The space on either side, as in "GET /app/x.json
    // HTTP/1.1", keeps "/app/x.json.old" from being counted for "/app/x.json".
    std::size_t requestsFor(const std::string& path) const {
        const std::string log = server_->accessLog();
        std::size_t count = 0;
        for (auto at = log.find(" " + path + " "); at != std::string::npos; at = log.find(" " + path + " ", at + 1))
            ++count;
        return count;
    }

    fs::path support() const { return services->paths().support(); }
    // Two levels above the executable: for "x/bin/program" this is "x".
    fs::path installFolder() const { return environment.executable.parent_path().parent_path(); }

    static testkit::NginxServer* server_;
    testkit::TempFolder root{"tavro-model-updates"};
    AppEnvironment environment;
    testkit::TestSigningKey key;
    ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    // Random names keep the counts of requestsFor() apart, since all tests of the suite write to
    // one access log.
    const std::string feedName = "/app/" + makeUuid() + ".json";
    const std::string manifestName = "/helpers/" + makeUuid() + ".json";
    int quits = 0;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
};

testkit::NginxServer* AppModelUpdateCommandsTest::server_ = nullptr;

TEST_F(AppModelUpdateCommandsTest, WithoutATrustedKeyTheCommandsSaySoAndFetchNothing) {
    // A valid, newer release is on offer, so the absence of requests below can only come from the
    // missing keys.
    publish(AppRelease{"1.2.0", {}, {}, std::nullopt, 3}, releaseArchive("1.2.0"), key);
    AppUpdateSetup updates = setup();
    // Present but empty, which is different from the reset() further down, where the build's own
    // table is used.
    updates.trustedKeys = UpdateKeyTable{};
    AppModel& m = start(std::move(updates));

    m.checkForAppUpdate();
    // Read without waiting: the refusal is already in the state when the command returns.
    EXPECT_EQ(m.state().appUpdateStatus, "Update signing keys are not configured in this build.");
    EXPECT_FALSE(m.state().isCheckingAppUpdate);
    EXPECT_FALSE(m.state().availableAppUpdate);
    m.installAvailableAppUpdate();
    EXPECT_FALSE(m.state().isInstallingAppUpdate);
    m.updateExtractors();
    EXPECT_EQ(m.state().extractorStatus, "Update signing keys are not configured in this build.");
    // Runs the event loop for a moment, so that a request started by mistake would have time to
    // reach the access log.
    QTest::qWait(200);
    EXPECT_EQ(requestsFor(feedName), 0u);
    EXPECT_EQ(requestsFor(manifestName), 0u);
    EXPECT_FALSE(fs::exists(support() / "app-update-state.json"));
    EXPECT_FALSE(fs::exists(support() / "helpers"));
    EXPECT_EQ(quits, 0);

    // This build's own table, as the program uses it, when it carries no key.
    if (UpdateSigningKeys::trusted().empty()) {
        // start() replaces the services, so the old model has to be gone first.
        model.reset();
        AppUpdateSetup built = setup();
        built.trustedKeys.reset();
        AppModel& plain = start(std::move(built));
        plain.checkForAppUpdate();
        EXPECT_EQ(plain.state().appUpdateStatus, "Update signing keys are not configured in this build.");
        EXPECT_EQ(requestsFor(feedName), 0u);
    }
}

TEST_F(AppModelUpdateCommandsTest, ACheckOffersANewerReleaseAndOnlyThat) {
    AppModel& m = start(setup());
    struct Case {
        std::string version;
        std::optional<std::string> notes;
        std::string status;
        bool offered;
    };
    // Absent and empty notes must give the same status, without a trailing space. The repeated
    // 1.2.0 rows also show that an equal version under a higher sequence is offered again.
    const Case cases[] = {
        // First: once 1.2.0 was seen, an older version is a rollback.
        {"1.1", std::nullopt, "Tavro 1.1.0 is up to date.", false},
        {"1.2.0", "Faster downloads.", "Version 1.2.0 is available. Faster downloads.", true},
        {"1.2.0", "", "Version 1.2.0 is available.", true},
        {"1.2.0", std::nullopt, "Version 1.2.0 is available.", true},
    };
    // Raised before each use, so the four cases carry 11 to 14, and 14 is the value the state file
    // must hold afterwards.
    std::int64_t sequence = 10;
    for (const auto& c : cases) {
        // The archive's content does not matter, as a check reads only the feed.
        publish(AppRelease{c.version, {}, {}, c.notes, ++sequence}, std::string("archive"), key);
        // Earlier cases have already asked for this same path, so only the difference counts.
        const std::size_t before = requestsFor(feedName);
        m.checkForAppUpdate();
        EXPECT_TRUE(m.state().isCheckingAppUpdate);
        EXPECT_EQ(m.state().appUpdateStatus, "Checking\u2026");
        // Starting a check withdraws the offer left by the previous case.
        EXPECT_FALSE(m.state().availableAppUpdate);
        m.checkForAppUpdate();  // ignored while the first runs
        ASSERT_TRUE(waitUntil([&] { return !m.state().isCheckingAppUpdate; })) << c.version;
        EXPECT_EQ(m.state().appUpdateStatus, c.status) << c.version;
        EXPECT_EQ(m.state().availableAppUpdate.has_value(), c.offered) << c.version;
        if (c.offered) {
            // The sequence tells this offer from the one before, which may have the same version.
            EXPECT_EQ(m.state().availableAppUpdate->sequence, sequence);
        }
        EXPECT_EQ(requestsFor(feedName), before + 1) << c.version;
    }
    // The sequence seen is kept: a feed going back is refused.
    EXPECT_EQ(SignedUpdateStateStore(support() / "app-update-state.json").load().lastAppSequence, sequence);
    // The version is newer than all before, but sequence 5 is below the 14 already seen, so the
    // sequence alone causes the refusal.
    publish(AppRelease{"1.3.0", {}, {}, std::nullopt, 5}, std::string("archive"), key);
    m.checkForAppUpdate();
    ASSERT_TRUE(waitUntil([&] { return !m.state().isCheckingAppUpdate; }));
    EXPECT_EQ(m.state().appUpdateStatus, AppUpdateError(AppUpdateError::Case::rollbackDetected).userMessage());
    EXPECT_FALSE(m.state().availableAppUpdate);

    // Signed by a key the build does not trust.
    testkit::TestSigningKey stranger;
    // Version and sequence are both higher than any seen, which leaves the signature as the only
    // reason to refuse.
    publish(AppRelease{"1.4.0", {}, {}, std::nullopt, 40}, std::string("archive"), stranger);
    m.checkForAppUpdate();
    ASSERT_TRUE(waitUntil([&] { return !m.state().isCheckingAppUpdate; }));
    EXPECT_EQ(m.state().appUpdateStatus, "The update feed is invalid.");
    EXPECT_FALSE(m.state().availableAppUpdate);
}

TEST_F(AppModelUpdateCommandsTest, AnInstallKeepsTheReleaseOnFailureAndOtherwiseSwapsAndQuits) {
    // The installed copy that a failed update must leave alone and a successful one must replace.
    // Running it yields its version.
    testkit::writeInstallFolder(installFolder(), {.version = "1.1.0"});
    AppModel& m = start(setup());

    // Nothing offered: nothing happens.
    m.installAvailableAppUpdate();
    EXPECT_FALSE(m.state().isInstallingAppUpdate);
    EXPECT_TRUE(m.state().appUpdateStatus.empty());

    // The archive the feed names is not on the server.
    publish(AppRelease{"1.2.0", {}, {}, std::nullopt, 21}, std::nullopt, key);
    m.checkForAppUpdate();
    ASSERT_TRUE(waitUntil([&] { return !m.state().isCheckingAppUpdate; }));
    ASSERT_TRUE(m.state().availableAppUpdate);
    m.installAvailableAppUpdate();
    EXPECT_TRUE(m.state().isInstallingAppUpdate);
    EXPECT_EQ(m.state().appUpdateStatus, "Downloading Tavro 1.2.0\u2026");
    ASSERT_TRUE(waitUntil([&] { return !m.state().isInstallingAppUpdate; }));
    // The status carries the server's answer, so the user learns why the download failed.
    EXPECT_NE(m.state().appUpdateStatus.find("404"), std::string::npos) << m.state().appUpdateStatus;
    EXPECT_TRUE(m.state().availableAppUpdate) << "kept for another try";
    EXPECT_EQ(testkit::runInstalledProgram(installFolder()), "1.1.0");
    EXPECT_EQ(quits, 0);

    // The real release: verified, swapped in by the helper, then the quit.
    publish(AppRelease{"1.2.0", {}, {}, "Faster.", 22}, releaseArchive("1.2.0"), key);
    m.checkForAppUpdate();
    ASSERT_TRUE(waitUntil([&] { return !m.state().isCheckingAppUpdate; }));
    ASSERT_TRUE(m.state().availableAppUpdate);
    std::vector<std::string> statuses;
    // The verifying status is replaced before the quit arrives, so each change is recorded as it
    // happens.
    const auto watching = QObject::connect(&m, &AppModel::changed,
                                           [&] { statuses.push_back(m.state().appUpdateStatus); });
    m.installAvailableAppUpdate();
    const bool quit = waitUntil([&] { return quits > 0; });
    // Done before the assertion below, which may leave the function. The callback refers to the
    // local list, and the model lives on until the fixture is destroyed.
    QObject::disconnect(watching);
    ASSERT_TRUE(quit) << m.state().appUpdateStatus;
    EXPECT_EQ(m.state().appUpdateStatus, "Restarting Tavro\u2026");
    EXPECT_FALSE(m.state().isInstallingAppUpdate);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Verifying and installing Tavro 1.2.0\u2026"),
              statuses.end());
    EXPECT_EQ(testkit::runInstalledProgram(installFolder()), "1.2.0");
    // Neither the downloaded archive nor the unpacked folder is left behind.
    EXPECT_TRUE(fs::is_empty(root.path() / "tmp"));

    // Recorded as installed only once the new version runs.
    const fs::path stateFile = support() / "app-update-state.json";
    // Opened on the same two files the model uses, so it sees what the install has just written.
    const AppUpdateInstallRecord record(stateFile, support() / AppUpdateInstallRecord::pendingFileName);
    ASSERT_TRUE(record.pending());
    EXPECT_EQ(record.pending()->sequence, 22);
    // Still 0 after the swap. Only confirmStarted() with the matching version moves it to 22.
    EXPECT_EQ(SignedUpdateStateStore(stateFile).load().installedAppSequence, 0);
    EXPECT_TRUE(record.confirmStarted("1.2.0"));
    EXPECT_EQ(SignedUpdateStateStore(stateFile).load().installedAppSequence, 22);
}

TEST_F(AppModelUpdateCommandsTest, TheExtractorUpdateInstallsTheSignedToolsAndNamesThem) {
    fs::create_directories(server_->documentRoot() / "tools");
    const std::string toolPath = "/tools/" + makeUuid();
    testkit::writeFile(server_->documentRoot() / toolPath.substr(1), kYtDlp);
    HelperManifest manifest;
    manifest.ytDlpVersion = "2025.06";
    manifest.ytDlpURL = server_->tlsURL(toolPath);
    // Taken from the content served now. The last part of the test changes the file but not this
    // digest.
    manifest.ytDlpSHA256 = sha256Hex(kYtDlp);
    manifest.sequence = 4;
    manifest.issuedAt = kNow - 60;
    manifest.expiresAt = kNow + 86'400;
    fs::create_directories(server_->documentRoot() / "helpers");
    testkit::writeFile(server_->documentRoot() / manifestName.substr(1),
                       key.envelope(Json(manifest).dump(), UpdateDomains::helperManifest));

    // A release build takes its tools from its releases only.
    {
        AppUpdateSetup team = setup();
        team.teamIdentifier = std::optional<std::string>("ABCDE12345");
        AppModel& m = start(std::move(team));
        m.updateExtractors();
        // Time for a wrongly started request to show up in the log.
        QTest::qWait(200);
        EXPECT_TRUE(m.state().extractorStatus.empty());
        EXPECT_EQ(requestsFor(manifestName), 0u);
        // The next start() replaces the services this model was built on.
        model.reset();
    }

    AppModel& m = start(setup());
    m.updateExtractors();
    EXPECT_EQ(m.state().extractorStatus, "Updating\u2026");
    // There is no flag for a running extractor update, so the status itself is watched. This works
    // because the command sets "Updating…" before it returns.
    ASSERT_TRUE(waitUntil([&] { return m.state().extractorStatus != "Updating\u2026"; }));
    const fs::path installed = support() / "helpers" / "yt-dlp";
    EXPECT_EQ(m.state().extractorStatus, installed.string() + " \u2014 up to date");
    EXPECT_EQ(testkit::readFile(installed), kYtDlp);
    // The tools' sequence is kept in its own file, apart from the application's.
    EXPECT_EQ(SignedUpdateStateStore(support() / "helper-update-state.json").load().lastHelperSequence, 4);

    // A tool that does not match its digest is refused, and the one in
    // place stays.
    testkit::writeFile(server_->documentRoot() / toolPath.substr(1), "#!/bin/sh\necho tampered\n");
    // Above the 4 recorded before, so that the manifest itself is acceptable and only the tool's
    // digest can fail.
    manifest.sequence = 5;
    testkit::writeFile(server_->documentRoot() / manifestName.substr(1),
                       key.envelope(Json(manifest).dump(), UpdateDomains::helperManifest));
    m.updateExtractors();
    ASSERT_TRUE(waitUntil([&] { return m.state().extractorStatus != "Updating\u2026"; }));
    EXPECT_EQ(m.state().extractorStatus, "Helper checksum did not match.");
    EXPECT_EQ(testkit::readFile(installed), kYtDlp);
}

}  // namespace
}  // namespace tavro
