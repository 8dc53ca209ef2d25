/*
 * Checks that an update archive is fetched over HTTPS, held to a size limit, compared with the
 * release's digest and kept in a private file that goes away with its owner. Most tests use an
 * in-memory HTTP client; others run the system client against a local nginx server, or against a
 * listener that stays silent. Each case ends in a verified archive or an install error, and many
 * then look at the requests sent or at the download folder, which must be empty. The store for the
 * staging updater's token is tested here as well.
 */
#include "core/update/app_update_downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "core/http/scripted_http_client.h"
#include "core/http/system_http_client.h"
#include "core/runtime/manual_scheduler.h"
#include "core/update/staging_updater_token_store.h"
#include "core/util/crypto.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Case = AppUpdateInstallError::Case;
using testkit::TempFolder;

// Reads through the archive's open descriptor, not its path, and at offset 0 without moving the
// file position. A short read is reported as a test failure.
std::string bytesOf(const VerifiedUpdateArchive& archive) {
    std::string out(static_cast<std::size_t>(archive.size()), '\0');
    EXPECT_EQ(::pread(archive.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
}

// The digest is computed from the body given here, so a test gets a mismatch by serving other
// bytes or replacing the digest. The times 1 and 2 are long past, which does not matter: the
// downloader leaves the validity window alone.
AppRelease releaseAt(std::string url, const std::string& body) {
    return AppRelease{"1.2.0", std::move(url), sha256Hex(body), std::nullopt, 8, 1, 2};
}

// Names what is directly inside a folder; an empty result for the download folder shows that
// nothing was left behind.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

class AppUpdateDownloaderTest : public ::testing::Test {
protected:
    // Returns the whole error so that tests can compare message as well as kind. The default limit
    // of 1 MiB is far above the 5,007-byte body, so size stays out of the way unless a test sets
    // its own limit.
    AppUpdateInstallError failure(const AppRelease& release, const std::optional<std::string>& token = std::nullopt,
                                  const std::optional<std::string>& host = std::nullopt, std::int64_t maxBytes = 1 << 20) {
        try {
            downloader.downloadVerifiedArchive(release, token, host, maxBytes);
        } catch (const AppUpdateInstallError& error) {
            return error;
        }
        ADD_FAILURE() << "downloaded " << release.url;
        return AppUpdateInstallError(Case::downloadFailed);
    }

    TempFolder temporary{"tavro-downloads"};
    MemoryHTTPClient http;
    ManualScheduler scheduler;
    // Built from the client, the scheduler and the folder's path, so it has to be declared after
    // all three.
    AppUpdateDownloader downloader{http, scheduler, temporary.path()};
    const std::string body = std::string(5000, 'z') + "archive";
};

TEST_F(AppUpdateDownloaderTest, ADirectDownloadIsHashedIntoAPrivateFile) {
    http.add("HTTPS://cdn.example/Tavro.zip", {200}, body);
    AppRelease release = releaseAt("HTTPS://cdn.example/Tavro.zip", body);
    // The release's digest is put in upper case while the archive must report sha256Hex's own
    // form, so the comparison has to ignore case. The scheme in capitals tests the same for the
    // URL.
    for (char& c : release.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    {
        const VerifiedUpdateArchive archive = downloader.downloadVerifiedArchive(release, "token", std::nullopt, 1 << 20);
        EXPECT_EQ(bytesOf(archive), body);
        EXPECT_EQ(archive.sha256(), sha256Hex(body));
        struct stat info {};
        ASSERT_EQ(::stat(archive.path().c_str(), &info), 0);
        // Owner-only permissions on both the file and the folder around it keep other users of the
        // machine from reading or replacing the archive.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(archive.path().parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The token belongs to gated downloads alone.
        ASSERT_EQ(http.requests().size(), 1u);
        EXPECT_TRUE(http.requests()[0].headers.empty());
    }
    // The archive went out of scope at the brace above, and its file and private folder must go
    // with it.
    EXPECT_TRUE(entries(temporary.path()).empty());
}

TEST_F(AppUpdateDownloaderTest, SizeLimitsAndDigestsAreChecked) {
    http.add("https://cdn.example/Tavro.zip", {200}, body);
    http.add("https://cdn.example/empty.zip", {200}, "");
    const AppRelease release = releaseAt("https://cdn.example/Tavro.zip", body);
    // A limit of 0 is refused before any request goes out, which the empty request list confirms.
    EXPECT_EQ(failure(release, std::nullopt, std::nullopt, 0),
              AppUpdateInstallError::downloadFailed("Invalid maximum download size."));
    EXPECT_TRUE(http.requests().empty());
    // The limit is inclusive: 5,006 bytes refuse the 5,007-byte body, and exactly 5,007 let it
    // through.
    EXPECT_EQ(failure(release, std::nullopt, std::nullopt, static_cast<std::int64_t>(body.size()) - 1),
              AppUpdateInstallError::downloadFailed("Downloaded archive is empty or exceeds size limit."));
    EXPECT_EQ(downloader.downloadVerifiedArchive(release, std::nullopt, std::nullopt, static_cast<std::int64_t>(body.size())).size(),
              static_cast<std::int64_t>(body.size()));
    // The digest of the empty body is correct here, so it is the emptiness alone that causes the
    // refusal.
    EXPECT_EQ(failure(releaseAt("https://cdn.example/empty.zip", "")),
              AppUpdateInstallError::downloadFailed("Downloaded archive is empty or exceeds size limit."));
    AppRelease tampered = release;
    tampered.sha256 = sha256Hex(body + "x");
    EXPECT_EQ(failure(tampered).kind(), Case::checksumMismatch);
    EXPECT_EQ(failure(tampered).userMessage(), "The downloaded update checksum did not match.");
    http.add("https://cdn.example/missing.zip", {404}, "");
    EXPECT_EQ(failure(releaseAt("https://cdn.example/missing.zip", body)), AppUpdateInstallError::downloadFailed("HTTP 404"));
    EXPECT_TRUE(entries(temporary.path()).empty());
}

TEST_F(AppUpdateDownloaderTest, OnlyHttpsLocationsWithAHostAreFetched) {
    // In turn: the wrong scheme, https with an empty host, a local file and a bare name without a
    // scheme. All must fail before a request is made.
    for (const char* url : {"http://cdn.example/Tavro.zip", "https:///Tavro.zip", "file:///tmp/Tavro.zip", "Tavro.zip"}) {
        EXPECT_EQ(failure(releaseAt(url, body)).kind(), Case::invalidDownloadURL) << url;
    }
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(AppUpdateDownloaderTest, AGatedDownloadAsksForItsLocationWithTheTokenOnlyThere) {
    const std::string gated = "https://admin.example/admin/api/releases/42/download";
    // The answer to a gated address is metadata, and the archive is then fetched from item.url.
    // The size of 7 disagrees with the real body and the download still succeeds, so that field is
    // not relied on.
    http.add(gated, {200}, R"({"item":{"url":"https://cdn.example/real.zip","size":7},"other":1})");
    http.add("https://cdn.example/real.zip", {200}, body);
    const auto archive =
        downloader.downloadVerifiedArchive(releaseAt(gated, body), " secret \n", "  ADMIN.example ", 1 << 20);
    EXPECT_EQ(bytesOf(archive), body);
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The token is trimmed, and the permitted host matches despite its blanks and capitals. The
    // second request goes to another host and must not carry the token.
    EXPECT_EQ(headerValue(requests[0].headers, "Authorization"), "Bearer secret");
    EXPECT_TRUE(requests[1].headers.empty());

    http.resetRequests();
    downloader.downloadVerifiedArchive(releaseAt(gated, body), std::nullopt, std::nullopt, 1 << 20);
    // A token with a line break inside is treated as no token: the download goes ahead without a
    // header, although a usable token without a permitted host would be refused.
    downloader.downloadVerifiedArchive(releaseAt(gated, body), "sec\nret", std::nullopt, 1 << 20);
    for (const auto& request : http.requests()) EXPECT_TRUE(request.headers.empty());
}

TEST_F(AppUpdateDownloaderTest, ATokenForAnotherHostIsNeverSent) {
    const std::string gated = "https://admin.example/admin/api/releases/42/download";
    // With a usable token, the permitted host must be present, not blank and equal to the URL's
    // host. Otherwise the download is refused outright and not retried without the token.
    for (const std::optional<std::string>& host : {std::optional<std::string>(), std::optional<std::string>("   "),
                                                  std::optional<std::string>("evil.example")}) {
        EXPECT_EQ(failure(releaseAt(gated, body), "secret", host).kind(), Case::invalidDownloadURL);
    }
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(AppUpdateDownloaderTest, GatedMetadataFaults) {
    const std::string gated = "https://admin.example/admin/api/releases/42/download";
    const AppRelease release = releaseAt(gated, body);
    // The location has to be a string at item.url; the last row has a url at the top level, which
    // does not count.
    for (const char* metadata : {"not json", R"({"item":{}})", R"({"item":{"url":7}})", R"({"url":"https://x/y"})"}) {
        http.add(gated, {200}, metadata);
        EXPECT_EQ(failure(release), AppUpdateInstallError::downloadFailed("Invalid download metadata response."))
            << metadata;
    }
    // The location named by the metadata must meet the same https rule as a release's own URL, or
    // a gated download could end up on plain http.
    http.add(gated, {200}, R"({"item":{"url":"http://cdn.example/real.zip"}})");
    EXPECT_EQ(failure(release).kind(), Case::invalidDownloadURL);
    http.add(gated, {404}, "");
    EXPECT_EQ(failure(release), AppUpdateInstallError::downloadFailed("HTTP 404"));
}

// The production client against a real server: the body streams to disk
// and the cap stops a body as it arrives.
class AppUpdateDownloaderNginxTest : public ::testing::Test {
protected:
    // The client is told to trust the certificate authority of the test server, without which the
    // TLS handshake would fail, and is given a direct route so that proxy settings of the machine
    // play no part.
    AppUpdateDownloaderNginxTest() : server(testkit::NginxOptions{.tls = true}) {
        testkit::writeFile(server.documentRoot() / "Tavro.zip", body);
        HTTPSessionConfiguration configuration;
        configuration.caBundle = server.certificates()->caCertificate;
        client = std::make_unique<SystemHTTPClient>(configuration,
                                                    [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    }

    // This makes 3,145,742 bytes, a little over 3 MiB, so the body arrives in several pieces and
    // does not end on a round block boundary.
    std::string body = std::string(3 * 1024 * 1024 + 11, 'b') + "end";
    testkit::NginxServer server;
    std::unique_ptr<SystemHTTPClient> client;
    TempFolder temporary{"tavro-downloads"};
    ManualScheduler scheduler;
};

TEST_F(AppUpdateDownloaderNginxTest, StreamsAndHashesABodyOfSeveralBlocks) {
    const AppUpdateDownloader downloader(*client, scheduler, temporary.path());
    const auto archive = downloader.downloadVerifiedArchive(releaseAt(server.tlsURL("/Tavro.zip"), body), std::nullopt,
                                                            std::nullopt, AppUpdateDownloadLimits::applicationMaximumBytes);
    EXPECT_EQ(archive.size(), static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(sha256Hex(bytesOf(archive)), sha256Hex(body));
}

TEST_F(AppUpdateDownloaderNginxTest, ABodyOverTheCapIsStoppedAndLeavesNothing) {
    const AppUpdateDownloader downloader(*client, scheduler, temporary.path());
    try {
        // The limit is about a third of the body, so it is crossed while data is still arriving
        // and a partly written file has to be cleaned up.
        downloader.downloadVerifiedArchive(releaseAt(server.tlsURL("/Tavro.zip"), body), std::nullopt, std::nullopt,
                                           1024 * 1024);
        FAIL();
    } catch (const AppUpdateInstallError& error) {
        EXPECT_EQ(error, AppUpdateInstallError::downloadFailed("Downloaded archive is empty or exceeds size limit."));
    }
    EXPECT_TRUE(entries(temporary.path()).empty());
}

TEST(StagingUpdaterTokenStoreTest, StoresTrimmedSingleLineTokens) {
    InMemoryGenericPasswordStore secrets;
    const StagingUpdaterTokenStore store(secrets);
    // The service and account under which the token store keeps its item. The test uses them to
    // look at the secret directly, past the store's own trimming.
    const GenericPasswordQuery query{"co.tavro.updater.staging", "tavro-staging-updater"};
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(store.load(), std::nullopt);
    // Clearing when nothing is stored is not an error.
    EXPECT_NO_THROW(store.clear());

    store.save("  token-1 \n");
    EXPECT_TRUE(store.exists());
    EXPECT_EQ(store.load(), "token-1");
    EXPECT_EQ(secrets.item(query),
              (InMemoryGenericPasswordStore::Item{"token-1", {"Tavro staging updater token", true}}));
    store.save("token-2");
    EXPECT_EQ(secrets.item(query)->value, "token-2");

    // Blank tokens and control characters, DEL included, are refused, and the earlier token must
    // survive. In the last string the escape ends before the k, which is not a hexadecimal digit.
    for (const char* bad : {"", "   ", "to\tken", "to\nken", "to\x7fken"}) {
        EXPECT_THROW(store.save(bad), StagingUpdaterTokenStoreError) << bad;
    }
    EXPECT_EQ(store.load(), "token-2");

    // Writes a blank value behind the store's back: load applies its own check and reports no
    // token, so callers do not get an empty one.
    secrets.update(query, "   ");
    EXPECT_EQ(store.load(), std::nullopt);
    store.clear();
    EXPECT_FALSE(store.exists());
}

TEST(StagingUpdaterTokenStoreTest, StoreFailuresNameTheOperation) {
    InMemoryGenericPasswordStore secrets;
    const StagingUpdaterTokenStore store(secrets);
    secrets.failWith(-128);
    // The names are what the errors must report, and a failing save reports itself as update.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"exists", [&] { store.exists(); }},
        {"load", [&] { store.load(); }},
        {"update", [&] { store.save("token"); }},
        {"clear", [&] { store.clear(); }},
    };
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            ADD_FAILURE() << name;
        } catch (const StagingUpdaterTokenStoreError& error) {
            EXPECT_EQ(error, StagingUpdaterTokenStoreError::keychainStatus(name, -128));
            EXPECT_EQ(error.userMessage(), std::string("Secret store ") + name + " failed with status -128.");
        }
    }
}

// The archive request as a whole has five minutes, on top of the client's
// idle limit: a server that takes the connection and never answers ends it
// when the scheduler's clock reaches the limit, not before, and nothing of
// the download stays behind.
TEST(AppUpdateDownloaderDeadlineTest, TheArchiveRequestEndsWhenItsWholeTimeIsUp) {
    // Takes the connection but sends nothing back, so the TLS handshake cannot finish and the
    // request stays pending until the deadline ends it.
    testkit::SilentListener silent;
    ManualScheduler scheduler;
    SystemHTTPClient client(HTTPSessionConfiguration{},
                            [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); });
    TempFolder temporary{"tavro-downloads-deadline"};
    AppUpdateDownloader downloader(client, scheduler, temporary.path());
    const AppRelease release = releaseAt("https://127.0.0.1:" + std::to_string(silent.port()) + "/Tavro.zip", "zip");

    // The download blocks its caller, so it runs on a thread of its own while this one moves the
    // manual clock.
    auto outcome = std::async(std::launch::async, [&]() -> std::optional<AppUpdateInstallError> {
        try {
            downloader.downloadVerifiedArchive(release, std::nullopt, std::nullopt, 1 << 20);
        } catch (const AppUpdateInstallError& error) {
            return error;
        }
        return std::nullopt;
    });
    // The clock may move once the request is under way, and an arrived connection is the proof of
    // that.
    ASSERT_TRUE(silent.connectionArrived(std::chrono::seconds(60)));
    scheduler.advance(AppUpdateDownloadLimits::archiveTimeout - std::chrono::seconds(1));
    // One second short of the limit the download must still be running; the 200 milliseconds of
    // real time give a deadline that fires early the chance to show itself.
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    scheduler.advance(std::chrono::seconds(1));
    const auto error = outcome.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, AppUpdateInstallError::downloadFailed(std::string(AppUpdateDownloadLimits::archiveTimedOut)));
    EXPECT_TRUE(entries(temporary.path()).empty());
}

}  // namespace
}  // namespace tavro
