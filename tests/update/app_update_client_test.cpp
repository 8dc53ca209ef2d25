/*
 * Checks how the update client fetches a signed feed, judges the release in it and records what it
 * accepted. The fixture signs each document with a fresh key, serves it from an in-memory HTTP
 * client and builds update clients that trust that key, read a manual clock and share one state
 * file. Tests then compare the error kind, the requests sent and the state left on disk. A last
 * test covers version comparison on its own.
 */
#include "core/update/app_update_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/http/scripted_http_client.h"
#include "core/http/transport_error.h"
#include "core/model/engine_error.h"
#include "core/update/app_update.h"
#include "core/update/public_urls.h"
#include "core/update/signed_update_state.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_signing.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Case = AppUpdateError::Case;
using testkit::TempFolder;
using testkit::TestSigningKey;
using namespace std::chrono_literals;

// Time is fixed here and fed to the manual clock, so the edges of validity windows can be tested
// to the second.
constexpr std::int64_t kNow = 1'750'000'000;
const char* const kFeed = "https://updates.example/app/latest.json";

// A release that passes every rule at kNow: issued a minute ago, valid for another day, and newer
// than the 1.1.0 the fixture's client runs by default. Tests change one field at a time from here.
AppRelease release(std::string version = "1.2.0", std::int64_t sequence = 8) {
    return AppRelease{std::move(version), "https://updates.example/Tavro-1.2.0.zip", std::string(64, 'a'),
                      std::nullopt, sequence, kNow - 60, kNow + 86'400};
}

// Throws when a request reaches it.
class RefusingHTTPClient final : public HTTPClient {
public:
    HTTPResponse data(const HTTPRequest&, std::stop_token) override { throw std::logic_error("request sent"); }
};

// Rethrows the stored exception with its original type, so a test can see how the client
// translates each kind of transport failure.
class ThrowingHTTPClient final : public HTTPClient {
public:
    explicit ThrowingHTTPClient(std::exception_ptr error) : error_(std::move(error)) {}
    HTTPResponse data(const HTTPRequest&, std::stop_token) override { std::rethrow_exception(error_); }

private:
    std::exception_ptr error_;
};

class AppUpdateClientTest : public ::testing::Test {
protected:
    void serve(const AppRelease& offered) { serveText(Json(offered).dump()); }
    // Signs under the feed's domain with the fixture's own key, so what the client meets next is
    // the document itself and not a signature fault.
    void serveText(const std::string& document) {
        http.add(kFeed, {200}, key.envelope(document, UpdateDomains::appFeed));
    }

    AppUpdateClient client(std::optional<std::string> currentVersion = "1.1.0",
                           std::optional<std::filesystem::path> state = std::nullopt) {
        // Leaving out the state argument means the fixture's state file, not a client without
        // state. Tests that need no state at all construct AppUpdateClient directly with
        // std::nullopt.
        return AppUpdateClient(http, key.table(), state ? state : std::optional(stateFile), std::move(currentVersion),
                               clock);
    }

    // Returns the kind of error the check ended with. A check that passes is reported as a test
    // failure, and the value returned after that is there just to satisfy the return type.
    Case failure(const AppUpdateClient& updater) {
        try {
            updater.check(*Url::parse(kFeed));
        } catch (const AppUpdateError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the check passed";
        return Case::http;
    }

    // Order matters from here down: members are initialised as declared, so folder must come
    // before stateFile, and stateFile before the store that opens on it.
    TestSigningKey key;
    MemoryHTTPClient http;
    ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    TempFolder folder{"tavro-app-update"};
    std::filesystem::path stateFile = folder.path() / "app-update-state.json";
    SignedUpdateStateStore store{stateFile};
};

TEST_F(AppUpdateClientTest, AcceptsANewerReleaseAndRecordsWhatItSaw) {
    AppRelease offered = release();
    offered.notes = "Faster downloads.";
    serve(offered);
    EXPECT_EQ(client().check(*Url::parse(kFeed)), offered);
    // The state starts out absent; after one accepted check it holds the release's sequence 8 and
    // version 1.2.0, while the helper's sequence stays 0.
    EXPECT_EQ(store.load(), (SignedUpdateState{8, 0, "1.2.0", 0, std::nullopt}));
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].headers.empty());
    EXPECT_EQ(AppUpdate::evaluate("1.1.0", offered), AppUpdateDecision::available(offered));
    EXPECT_EQ(AppUpdate::evaluate("1.2.0", offered), AppUpdateDecision::upToDate());
}

