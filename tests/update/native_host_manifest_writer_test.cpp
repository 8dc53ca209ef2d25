// Registering the host with the browsers in a temporary home folder.

#include "core/update/native_host_manifest_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/model/engine_error.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/update/native_host_locations.h"
#include "core/util/json_fields.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;

// Thirty-two letters, the run from a to p twice. The refusal cases further down break this shape
// one way at a time: one letter fewer, or a letter past p.
const std::string kExtensionId = "abcdefghijklmnopabcdefghijklmnop";
const std::string kHost = "/home/u/.local/opt/Tavro/bin/TavroHost";
const std::vector<std::string> kFirefoxIds{std::string(NativeHostLocations::firefoxExtensionId)};
const NativeHostManifestWriter::FolderChoice kEveryFolder = [](const std::string&) { return true; };

// A file that cannot be opened reads as an empty string, so a missing manifest shows up as a
// failed comparison and not as an exception. Binary mode keeps the bytes as they are for the exact
// text checks.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent folders first, so a test can plant a file deep in an empty home, and replaces
// any earlier content. The temporary stream closes at the end of its statement, so the bytes are
// on disk before the next line of the test runs.
void writeAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty home folder and
// nothing carries over between them.
class NativeHostManifestWriterTest : public ::testing::Test {
protected:
    TempFolder home;

    // The ordinary call, with good parameters and every folder chosen. Tests that vary the host
    // path, the Firefox identifiers or the choice call writeManifests themselves.
    NativeHostManifestWriter::Outcome write(const std::string& id = kExtensionId) {
        return NativeHostManifestWriter::writeManifests(home.path(), kHost, id, kFirefoxIds, kEveryFolder);
    }
    // This layout holds for the Chromium family only. The Firefox manifest sits in
    // .mozilla/native-messaging-hosts, so tests spell that path out.
    fs::path manifestIn(const std::string& browserFolder) const {
        return home / browserFolder / "NativeMessagingHosts" / "com.tavro.host.json";
    }
};

// Every browser chosen: each gets its manifest, in owner-only folders made
// for it; folders that were there keep their own modes.
TEST_F(NativeHostManifestWriterTest, ManifestsGoToEveryBrowserTheSetupNames) {
    fs::create_directories(home / ".config/google-chrome");
    // create_directories applies the process umask, so the mode is set outright. Otherwise the
    // check for 0755 near the end would depend on who runs the test.
    fs::permissions(home / ".config/google-chrome", fs::perms(0755), fs::perm_options::replace);
    // Manifests under the older host name, planted in two browsers' folders. The write has to
    // remove both, while the outdated file under the current name has to be replaced.
    writeAll(home / ".config/chromium/NativeMessagingHosts/com.zendrofel.host.json", "{}");
    writeAll(home / ".config/google-chrome/NativeMessagingHosts/com.zendrofel.host.json", "{}");
    writeAll(home / ".config/chromium/NativeMessagingHosts/com.tavro.host.json", "an older manifest");

    const auto outcome = write();

    std::vector<fs::path> expected;
    for (const auto& folder : NativeHostLocations::nativeMessagingRelativeDirs())
        expected.push_back(home / folder / "com.tavro.host.json");
    expected.push_back(home / ".mozilla/native-messaging-hosts/com.tavro.host.json");
    // Order matters here: the Chromium-family folders come in the order the locations list gives
    // them, and Firefox is last. It is an ASSERT because the checks below pick files by index and
    // would read the wrong ones after a mismatch.
    ASSERT_EQ(outcome.written, expected);
    // One name per browser, not per folder: Chrome appears once although its beta folder gets a
    // manifest of its own.
    EXPECT_EQ(outcome.browsers,
              (std::vector<std::string>{"Chrome", "Chromium", "Edge", "Brave", "Vivaldi", "Opera", "Firefox"}));
    // Stops one short because the last entry is the Firefox manifest, which carries
    // allowed_extensions where the others carry allowed_origins.
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        const Json manifest = parseJson(readAll(expected[i]));
        EXPECT_EQ(manifest["name"], "com.tavro.host");
        EXPECT_EQ(manifest["path"], kHost);
        EXPECT_EQ(manifest["type"], "stdio");
        EXPECT_EQ(manifest["description"], "Tavro native host");
        EXPECT_EQ(manifest["allowed_origins"], Json::array({"chrome-extension://" + kExtensionId + "/"}));
        // With the five keys above all matched, a size of five shows that no further key slipped
        // in.
        EXPECT_EQ(manifest.size(), 5u);
    }
    EXPECT_EQ(readAll(expected.back()),
              NativeHostLocations::firefoxManifestData("com.tavro.host", kHost, kFirefoxIds));
    EXPECT_EQ(parseJson(readAll(expected.back()))["allowed_extensions"], Json::array({kFirefoxIds[0]}));

    // The mask keeps only the read, write and execute bits. A set-group-ID bit inherited from the
    // parent folder would otherwise break the comparison.
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    // Folders made on the way count too: .config/BraveSoftware is only a parent, yet it has to be
    // as private as the folder that holds the manifest.
    for (const char* made : {".config/microsoft-edge", ".config/microsoft-edge/NativeMessagingHosts", ".mozilla",
                             ".mozilla/native-messaging-hosts", ".config/BraveSoftware"})
        EXPECT_EQ(modeOf(home / made), fs::perms::owner_all) << made;
    EXPECT_EQ(modeOf(home / ".config/google-chrome"), fs::perms(0755));
    EXPECT_FALSE(fs::exists(home / ".config/chromium/NativeMessagingHosts/com.zendrofel.host.json"));
    EXPECT_FALSE(fs::exists(home / ".config/google-chrome/NativeMessagingHosts/com.zendrofel.host.json"));

    // A second run writes the same bytes.
    const std::string first = readAll(expected[0]);
    EXPECT_EQ(write().written, expected);
    EXPECT_EQ(readAll(expected[0]), first);
}

