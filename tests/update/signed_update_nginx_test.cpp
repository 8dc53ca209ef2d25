// Signed updates end to end against a local nginx with a throw-away TLS
// authority: the release feed is checked, the archive downloaded and
// installed over a temporary install folder by the real swap helper, and
// every refusal leaves the installation and the update state as they were.

#include <gtest/gtest.h>

#include "core/http/system_http_client.h"
#include "core/runtime/manual_scheduler.h"
#include "core/update/install_folder_swapper.h"
#include "core/update/app_update.h"
#include "core/update/app_update_client.h"
#include "core/update/app_update_downloader.h"
#include "core/update/app_update_install_record.h"
#include "core/update/helper_updater.h"
#include "core/update/signed_update_state.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_archives.h"
#include "tests/support/update_signing.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::ArchiveEntry;
using testkit::TestSigningKey;

// The clock stands at this second, and issue and expiry times are offsets from it, so the results
// do not depend on the day the tests run.
constexpr std::int64_t kNow = 1'750'000'000;

// One nginx serves the whole suite, while keys, folders and the application's feed and archive
// names are new for each test. That keeps tests apart although they share a document root.
class SignedUpdateNginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new testkit::NginxServer(testkit::NginxOptions{.tls = true}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    SignedUpdateNginxTest() {
        HTTPSessionConfiguration configuration;
        configuration.caBundle = server_->certificates()->caCertificate;
        // A direct connection, so a proxy configured on the machine cannot come between the client
        // and the local server.
        client = std::make_unique<SystemHTTPClient>(configuration,
                                                    [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
        fs::create_directories(temporary);
        testkit::writeInstallFolder(installed, {.version = "1.1.0"});
        // The starting point for every test: sequence 7 both seen and installed, with 1.1.0 as the
        // highest version seen. A feed with sequence 8 and version 1.2.0 is therefore an advance.
        store.save(SignedUpdateState{7, 7, "1.1.0", 0, std::nullopt});
        environment.temporaryRoot = temporary;
        environment.defaultInstallPath = folder.path() / "default" / "Tavro";
        environment.swapHelper = TAVRO_UPDATE_SWAP_HELPER;
    }

    // Publishes `archive` and a feed naming it, signed by `signer`.
    AppRelease publish(const std::string& archive, const TestSigningKey& signer, AppRelease release = {}) {
        const std::string name = "/releases/" + makeUuid() + ".zip";
        fs::create_directories(server_->documentRoot() / "releases");
        // The leading slash has to go: joining a path with an absolute one drops the left side,
        // and the file would land outside the document root.
        testkit::writeFile(server_->documentRoot() / name.substr(1), archive);
        // With no version given, the whole release is filled in: 1.2.0, sequence 8, valid from a
        // minute ago until a day from now. With a version but no address, the address is added,
        // and the checksum only if it is empty, so a test can publish one that does not match.
        if (release.version.empty()) {
            release = AppRelease{"1.2.0", server_->tlsURL(name), sha256Hex(archive), "Faster downloads.", 8,
                                 kNow - 60, kNow + 86'400};
        } else if (release.url.empty()) {
            release.url = server_->tlsURL(name);
            if (release.sha256.empty()) release.sha256 = sha256Hex(archive);
        }
        fs::create_directories(server_->documentRoot() / "app");
        testkit::writeFile(server_->documentRoot() / feedName.substr(1),
                           signer.envelope(Json(release).dump(), UpdateDomains::appFeed));
        return release;
    }

    std::vector<ArchiveEntry> releaseEntries(testkit::InstallFolderOptions options = {.version = "1.2.0"},
                                             const std::function<void(const fs::path&)>& edit = {}) {
        const fs::path tree = folder.path() / ("build-" + makeUuid()) / "Tavro";
        testkit::writeInstallFolder(tree, options);
        // Runs after the install manifest is written and before the tree is read into entries, so
        // an edit here makes a file disagree with its manifest.
        if (edit) edit(tree);
        return testkit::archiveEntriesOf(tree, "Tavro");
    }

    AppRelease check() const {
        return AppUpdateClient(*client, key.table(), stateFile, "1.1.0", clock).check(*Url::parse(server_->tlsURL(feedName)));
    }

    // The whole update as the application runs it.
    void update(std::int64_t maxBytes = AppUpdateDownloadLimits::applicationMaximumBytes) {
        // An accepted feed is already recorded as seen at this point, before anything is
        // downloaded. Refusals in later steps therefore leave sequence 8 in the state, while
        // refusals here leave 7.
        const AppRelease release = check();
        ASSERT_EQ(AppUpdate::evaluate("1.1.0", release).kind, AppUpdateDecision::Kind::available);
        // Time stands still here: the whole-request limit has its own test.
        ManualScheduler deadlines;
        const auto archive = AppUpdateDownloader(*client, deadlines, temporary)
                                 .downloadVerifiedArchive(release, std::nullopt, "127.0.0.1", maxBytes);
        InstallFolderSwapper(environment)
            .install(archive, installed, "Tavro", "com.tavro.app", release.version, std::nullopt, 0, false);
        // Comes last, so an install that throws leaves no pending record behind. The installed
        // sequence moves only when the new version confirms its start.
        record.markPending(release);
    }

    // Runs the update with the member maxBytes, which a test may lower first. An error of another
    // type is not caught and fails the test by itself. The empty value at the end is returned only
    // after the failure has been recorded.
    template <class Error>
    typename Error::Case refusedWith() {
        try {
            update(maxBytes);
        } catch (const Error& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the update went through";
        return {};
    }

    // The default state fits a refusal while checking the feed. Tests that get past that step pass
    // sequence 8 and version 1.2.0 as seen, with the installed sequence still 7.
    void expectNothingChanged(const SignedUpdateState& state = {7, 7, "1.1.0", 0, std::nullopt}) {
        EXPECT_EQ(testkit::runInstalledProgram(installed), "1.1.0");
        const auto manifest = InstallManifest::decode(testkit::readFile(installed / "share/tavro/install-manifest.json"));
        // Running the program proves only that one file is old. Checking the tree against its
        // manifest also catches a swap that stopped halfway.
        EXPECT_NO_THROW(verifyInstallTree(installed, manifest));
        // Looks for staging or backup folders left next to the installation.
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(installed.parent_path())) beside.push_back(entry.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"Tavro"});
        EXPECT_TRUE(fs::is_empty(temporary));
        EXPECT_EQ(store.load(), state);
        EXPECT_FALSE(fs::exists(pendingFile));
    }

    static testkit::NginxServer* server_;
    const std::string feedName = "/app/" + makeUuid() + ".json";
    TestSigningKey key;
    std::unique_ptr<SystemHTTPClient> client;
    ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    // Members are initialised in the order they are declared: the paths below need this folder,
    // and the store and the record need those paths. Moving one up would have it read a member
    // that does not exist yet.
    testkit::TempFolder folder{"tavro-e2e"};
    fs::path temporary = folder.path() / "tmp";
    // Has a parent folder to itself, so anything found beside it must come from an install.
    fs::path installed = folder.path() / "opt" / "Tavro";
    fs::path stateFile = folder.path() / "support" / "app-update-state.json";
    fs::path pendingFile = folder.path() / "support" / std::string(AppUpdateInstallRecord::pendingFileName);
    SignedUpdateStateStore store{stateFile};
    AppUpdateInstallRecord record{stateFile, pendingFile};
    AppBundleSwapEnvironment environment;
    std::int64_t maxBytes = AppUpdateDownloadLimits::applicationMaximumBytes;
};

testkit::NginxServer* SignedUpdateNginxTest::server_ = nullptr;

TEST_F(SignedUpdateNginxTest, AGoodUpdateIsAppliedEndToEnd) {
    publish(testkit::makeArchive(releaseEntries()), key);
    update();
    EXPECT_EQ(testkit::runInstalledProgram(installed), "1.2.0");
    // Seen, but not installed until the new version starts.
    EXPECT_EQ(store.load(), (SignedUpdateState{8, 7, "1.2.0", 0, std::nullopt}));
    // Feeds back the version the new program printed. It matches the pending record, so the
    // installed sequence moves from 7 to 8.
    EXPECT_TRUE(record.confirmStarted(testkit::runInstalledProgram(installed)));
    EXPECT_EQ(store.load(), (SignedUpdateState{8, 8, "1.2.0", 0, std::nullopt}));
    EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(SignedUpdateNginxTest, AFeedSignedWithAnotherKeyIsRefused) {
    TestSigningKey stranger;
    publish(testkit::makeArchive(releaseEntries()), stranger);
    // A feed whose signature does not verify is reported as a bad feed, and nothing from it is
    // remembered: the state stays at sequence 7.
    EXPECT_EQ(refusedWith<AppUpdateError>(), AppUpdateError::Case::badFeed);
    expectNothingChanged();
}

TEST_F(SignedUpdateNginxTest, ATamperedArchiveByteIsRefused) {
    const std::string original = testkit::makeArchive(releaseEntries());
    std::string tampered = original;
    // Flips one bit in the middle, so the size stays the same and only the checksum can show the
    // change.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
    // The address is left empty for publish to fill in. The checksum is that of the original
    // archive, and publish keeps it because it is not empty.
    publish(tampered, key, AppRelease{"1.2.0", "", sha256Hex(original), std::nullopt, 8, kNow - 60, kNow + 60});
    EXPECT_EQ(refusedWith<AppUpdateInstallError>(), AppUpdateInstallError::Case::checksumMismatch);
    expectNothingChanged({8, 7, "1.2.0", 0, std::nullopt});
}

TEST_F(SignedUpdateNginxTest, ABundleThatDoesNotMatchItsManifestIsRefused) {
    // The archive is the one the feed names, but a file changed after its
    // manifest was written.
    publish(testkit::makeArchive(releaseEntries({.version = "1.2.0"}, [](const fs::path& tree) {
                testkit::writeFile(tree / "libexec/tavro/tool", "#!/bin/sh\necho tampered\n");
            })),
            key);
    // The download passes, because publish took the checksum of the archive with the edited file.
    // The refusal comes from comparing the unpacked files with their manifest.
    EXPECT_EQ(refusedWith<AppUpdateInstallError>(), AppUpdateInstallError::Case::codeSignatureInvalid);
    expectNothingChanged({8, 7, "1.2.0", 0, std::nullopt});
}

TEST_F(SignedUpdateNginxTest, AnExpiredFeedIsRefused) {
    publish(testkit::makeArchive(releaseEntries()), key,
            AppRelease{"1.2.0", "", "", std::nullopt, 8, kNow - 86'400, kNow});
    EXPECT_EQ(refusedWith<AppUpdateError>(), AppUpdateError::Case::expiredFeed);
    expectNothingChanged();
}

TEST_F(SignedUpdateNginxTest, RolledBackReleasesAreRefused) {
    publish(testkit::makeArchive(releaseEntries({.version = "1.0.0"})), key,
            AppRelease{"1.0.0", "", "", std::nullopt, 9, kNow - 60, kNow + 60});
    EXPECT_EQ(refusedWith<AppUpdateError>(), AppUpdateError::Case::rollbackDetected);
    publish(testkit::makeArchive(releaseEntries()), key,
            AppRelease{"1.2.0", "", "", std::nullopt, 6, kNow - 60, kNow + 60});
    EXPECT_EQ(refusedWith<AppUpdateError>(), AppUpdateError::Case::rollbackDetected);
    expectNothingChanged();
}

TEST_F(SignedUpdateNginxTest, AnArchiveOverItsCapIsRefused) {
    const std::string archive = testkit::makeArchive(releaseEntries());
    publish(archive, key);
    // One byte less than the archive needs. The feed is good, so the check passes and the download
    // is what fails.
    maxBytes = static_cast<std::int64_t>(archive.size()) - 1;
    EXPECT_EQ(refusedWith<AppUpdateInstallError>(), AppUpdateInstallError::Case::downloadFailed);
    expectNothingChanged({8, 7, "1.2.0", 0, std::nullopt});
}

TEST_F(SignedUpdateNginxTest, UnsafeArchiveEntriesAreRefused) {
    struct Row {
        const char* what;
        ArchiveEntry entry;
        testkit::ArchiveFormat format = testkit::ArchiveFormat::zip;
    };
    // Each entry is added to an otherwise good release, so it alone can cause the refusal. The
    // hard link travels in a gzipped tar, a format with an entry type for it.
    const Row rows[] = {
        {"../x", ArchiveEntry::file("../x", "evil")},
        {"an absolute entry", ArchiveEntry::file("/tmp/tavro-e2e-absolute", "evil")},
        {"a link to /", ArchiveEntry::symlink("Tavro/share/root", "/")},
        {"a hard link out of the folder", ArchiveEntry::hardlink("Tavro/share/passwd", "../../../../etc/passwd"),
         testkit::ArchiveFormat::tarGzip},
    };
    for (const auto& row : rows) {
        auto entries = releaseEntries();
        entries.push_back(row.entry);
        // From the second row on, sequence 8 has already been seen. The check accepts it again, so
        // a refused install does not block a later try at the same sequence.
        publish(testkit::makeArchive(entries, row.format), key);
        EXPECT_EQ(refusedWith<AppUpdateInstallError>(), AppUpdateInstallError::Case::installFailed) << row.what;
        expectNothingChanged({8, 7, "1.2.0", 0, std::nullopt});
    }
    // Where ../x would land if unpacked straight from the temporary folder. From a folder deeper
    // down it would land inside the temporary folder, which is checked to be empty after every
    // row.
    EXPECT_FALSE(fs::exists(folder.path() / "x"));
    EXPECT_FALSE(fs::exists("/tmp/tavro-e2e-absolute"));
}

TEST_F(SignedUpdateNginxTest, ToolsUpdateFromTheSignedManifestAndNeverRollBack) {
    const std::string ytDlp = "#!/bin/sh\necho yt-dlp\n";
    fs::create_directories(server_->documentRoot() / "helpers");
    testkit::writeFile(server_->documentRoot() / "helpers" / "yt-dlp", ytDlp);
    const auto publishManifest = [&](std::int64_t sequence) {
        HelperManifest manifest;
        manifest.ytDlpVersion = "2025.06";
        manifest.ytDlpURL = server_->tlsURL("/helpers/yt-dlp");
        manifest.ytDlpSHA256 = sha256Hex(ytDlp);
        manifest.sequence = sequence;
        manifest.issuedAt = kNow - 60;
        manifest.expiresAt = kNow + 3600;
        // Signed with the same key as the application feed but under the helper domain, and
        // written to a fixed name, so each call replaces the manifest before it.
        testkit::writeFile(server_->documentRoot() / "helpers" / "latest.json",
                           key.envelope(Json(manifest).dump(), UpdateDomains::helperManifest));
    };
    const fs::path helpers = folder.path() / "support" / "helpers";
    // The tools keep their sequence in a state file of their own, apart from the application's.
    const fs::path toolState = folder.path() / "support" / "helper-update-state.json";
    const HelperUpdater updater(*client, helpers, key.table(), toolState, clock);
    const Url manifestURL = *Url::parse(server_->tlsURL("/helpers/latest.json"));

    publishManifest(4);
    updater.install(updater.check(manifestURL));
    EXPECT_EQ(testkit::readFile(helpers / "yt-dlp"), ytDlp);
    EXPECT_EQ(SignedUpdateStateStore(toolState).load().lastHelperSequence, 4);

    publishManifest(3);
    try {
        // Sequence 3 is below the recorded 4, and check alone refuses it, before install is
        // reached. The recorded sequence stays at 4.
        updater.check(manifestURL);
        FAIL();
    } catch (const HelperUpdaterError& error) {
        EXPECT_EQ(error.kind(), HelperUpdaterError::Case::rollbackDetected);
    }
    EXPECT_EQ(SignedUpdateStateStore(toolState).load().lastHelperSequence, 4);
}

}  // namespace
}  // namespace tavro