TEST_F(AppUpdateClientTest, WithoutKeysNothingIsSent) {
    RefusingHTTPClient refusing;
    // An empty key table makes the check fail before the request; otherwise the refusing client
    // would throw its std::logic_error past the catch below.
    const AppUpdateClient updater(refusing, {}, stateFile, "1.1.0", clock);
    try {
        updater.check(*Url::parse(kFeed));
        FAIL();
    } catch (const AppUpdateError& error) {
        EXPECT_EQ(error.kind(), Case::unconfiguredKeys);
        EXPECT_EQ(error.userMessage(), "Update signing keys are not configured in this build.");
    }
}

TEST_F(AppUpdateClientTest, ABearerTokenGoesOnlyTrimmedSingleLineAndOverHttps) {
    serve(release());
    struct Row {
        std::optional<std::string> token;
        const char* feed;
        std::optional<std::string> header;
    };
    // The first row shows outer blanks trimmed away. A line break inside the token, a blank token
    // or a plain http feed drops the header, yet the request still goes out and the check
    // succeeds.
    const Row cases[] = {
        {"  secret-token \n", kFeed, "Bearer secret-token"},
        {"secret\ntoken", kFeed, std::nullopt},
        {"secret\rtoken", kFeed, std::nullopt},
        {"   ", kFeed, std::nullopt},
        {"secret-token", "http://updates.example/app/latest.json", std::nullopt},
    };
    http.add("http://updates.example/app/latest.json", {200}, key.envelope(Json(release()).dump(), UpdateDomains::appFeed));
    for (const auto& c : cases) {
        http.resetRequests();
        // All rows share one state file, which works because the same version and sequence offered
        // again is accepted and not taken for a rollback.
        client(std::nullopt, folder.path() / "unused.json").check(*Url::parse(c.feed), c.token);
        const auto requests = http.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(headerValue(requests[0].headers, "Authorization"), c.header) << c.token.value_or("");
    }
}

TEST_F(AppUpdateClientTest, TransportAndStatusFailuresAreHttpErrors) {
    http.add(kFeed, {304}, "");
    try {
        client().check(*Url::parse(kFeed));
        FAIL();
    } catch (const AppUpdateError& error) {
        // A 304 is a failure like any other status here: the client has no earlier copy to fall
        // back on, and the status becomes the message.
        EXPECT_EQ(error, AppUpdateError::http("HTTP 304"));
        EXPECT_EQ(error.userMessage(), "HTTP 304");
    }
    ThrowingHTTPClient timingOut(std::make_exception_ptr(TransportError(TransportError::Case::timedOut)));
    const AppUpdateClient timeoutClient(timingOut, key.table(), std::nullopt, std::nullopt, clock);
    try {
        timeoutClient.check(*Url::parse(kFeed));
        FAIL();
    } catch (const AppUpdateError& error) {
        EXPECT_EQ(error, AppUpdateError::http(TransportError(TransportError::Case::timedOut).userMessage()));
    }
    // An EngineError from the HTTP layer maps to badFeed, unlike the TransportError above, which
    // becomes an http error carrying its user message.
    ThrowingHTTPClient tooLarge(std::make_exception_ptr(EngineError::badManifest("too large")));
    EXPECT_EQ(failure(AppUpdateClient(tooLarge, key.table(), std::nullopt, std::nullopt, clock)), Case::badFeed);
}

TEST_F(AppUpdateClientTest, AnOversizedFeedIsBadAndStopsAtTheCap) {
    // One byte past the limit, the smallest body that is too large.
    http.add(kFeed, {200}, std::string(AppUpdateLimits::feedMaximumBytes + 1, ' '));
    EXPECT_EQ(failure(client()), Case::badFeed);
}

TEST_F(AppUpdateClientTest, EnvelopeAndRecordFaultsAreBadFeeds) {
    // The stranger signs under the same default key id, so the client does find a key for the
    // envelope and it is the signature itself that does not verify.
    TestSigningKey stranger;
    http.add(kFeed, {200}, stranger.envelope(Json(release()).dump(), UpdateDomains::appFeed));
    EXPECT_EQ(failure(client()), Case::badFeed);
    for (const char* document : {"[]", "{}", R"({"version":"1.2.0"})", "not json"}) {
        serveText(document);
        EXPECT_EQ(failure(client()), Case::badFeed) << document;
    }
    // Signed for the tool manifest, not for the feed.
    http.add(kFeed, {200}, key.envelope(Json(release()).dump(), "tavro-helper-manifest-v1"));
    EXPECT_EQ(failure(client()), Case::badFeed);
    // None of the refused feeds above may leave a trace, since a recorded sequence or version
    // would affect later checks.
    EXPECT_FALSE(std::filesystem::exists(stateFile));
}

