// Registering the host with the browsers found in a temporary home folder.

#include "core/update/native_host_manifest_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "core/model/engine_error.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/update/native_host_locations.h"
#include "core/util/json_fields.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

const std::string kExtensionId = "abcdefghijklmnopabcdefghijklmnop";
const std::string kHost = "/home/u/.local/opt/Tavro/bin/TavroHost";
const std::vector<std::string> kFirefoxIds{std::string(NativeHostLocations::firefoxExtensionId)};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class NativeHostManifestWriterTest : public ::testing::Test {
protected:
    TempFolder home;

    NativeHostManifestWriter::Outcome write(const std::string& id = kExtensionId) {
        return NativeHostManifestWriter::writeManifests(home.path(), kHost, id, kFirefoxIds);
    }
    fs::path manifestIn(const std::string& browserFolder) const {
        return home / browserFolder / "NativeMessagingHosts" / "com.tavro.host.json";
    }
};

TEST_F(NativeHostManifestWriterTest, ManifestsGoToEveryBrowserPresentAndNowhereElse) {
    for (const char* folder : {".config/google-chrome", ".config/BraveSoftware/Brave-Browser", ".config/chromium",
                               ".config/vivaldi"}) {
        fs::create_directories(home / folder);
    }
    fs::create_directories(home / ".mozilla" / "firefox");
    writeAll(home / ".config/chromium/NativeMessagingHosts/com.zendrofel.host.json", "{}");
    writeAll(home / ".config/google-chrome/NativeMessagingHosts/com.zendrofel.host.json", "{}");
    writeAll(home / ".config/chromium/NativeMessagingHosts/com.tavro.host.json", "an older manifest");

    const auto outcome = write();

    const std::vector<fs::path> expected{
        manifestIn(".config/google-chrome"), manifestIn(".config/chromium"),
        manifestIn(".config/BraveSoftware/Brave-Browser"), manifestIn(".config/vivaldi"),
        home / ".mozilla/native-messaging-hosts/com.tavro.host.json"};
    EXPECT_EQ(outcome.written, expected);
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        const Json manifest = parseJson(readAll(expected[i]));
        EXPECT_EQ(manifest["name"], "com.tavro.host");
        EXPECT_EQ(manifest["path"], kHost);
        EXPECT_EQ(manifest["type"], "stdio");
        EXPECT_EQ(manifest["description"], "Tavro native host");
        EXPECT_EQ(manifest["allowed_origins"], Json::array({"chrome-extension://" + kExtensionId + "/"}));
        EXPECT_EQ(manifest.size(), 5u);
    }
    EXPECT_EQ(readAll(expected.back()),
              NativeHostLocations::firefoxManifestData("com.tavro.host", kHost, kFirefoxIds));
    EXPECT_EQ(parseJson(readAll(expected.back()))["allowed_extensions"], Json::array({kFirefoxIds[0]}));

    EXPECT_FALSE(fs::exists(home / ".config/chromium/NativeMessagingHosts/com.zendrofel.host.json"));
    EXPECT_FALSE(fs::exists(home / ".config/google-chrome/NativeMessagingHosts/com.zendrofel.host.json"));
    EXPECT_FALSE(fs::exists(home / ".config/microsoft-edge")) << "no folders for browsers the user does not have";
    EXPECT_FALSE(fs::exists(home / ".config/opera"));

    // A second run writes the same bytes.
    const std::string first = readAll(expected[0]);
    EXPECT_EQ(write().written, expected);
    EXPECT_EQ(readAll(expected[0]), first);
}

TEST_F(NativeHostManifestWriterTest, TheChromiumManifestHasTheBrowsersTextForm) {
    EXPECT_EQ(NativeHostManifestWriter::chromiumManifestData(kHost, " " + kExtensionId + "\n"),
              "{\n"
              "  \"allowed_origins\" : [\n"
              "    \"chrome-extension:\\/\\/abcdefghijklmnopabcdefghijklmnop\\/\"\n"
              "  ],\n"
              "  \"description\" : \"Tavro native host\",\n"
              "  \"name\" : \"com.tavro.host\",\n"
              "  \"path\" : \"\\/home\\/u\\/.local\\/opt\\/Tavro\\/bin\\/TavroHost\",\n"
              "  \"type\" : \"stdio\"\n"
              "}");
}

TEST_F(NativeHostManifestWriterTest, BadParametersWriteNothingAndKeepLegacyManifests) {
    fs::create_directories(home / ".config/google-chrome");
    fs::create_directories(home / ".mozilla");
    const fs::path legacy = home / ".config/google-chrome/NativeMessagingHosts/com.zendrofel.host.json";
    writeAll(legacy, "{}");

    struct Case {
        const char* what;
        std::string id;
        std::string host;
        std::vector<std::string> firefoxIds;
        std::string message;
    };
    const Case cases[] = {
        {"a letter after p", std::string(31, 'a') + "q", kHost, kFirefoxIds, "invalid extension id"},
        {"31 letters", std::string(31, 'a'), kHost, kFirefoxIds, "invalid extension id"},
        {"empty identifier", "", kHost, kFirefoxIds, "invalid extension id"},
        {"relative host path", kExtensionId, "TavroHost", kFirefoxIds, "invalid native host path"},
        {"no Firefox identifier", kExtensionId, kHost, {}, "invalid firefox native host parameters"},
    };
    for (const Case& c : cases) {
        try {
            NativeHostManifestWriter::writeManifests(home.path(), c.host, c.id, c.firefoxIds);
            ADD_FAILURE() << c.what;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.userMessage(), c.message) << c.what;
        }
        EXPECT_FALSE(fs::exists(manifestIn(".config/google-chrome"))) << c.what;
        EXPECT_FALSE(fs::exists(home / ".mozilla/native-messaging-hosts")) << c.what;
        EXPECT_TRUE(fs::exists(legacy)) << c.what;
    }
}

TEST_F(NativeHostManifestWriterTest, OneWritableBrowserIsEnoughButNoneIsAnError) {
    fs::create_directories(home / ".config/google-chrome");
    fs::create_directories(home / ".config/microsoft-edge");
    // A file where Chrome's manifest folder belongs.
    writeAll(home / ".config/google-chrome/NativeMessagingHosts", "not a folder");

    EXPECT_EQ(write().written, std::vector<fs::path>{manifestIn(".config/microsoft-edge")});

    // Every Chromium-family browser fails: Chrome as above, Chromium with
    // a folder where its manifest belongs.
    fs::remove_all(home / ".config/microsoft-edge");
    fs::create_directories(home / ".config/chromium/NativeMessagingHosts/com.tavro.host.json/x");
    const fs::path legacy = home / ".config/chromium/NativeMessagingHosts/com.zendrofel.host.json";
    writeAll(legacy, "{}");
    EXPECT_THROW(write(), PrivateSnapshotError) << "the last failure, as the file system reported it";
    EXPECT_TRUE(fs::exists(legacy)) << "nothing removed after a failure";

    // Firefox alone, failing.
    fs::remove_all(home / ".config");
    writeAll(home / ".mozilla/native-messaging-hosts", "not a folder");
    EXPECT_THROW(write(), std::system_error);
}

TEST_F(NativeHostManifestWriterTest, NoBrowserMeansNothingToWrite) {
    EXPECT_TRUE(write().written.empty());
    EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace tavro
