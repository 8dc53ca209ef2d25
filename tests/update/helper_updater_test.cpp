/*
 * Runs the helper tool updater against scripted HTTP answers, a clock set by hand and a temporary
 * folder. A check fetches the signed manifest and tests its envelope, fields, time window and
 * sequence; an install downloads the tools, compares their digests, puts them in place and records
 * the manifest. Both steps read the same state file, and the install repeats the state and window
 * tests because time may pass between the two. The fixture starts with a matching set of manifest
 * and tool bodies, and each test spoils one part of it.
 */
#include "core/update/helper_updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/http/scripted_http_client.h"
#include "core/platform/file_descriptor.h"
#include "core/update/public_urls.h"
#include "core/update/signed_update_state.h"
#include "core/util/cancellation.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_signing.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using Case = HelperUpdaterError::Case;
using testkit::TestSigningKey;

// Seconds since the Unix epoch. The clock starts here and the manifest times are counted from it,
// so the results do not depend on the day the tests run.
constexpr std::int64_t kNow = 1'750'000'000;
const char* const kManifestURL = "https://updates.example/helpers/latest.json";
const std::string kYtDlp = "#!/bin/sh\necho yt-dlp 2025.06\n";
const std::string kDeno = "#!/bin/sh\necho deno 2.3\n";

// Throws a type that the test's catch for HelperUpdaterError does not take, so a request sent by
// mistake fails the test.
class RefusingHTTPClient final : public HTTPClient {
public:
    HTTPResponse data(const HTTPRequest&, std::stop_token) override { throw std::logic_error("request sent"); }
};

class HelperUpdaterTest : public ::testing::Test {
protected:
    HelperUpdaterTest() {
        http.add("https://cdn.example/yt-dlp", {200}, kYtDlp);
        http.add("https://cdn.example/deno", {200}, kDeno);
    }

    // Builds a manifest that passes: the digests come from the bodies served above, it was issued
    // a minute ago and it expires in a day (86'400 s). Tests change one field of the copy they
    // get.
    HelperManifest manifest(std::int64_t sequence = 5) const {
        HelperManifest m;
        m.ytDlpVersion = "2025.06";
        m.ytDlpURL = "https://cdn.example/yt-dlp";
        m.ytDlpSHA256 = sha256Hex(kYtDlp);
        m.denoVersion = "2.3";
        m.denoURL = "https://cdn.example/deno";
        m.denoSHA256 = sha256Hex(kDeno);
        m.sequence = sequence;
        m.issuedAt = kNow - 60;
        m.expiresAt = kNow + 86'400;
        return m;
    }

    // Signs the manifest with the fixture's key for the helper domain. A later answer for the same
    // URL takes the place of the earlier one, which lets one test serve several manifests in turn.
    void serve(const HelperManifest& m) {
        http.add(kManifestURL, {200}, key.envelope(Json(m).dump(), UpdateDomains::helperManifest));
    }

    // An empty argument means the fixture's state file, so this helper cannot build an updater
    // without one; the last test calls the constructor itself for that.
    HelperUpdater updater(std::optional<fs::path> state = std::nullopt) {
        return HelperUpdater(http, helpers, key.table(), state ? state : std::optional(stateFile), clock);
    }