TEST_F(AppUpdateClientTest, RecordRulesAtTheirEdges) {
    struct Row {
        const char* what;
        std::function<void(AppRelease&)> change;
        std::optional<AppUpdateError::Case> expected;
    };
    // Each row changes a valid release in one respect. The clock may lag the issuer by up to 300
    // seconds inclusive, expiry must lie strictly after now, and the window may span at most
    // 7,776,000 seconds, which is 90 days of 86,400. No expected kind means the release must pass.
    const Row cases[] = {
        {"issued 299 s ahead", [](AppRelease& r) { r.issuedAt = kNow + 299; }, std::nullopt},
        {"issued 300 s ahead", [](AppRelease& r) { r.issuedAt = kNow + 300; }, std::nullopt},
        {"issued 301 s ahead", [](AppRelease& r) { r.issuedAt = kNow + 301; }, Case::badFeed},
        {"expires now", [](AppRelease& r) { r.expiresAt = kNow; }, Case::expiredFeed},
        {"expires in a second", [](AppRelease& r) { r.expiresAt = kNow + 1; }, std::nullopt},
        {"90-day window", [](AppRelease& r) { r.expiresAt = r.issuedAt + 7'776'000; }, std::nullopt},
        {"window a second longer", [](AppRelease& r) { r.expiresAt = r.issuedAt + 7'776'001; }, Case::badFeed},
        {"issued at expiry", [](AppRelease& r) { r.issuedAt = r.expiresAt; }, Case::badFeed},
        {"issued at zero", [](AppRelease& r) { r.issuedAt = 0; }, Case::badFeed},
        {"sequence 0", [](AppRelease& r) { r.sequence = 0; }, Case::badFeed},
        {"empty version", [](AppRelease& r) { r.version = ""; }, Case::badFeed},
        {"63 digits", [](AppRelease& r) { r.sha256 = std::string(63, 'a'); }, Case::badFeed},
        {"65 digits", [](AppRelease& r) { r.sha256 = std::string(65, 'a'); }, Case::badFeed},
        {"a letter g", [](AppRelease& r) { r.sha256 = std::string(63, 'a') + "g"; }, Case::badFeed},
        {"upper-case digits", [](AppRelease& r) { r.sha256 = std::string(64, 'A'); }, std::nullopt},
        {"plain http", [](AppRelease& r) { r.url = "http://updates.example/a.zip"; }, Case::badFeed},
        {"HTTPS in capitals", [](AppRelease& r) { r.url = "HTTPS://updates.example/a.zip"; }, std::nullopt},
        {"no scheme", [](AppRelease& r) { r.url = "updates.example/a.zip"; }, Case::badFeed},
    };
    for (const auto& c : cases) {
        AppRelease offered = release();
        c.change(offered);
        try {
            AppUpdateClient::validate(offered, kNow);
            EXPECT_FALSE(c.expected.has_value()) << c.what;
        } catch (const AppUpdateError& error) {
            // A rejection in a row that should pass is caught here too, because an optional
            // holding a kind is unequal to an empty one.
            EXPECT_EQ(std::optional(error.kind()), c.expected) << c.what;
        }
    }
    // The clock the client was given decides, not the system's.
    AppRelease expired = release();
    expired.expiresAt = kNow;
    serve(expired);
    EXPECT_EQ(failure(client()), Case::expiredFeed);
    // One second earlier the same signed feed is valid again: expiry is kNow and the clock now
    // reads kNow - 1.
    clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(kNow - 1)));
    EXPECT_EQ(client().check(*Url::parse(kFeed)), expired);
}

TEST_F(AppUpdateClientTest, AnOlderVersionThanTheRunningOneIsARollbackEvenWithoutState) {
    // Sequence 8 is fine and no state exists, so the refusal comes purely from 1.1.9 being older
    // than the running 1.2.0.
    serve(release("1.1.9"));
    EXPECT_EQ(failure(client("1.2.0", folder.path() / "none.json")), Case::rollbackDetected);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "none.json"));
    const AppUpdateClient stateless(http, key.table(), std::nullopt, "1.2.0", clock);
    EXPECT_EQ(failure(stateless), Case::rollbackDetected);
}

