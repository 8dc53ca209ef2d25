// The windowless start of the application over a temporary home: the
// earlier installation comes over once, before the settings are read; what
// the user must know ends up as sentences for the status line.

#include "app/model/app_services.h"

#include <gtest/gtest.h>

#include "tests/app/app_test_environment.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::TempFolder;
using testkit::writeFile;

// Starts AppServices over a temporary home and checks what it leaves behind: its notices, its
// settings, its proxy and the files on disk. Folders, the settings file and the secret store must
// be arranged before start(), since construction is where they are taken in. The members depend on
// their order: environment is built from root's path, and support and earlier from environment.
// Every start() in one test shares the same home, so a later one sees what the earlier one left.
class AppServicesTest : public ::testing::Test {
protected:
    TempFolder root{"tavro-services"};
    AppEnvironment environment = testkit::appEnvironmentIn(root.path());
    fs::path support = environment.dataHome / "Tavro";
    fs::path earlier = environment.dataHome / "Zendrofel";

    // The in-memory default keeps a test off the machine's own secret store. A test that needs a
    // failing store sets it up first, because ownership moves into the services here.
    std::unique_ptr<AppServices> start(std::unique_ptr<GenericPasswordStore> items = nullptr) {
        if (!items) items = std::make_unique<InMemoryGenericPasswordStore>();
        return std::make_unique<AppServices>(AppPaths(environment), std::move(items));
    }
    // Replaces the whole file, so nothing from an earlier call in the same test remains.
    void writeSettings(const std::string& general) {
        const fs::path file = environment.configHome / "Tavro" / "Tavro.conf";
        fs::create_directories(file.parent_path());
        writeFile(file, "[General]\n" + general);
    }
};

TEST_F(AppServicesTest, AFirstStartHasNothingToReport) {
    const auto services = start();
    EXPECT_EQ(services->notices(), std::vector<std::string>{});
    EXPECT_EQ(services->settings().outputDirectory, environment.home / "Downloads" / "Tavro");
    EXPECT_EQ(services->proxy().box()->current(), ResolvedProxy::system());
    EXPECT_TRUE(fs::is_directory(support));
}

TEST_F(AppServicesTest, TheEarlierInstallationComesOverAtStartOnly) {
    fs::create_directories(earlier);
    writeFile(earlier / "jobs.json", "[]");
    const auto services = start();
    EXPECT_EQ(readFile(support / "jobs.json"), "[]");

    // Later reads of the support folder do not bring it back.
    fs::remove(support / "jobs.json");
    // The returned paths are dropped on purpose: if asking for them triggered the carry-over,
    // jobs.json would reappear and the next check would fail.
    services->paths().support();
    services->paths().safariGroupSocket();
    EXPECT_FALSE(fs::exists(support / "jobs.json"));
    // The next start does (the earlier folder is never changed, and the file
    // is missing here again).
    start();
    EXPECT_TRUE(fs::exists(support / "jobs.json"));
}

TEST_F(AppServicesTest, WhatWentWrongIsToldInSentences) {
    fs::create_directories(earlier);
    writeFile(earlier / "jobs.json", "[]");
    fs::create_directories(environment.dataHome);
    // A regular file at this path means no folder can be made there, which is what makes the
    // carry-over fail.
    writeFile(support, "a file where the support folder belongs");
    writeSettings("outputDirectory=" + (root / "unplugged").string() +
                  "\nproxyMode=manual\nproxyHost=http://proxy.test\nproxyPort=3128\n");
    auto items = std::make_unique<InMemoryGenericPasswordStore>();
    // The secret store fails as well, yet only three notices are expected: with an unusable host,
    // the proxy sentence takes the third place and no password sentence follows.
    items->failWith(GenericPasswordStatus::notAvailable);

    const auto services = start(std::move(items));
    const auto& notices = services->notices();
    ASSERT_EQ(notices.size(), 3u) << ::testing::PrintToString(notices);
    // An rfind from position 0 that returns 0 is a prefix check; the reason after the colon is
    // left open.
    EXPECT_EQ(notices[0].rfind("The downloads of the earlier installation could not be brought over: ", 0), 0u);
    EXPECT_NE(notices[1].find((root / "unplugged").string()), std::string::npos);
    EXPECT_EQ(notices[2],
              "The manual proxy cannot be used: Proxy host must be a valid hostname or IP address without schemes, "
              "paths, spaces, or credentials. Nothing is sent until it is fixed.");
    // The unusable proxy throws when it is used instead of falling back to the system proxy, which
    // is what the third notice promises.
    EXPECT_THROW(services->proxy().box()->current().connectionProxyDictionary(), ProxyConfigurationError);
}

TEST_F(AppServicesTest, ASecretStoreThatCannotBeReachedIsToldWhenAPasswordMatters) {
    const std::string unavailable = "The secret store is unavailable; proxy password is kept for this session only.";
    // The same failing store is tried with two proxy modes: in manual mode a password could
    // matter, so the user is told; in system mode the notices stay empty, though status() carries
    // the sentence both times.
    for (const auto& [proxySettings, notices] :
         {std::pair{std::string("proxyMode=manual\nproxyHost=proxy.test\nproxyPort=3128\n"),
                    std::vector<std::string>{unavailable}},
          std::pair{std::string("proxyMode=system\n"), std::vector<std::string>{}}}) {
        writeSettings(proxySettings);
        auto items = std::make_unique<InMemoryGenericPasswordStore>();
        items->failWith(GenericPasswordStatus::notAvailable);
        const auto services = start(std::move(items));
        EXPECT_EQ(services->notices(), notices) << proxySettings;
        EXPECT_EQ(services->proxy().status(), unavailable) << "kept for the settings";
    }
}

}  // namespace
}  // namespace tavro