    // Returns the kind of the error for comparison. If the check passes, the failure is recorded
    // here and Case::http is only a filler value; other exception types pass through and fail the
    // test.
    Case checkFailure(const HelperUpdater& u) {
        try {
            u.check(*Url::parse(kManifestURL));
        } catch (const HelperUpdaterError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the check passed";
        return Case::http;
    }

    Case installFailure(const HelperUpdater& u, const HelperManifest& m) {
        try {
            u.install(m);
        } catch (const HelperUpdaterError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the install passed";
        return Case::http;
    }

    std::vector<std::string> helperFiles() const {
        std::vector<std::string> out;
        if (!fs::exists(helpers)) return out;
        for (const auto& entry : fs::directory_iterator(helpers)) out.push_back(entry.path().filename());
        // Directory order is not defined, so the names are sorted for comparison; the lock file
        // comes first because a dot sorts before letters.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The declaration order matters: the paths are built from folder, and store from stateFile.
    // Neither the support folder nor the helpers folder is created here, so a first install has to
    // make them.
    TestSigningKey key;
    MemoryHTTPClient http;
    ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    testkit::TempFolder folder{"tavro-helpers"};
    fs::path helpers = folder.path() / "support" / "helpers";
    fs::path stateFile = folder.path() / "support" / "helper-update-state.json";
    SignedUpdateStateStore store{stateFile};
};

TEST_F(HelperUpdaterTest, ChecksThenInstallsBothToolsAndRecordsTheManifest) {
    const HelperManifest offered = manifest();
    serve(offered);
    const HelperUpdater u = updater();
    EXPECT_EQ(u.check(*Url::parse(kManifestURL)), offered);
    // A check alone records nothing; the sequence and digest are written by the install.
    EXPECT_FALSE(fs::exists(stateFile));
    u.install(offered);

    EXPECT_EQ(testkit::readFile(helpers / "yt-dlp"), kYtDlp);
    EXPECT_EQ(testkit::readFile(helpers / "deno"), kDeno);
    for (const char* tool : {"yt-dlp", "deno"}) {
        struct stat info {};
        ASSERT_EQ(::stat((helpers / tool).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << tool;
    }
    EXPECT_EQ(helperFiles(), (std::vector<std::string>{".helper-update.lock", "deno", "yt-dlp"}));
    // The first three fields are not touched by a helper install. The 5 is the manifest's
    // sequence, and the digest later tells this manifest from another with the same number.
    EXPECT_EQ(store.load(), (SignedUpdateState{0, 0, std::nullopt, 5, HelperUpdater::canonicalDigest(offered)}));
    EXPECT_EQ(HelperUpdater::manifestURL(), PublicURLs::helperManifest());
}

TEST_F(HelperUpdaterTest, TheDigestIsOfTheCanonicalJson) {
    HelperManifest m;
    m.ytDlpVersion = "v";
    m.ytDlpURL = "https://x/y";
    m.ytDlpSHA256 = std::string(64, 'a');
    m.sequence = 1;
    m.issuedAt = 2;
    m.expiresAt = 3;
    // Fixes the exact text that is hashed: keys in alphabetical order, absent fields left out, no
    // spaces, and each slash written as \/. A change to any of these would give the same manifest
    // another digest, and a stored state would then no longer match it.
    EXPECT_EQ(HelperUpdater::canonicalDigest(m),
              sha256Hex(R"({"expiresAt":3,"issuedAt":2,"sequence":1,"ytDlpSHA256":")" + std::string(64, 'a') +
                        R"(","ytDlpURL":"https:\/\/x\/y","ytDlpVersion":"v"})"));
    m.denoURL = "https://d";
    EXPECT_NE(HelperUpdater::canonicalDigest(m), HelperUpdater::canonicalDigest(manifest()));
}

TEST_F(HelperUpdaterTest, WithoutKeysNothingIsSent) {
    RefusingHTTPClient refusing;
    // The empty key table has to be noticed before the request, since the client throws on the
    // first one.
    const HelperUpdater u(refusing, helpers, {}, stateFile, clock);
    try {
        u.check(*Url::parse(kManifestURL));
        FAIL();
    } catch (const HelperUpdaterError& error) {
        EXPECT_EQ(error.kind(), Case::unconfiguredKeys);
        EXPECT_EQ(error.userMessage(), "Update signing keys are not configured in this build.");
    }
}

TEST_F(HelperUpdaterTest, StatusesAndEnvelopeFaults) {
    http.add(kManifestURL, {304}, "");
    try {
        updater().check(*Url::parse(kManifestURL));
        FAIL();
    } catch (const HelperUpdaterError& error) {
        EXPECT_EQ(error, HelperUpdaterError::http("HTTP 304"));
    }
    // The key is right but the envelope was signed for another domain, so a valid signature made
    // for one purpose does not pass for the other.
    http.add(kManifestURL, {200}, key.envelope(Json(manifest()).dump(), "tavro-app-update-v1"));
    EXPECT_EQ(checkFailure(updater()), Case::badManifest);
    // One byte over the size limit.
    http.add(kManifestURL, {200}, std::string(HelperUpdateLimits::manifestMaximumBytes + 1, ' '));
    EXPECT_EQ(checkFailure(updater()), Case::badManifest);
    // The signature is valid here, so the refusal comes from the fields that the payload lacks.
    http.add(kManifestURL, {200}, key.envelope("{\"ytDlpVersion\":\"x\"}", UpdateDomains::helperManifest));
    EXPECT_EQ(checkFailure(updater()), Case::badManifest);
}

TEST_F(HelperUpdaterTest, FieldAndWindowRulesAtTheirEdges) {
    struct Row {
        const char* what;
        std::function<void(HelperManifest&)> change;
        std::optional<Case> expected;
    };
    // Rows without an expected case must pass. Several limits are tried on both sides: issued 300
    // s ahead passes and 301 s does not; a window of 7'776'000 s, which is 90 times 86'400, passes
    // and one second more does not. A manifest that expires at the current second already counts
    // as expired. The deno URL and digest must come together or both be absent.
    const Row rows[] = {
        {"issued 300 s ahead", [](HelperManifest& m) { m.issuedAt = kNow + 300; }, std::nullopt},
        {"issued 301 s ahead", [](HelperManifest& m) { m.issuedAt = kNow + 301; }, Case::badManifest},
        {"90-day window", [](HelperManifest& m) { m.expiresAt = m.issuedAt + 7'776'000; }, std::nullopt},
        {"a second longer", [](HelperManifest& m) { m.expiresAt = m.issuedAt + 7'776'001; }, Case::badManifest},
        {"expires now", [](HelperManifest& m) { m.expiresAt = kNow; }, Case::expiredManifest},
        {"deno URL alone", [](HelperManifest& m) { m.denoSHA256.reset(); }, Case::badManifest},
        {"deno digest alone", [](HelperManifest& m) { m.denoURL.reset(); }, Case::badManifest},
        {"no deno", [](HelperManifest& m) { m.denoURL.reset(), m.denoSHA256.reset(); }, std::nullopt},
        {"HTTPS in capitals", [](HelperManifest& m) { m.ytDlpURL = "HTTPS://cdn.example/yt-dlp"; }, std::nullopt},
        {"plain http", [](HelperManifest& m) { m.ytDlpURL = "http://cdn.example/yt-dlp"; }, Case::badManifest},
        {"deno over http", [](HelperManifest& m) { m.denoURL = "http://cdn.example/deno"; }, Case::badManifest},
        {"short digest", [](HelperManifest& m) { m.ytDlpSHA256.pop_back(); }, Case::badManifest},
        {"upper-case digest", [](HelperManifest& m) {
             for (char& c : m.ytDlpSHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }, std::nullopt},
        {"empty version", [](HelperManifest& m) { m.ytDlpVersion.clear(); }, Case::badManifest},
        {"sequence 0", [](HelperManifest& m) { m.sequence = 0; }, Case::badManifest},
        {"issued at expiry", [](HelperManifest& m) { m.issuedAt = m.expiresAt; }, Case::badManifest},
    };
    for (const auto& row : rows) {
        HelperManifest m = manifest();
        row.change(m);
        try {
            // validate takes the time as a number, so the rows need neither a server nor a
            // signature.
            HelperUpdater::validate(m, kNow);
            EXPECT_FALSE(row.expected) << row.what;
        } catch (const HelperUpdaterError& error) {
            EXPECT_EQ(std::optional(error.kind()), row.expected) << row.what;
        }
    }
}

TEST_F(HelperUpdaterTest, WithoutDenoOnlyYtDlpIsInstalledAndUpperCaseDigestsMatch) {
    HelperManifest m = manifest();
    m.denoURL.reset();
    m.denoSHA256.reset();
    for (char& c : m.ytDlpSHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    updater().install(m);
    EXPECT_EQ(helperFiles(), (std::vector<std::string>{".helper-update.lock", "yt-dlp"}));
}

TEST_F(HelperUpdaterTest, TheSameSequencePassesOnlyForTheSameManifest) {
    store.save(SignedUpdateState{3, 3, "1.1.0", 5, HelperUpdater::canonicalDigest(manifest())});
    serve(manifest());
    EXPECT_EQ(updater().check(*Url::parse(kManifestURL)), manifest());
    HelperManifest other = manifest();
    // One second more changes the digest while the sequence stays 5, so this is a different
    // manifest under a number already used.
    other.expiresAt += 1;
    serve(other);
    EXPECT_EQ(checkFailure(updater()), Case::rollbackDetected);
    // Sequence 4 is below the recorded 5, which is refused whatever the digest.
    serve(manifest(4));
    EXPECT_EQ(checkFailure(updater()), Case::rollbackDetected);
    // Installing the same manifest again repairs the tools and keeps the app fields.
    updater().install(manifest());
    EXPECT_EQ(store.load(), (SignedUpdateState{3, 3, "1.1.0", 5, HelperUpdater::canonicalDigest(manifest())}));
}

TEST_F(HelperUpdaterTest, ACorruptStateIsABadManifestToTheCheckAndItsOwnErrorToTheInstall) {
    fs::create_directories(stateFile.parent_path());
    testkit::writeFile(stateFile, "{broken");
    serve(manifest());
    EXPECT_EQ(checkFailure(updater()), Case::badManifest);
    // The install lets the decoding error through under its own type, and stops before it writes a
    // tool or replaces the broken state.
    EXPECT_THROW(updater().install(manifest()), JsonDecodeError);
    EXPECT_FALSE(fs::exists(helpers / "yt-dlp"));
    EXPECT_EQ(testkit::readFile(stateFile), "{broken");
}

TEST_F(HelperUpdaterTest, BadToolBodiesInstallNothing) {
    // An empty body is refused as a bad manifest, before digests come into it; the changed body
    // below gives a checksum mismatch.
    http.add("https://cdn.example/yt-dlp", {200}, "");
    EXPECT_EQ(installFailure(updater(), manifest()), Case::badManifest);
    http.add("https://cdn.example/yt-dlp", {200}, kYtDlp + "tampered");
    EXPECT_EQ(installFailure(updater(), manifest()), Case::checksumMismatch);
    // The good yt-dlp is served again, so that deno is the one download that fails.
    http.add("https://cdn.example/yt-dlp", {200}, kYtDlp);
    http.add("https://cdn.example/deno", {404}, "");
    try {
        updater().install(manifest());
        FAIL();
    } catch (const HelperUpdaterError& error) {
        EXPECT_EQ(error, HelperUpdaterError::http("HTTP 404"));
    }
    // A deno that fails keeps the earlier yt-dlp too: the tools change together.
    EXPECT_EQ(helperFiles(), std::vector<std::string>{".helper-update.lock"});
    EXPECT_FALSE(fs::exists(stateFile));
}

TEST_F(HelperUpdaterTest, ALeftoverDownloadIsReplaced) {
    fs::create_directories(helpers);
    // Takes the name that the download uses, as an interrupted install might leave it. The install
    // must overwrite it and not append to it or stop.
    testkit::writeFile(helpers / "yt-dlp.download", "stale leftover");
    testkit::writeFile(helpers / "yt-dlp", "old");
    updater().install(manifest());
    EXPECT_EQ(testkit::readFile(helpers / "yt-dlp"), kYtDlp);
    EXPECT_FALSE(fs::exists(helpers / "yt-dlp.download"));
}

TEST_F(HelperUpdaterTest, TheStateAndWindowAreCheckedAgainBeforeAnythingIsReplaced) {
    fs::create_directories(helpers);
    testkit::writeFile(helpers / "yt-dlp", "old");
    const HelperManifest offered = manifest();
    serve(offered);
    const HelperUpdater u = updater();
    u.check(*Url::parse(kManifestURL));

    // Another install recorded a newer manifest meanwhile.
    store.save(SignedUpdateState{0, 0, std::nullopt, 6, "other"});
    EXPECT_EQ(installFailure(u, offered), Case::rollbackDetected);
    EXPECT_EQ(testkit::readFile(helpers / "yt-dlp"), "old");

    // The manifest expired meanwhile.
    fs::remove(stateFile);
    // u was built earlier and still sees the new time, so it must be reading the fixture's clock
    // and not a copy.
    clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(offered.expiresAt)));
    EXPECT_EQ(installFailure(u, offered), Case::expiredManifest);
    EXPECT_EQ(testkit::readFile(helpers / "yt-dlp"), "old");
    EXPECT_EQ(helperFiles(), (std::vector<std::string>{".helper-update.lock", "yt-dlp"}));
}

TEST_F(HelperUpdaterTest, AnInstallWaitsForAnotherAndCanBeCancelledWhileWaiting) {
    fs::create_directories(helpers);
    // flock belongs to the open file, not to the process, so this second opening of the lock file
    // blocks the updater as another process would.
    FileDescriptor held(::open((helpers / ".helper-update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    std::stop_source stop;
    // The stop is requested before the install starts. The lock is held until the test ends, so an
    // install that did not look at the token would wait for good.
    stop.request_stop();
    EXPECT_THROW(updater().install(manifest(), stop.get_token()), CancellationError);
    EXPECT_FALSE(fs::exists(helpers / "yt-dlp"));
    // No request was made, so the lock is taken before the downloads.
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(HelperUpdaterTest, WithoutAStateFileThereIsNoRollbackCheckAndNothingRecorded) {
    // Built directly, because updater() would put the fixture's state file in place of the empty
    // value.
    const HelperUpdater u(http, helpers, key.table(), std::nullopt, clock);
    serve(manifest(1));
    EXPECT_EQ(u.check(*Url::parse(kManifestURL)).sequence, 1);
    u.install(manifest(1));
    EXPECT_EQ(testkit::readFile(helpers / "yt-dlp"), kYtDlp);
    EXPECT_FALSE(fs::exists(stateFile));
}

}  // namespace
}  // namespace tavro