TEST_F(AppUpdateClientTest, TheStateRefusesOlderSequencesAndVersions) {
    store.save(SignedUpdateState{7, 7, "1.2.0", 2, "digest"});
    // Sequence 6 is below the recorded 7, which is enough for a refusal even though the version
    // equals the recorded one.
    serve(release("1.2.0", 6));
    EXPECT_EQ(failure(client()), Case::rollbackDetected);
    // Here the sequence rises to 9 and the version is above the running 1.0, so the recorded 1.2.0
    // is what refuses 1.1.5.
    serve(release("1.1.5", 9));
    EXPECT_EQ(failure(client("1.0")), Case::rollbackDetected);

    // The same release again: accepted, nothing rewritten.
    std::filesystem::last_write_time(stateFile, std::filesystem::file_time_type());
    serve(release("1.2.0", 7));
    client().check(*Url::parse(kFeed));
    // The file's time was set to the file clock's epoch beforehand, so a save, even one with
    // identical content, would show as a changed time.
    EXPECT_EQ(std::filesystem::last_write_time(stateFile), std::filesystem::file_time_type());

    serve(release("1.2.1", 7));
    client().check(*Url::parse(kFeed));
    // A newer version under an unchanged sequence is accepted and moves the version alone; the
    // next check moves the sequence alone. The helper's sequence and the other fields must survive
    // both saves.
    EXPECT_EQ(store.load(), (SignedUpdateState{7, 7, "1.2.1", 2, "digest"}));
    serve(release("1.2.1", 8));
    client().check(*Url::parse(kFeed));
    EXPECT_EQ(store.load(), (SignedUpdateState{8, 7, "1.2.1", 2, "digest"}));
}

TEST_F(AppUpdateClientTest, AnUnreadableStateIsABadFeedAndStaysAsItWas) {
    // Valid JSON with a negative sequence counts as unreadable. Treating it as an empty state
    // would drop the rollback protection, so the check fails and the file keeps its bytes.
    testkit::writeFile(stateFile, R"({"lastAppSequence":-3,"lastHelperSequence":0})");
    serve(release());
    EXPECT_EQ(failure(client()), Case::badFeed);
    EXPECT_EQ(testkit::readFile(stateFile), R"({"lastAppSequence":-3,"lastHelperSequence":0})");
}

TEST_F(AppUpdateClientTest, AStateThatCannotBeSavedFailsWithTheFileSystemsError) {
    // A regular file stands where the state's parent folder should be, so saving cannot succeed.
    // The error reaches the caller as a std::system_error and is not turned into an
    // AppUpdateError.
    const auto blocked = folder.path() / "file";
    testkit::writeFile(blocked, "x");
    serve(release());
    EXPECT_THROW(client("1.1.0", blocked / "state.json").check(*Url::parse(kFeed)), std::system_error);
}

TEST(AppUpdateTest, ComparesDottedVersionsNumerically) {
    using std::strong_ordering;
    struct Row {
        const char* a;
        const char* b;
        strong_ordering expected;
    };
    // Parts missing at the end count as 0 and empty parts are skipped, so 1..2 equals 1.2. A part
    // that is not wholly a number, or is too big for one, reads as 0: 1.2-beta becomes 1.0. A
    // single leading sign is accepted, which puts 1.-1 below 1.0.
    const Row cases[] = {
        {"1.10", "1.9", strong_ordering::greater},   {"1.2", "1.2.0", strong_ordering::equal},
        {"2", "1.99.99", strong_ordering::greater},  {"1.x", "1.0", strong_ordering::equal},
        {"1..2", "1.2", strong_ordering::equal},     {"1.2-beta", "1.0", strong_ordering::equal},
        {"1.+2", "1.2", strong_ordering::equal},     {"1.-1", "1.0", strong_ordering::less},
        {"1.+-2", "1.0", strong_ordering::equal},    {"1.+", "1.0", strong_ordering::equal},
        {"1.99999999999999999999", "1.0", strong_ordering::equal},
        {"1.1.9", "1.2.0", strong_ordering::less},   {"", "0.0", strong_ordering::equal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppUpdate::compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(AppUpdate::feedURL(), PublicURLs::appFeed());
    EXPECT_EQ(AppUpdate::activeFeedURL(), PublicURLs::activeAppFeed());
}

}  // namespace
}  // namespace tavro