// Only the chosen folders are made and written, each asked about once; a
// choice of none writes nothing and is no failure.
TEST_F(NativeHostManifestWriterTest, OnlyTheChosenFoldersAreMadeOrWritten) {
    std::vector<std::string> asked;
    // The choice is given the folder relative to the home folder, not a browser name or a full
    // path, so these strings must match the locations list exactly.
    const auto chooseChromiumAndFirefox = [&asked](const std::string& folder) {
        asked.push_back(folder);
        return folder == ".config/chromium/NativeMessagingHosts" || folder == ".mozilla/native-messaging-hosts";
    };
    const auto outcome = NativeHostManifestWriter::writeManifests(home.path(), kHost, kExtensionId, kFirefoxIds,
                                                                  chooseChromiumAndFirefox);
    EXPECT_EQ(outcome.written, (std::vector<fs::path>{manifestIn(".config/chromium"),
                                                      home / ".mozilla/native-messaging-hosts/com.tavro.host.json"}));
    EXPECT_EQ(outcome.browsers, (std::vector<std::string>{"Chromium", "Firefox"}));
    // One question for each Chromium-family folder, and one more for Firefox, which is not in that
    // list.
    EXPECT_EQ(asked.size(), NativeHostLocations::nativeMessagingRelativeDirs().size() + 1);
    std::vector<fs::path> made;
    // Lists folders as well as files, so an empty folder made for a browser that was not chosen
    // would fail the test. Directory order is unspecified, hence the sort before comparing.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) made.push_back(entry.path());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<fs::path>{home / ".config", home / ".config/chromium",
                                           home / ".config/chromium/NativeMessagingHosts",
                                           manifestIn(".config/chromium"), home / ".mozilla",
                                           home / ".mozilla/native-messaging-hosts",
                                           home / ".mozilla/native-messaging-hosts/com.tavro.host.json"}));

    // Clears what the first call wrote. Without this the last check, that the home folder is
    // empty, could not tell old files from new ones.
    fs::remove_all(home / ".config");
    fs::remove_all(home / ".mozilla");
    const auto none = NativeHostManifestWriter::writeManifests(home.path(), kHost, kExtensionId, kFirefoxIds,
                                                               [](const std::string&) { return false; });
    EXPECT_TRUE(none.written.empty());
    EXPECT_TRUE(none.browsers.empty());
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// Pins the text byte by byte: sorted keys, two-space indents, a space on both sides of each colon,
// escaped slashes and no final newline. The identifier goes in with a space before it and a
// newline after it, and both are gone from the origin.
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
    // This also creates Chrome's NativeMessagingHosts folder, so the loop below has to look for
    // the new manifest itself and not for its folder.
    writeAll(legacy, "{}");

    struct Case {
        const char* what;
        std::string id;
        std::string host;
        std::vector<std::string> firefoxIds;
        std::string message;
    };
    // Each row breaks one rule and leaves the rest good. The first has the right length, 31 + 1 =
    // 32, but ends in q; the second has only allowed letters but 31 of them. The last row has good
    // Chromium parameters, so it shows that the Firefox ones are checked before any browser's
    // manifest is written.
    const Case cases[] = {
        {"a letter after p", std::string(31, 'a') + "q", kHost, kFirefoxIds, "invalid extension id"},
        {"31 letters", std::string(31, 'a'), kHost, kFirefoxIds, "invalid extension id"},
        {"empty identifier", "", kHost, kFirefoxIds, "invalid extension id"},
        {"relative host path", kExtensionId, "TavroHost", kFirefoxIds, "invalid native host path"},
        {"no Firefox identifier", kExtensionId, kHost, {}, "invalid firefox native host parameters"},
    };
    // The rows share one home folder. That works because a refused call leaves nothing behind, so
    // the same three checks hold after every row.
    for (const Case& c : cases) {
        try {
            NativeHostManifestWriter::writeManifests(home.path(), c.host, c.id, c.firefoxIds, kEveryFolder);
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
    // A file where Chrome's own folder belongs: its beta and canary folders
    // still take the manifest, Chrome's does not.
    writeAll(home / ".config/google-chrome", "not a folder");
    const auto outcome = write();
    EXPECT_EQ(std::count(outcome.written.begin(), outcome.written.end(), manifestIn(".config/google-chrome")), 0);
    // The list's folders plus Firefox, less the blocked Chrome folder, comes to the size of the
    // list again.
    EXPECT_EQ(outcome.written.size(), NativeHostLocations::nativeMessagingRelativeDirs().size());
    EXPECT_TRUE(fs::exists(manifestIn(".config/google-chrome-beta")));

    // Every Chromium-family browser fails: a file where ".config" belongs.
    fs::remove_all(home / ".config");
    // The first write left a Firefox manifest here. It has to go, or the check below that .mozilla
    // does not exist would fail for the wrong reason.
    fs::remove_all(home / ".mozilla");
    writeAll(home / ".config", "not a folder");
    EXPECT_THROW(write(), std::system_error) << "the last failure, as the file system reported it";
    EXPECT_FALSE(fs::exists(home / ".mozilla")) << "nothing written after a failure";

    // Firefox alone, failing.
    fs::remove(home / ".config");
    fs::remove_all(home / ".mozilla");
    writeAll(home / ".mozilla", "not a folder");
    // With the .config file gone the Chromium folders can be made again, so .mozilla is the only
    // obstacle. A failed Firefox write throws even then, unlike the blocked Chrome folder above.
    EXPECT_THROW(write(), std::system_error);
}

TEST_F(NativeHostManifestWriterTest, AHomeFolderThatIsNotKnownWritesNothing) {
    EXPECT_THROW(NativeHostManifestWriter::writeManifests("", kHost, kExtensionId, kFirefoxIds, kEveryFolder),
                 std::system_error);
    EXPECT_THROW(
        NativeHostManifestWriter::writeManifests("relative/home", kHost, kExtensionId, kFirefoxIds, kEveryFolder),
        std::system_error);
    // A relative home would resolve against the working directory of the test process, so that is
    // where a stray folder would show up.
    EXPECT_FALSE(fs::exists("relative"));
}

}  // namespace
}  // namespace tavro
