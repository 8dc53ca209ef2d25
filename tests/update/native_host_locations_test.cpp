// The browsers' manifest folders, the Firefox manifest's exact bytes, and
// Chromium extension identifiers.

#include "core/update/native_host_locations.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/model/engine_error.h"
#include "core/update/chrome_extension_id.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace NativeHostLocations;

// Compares the exact bytes: keys in alphabetical order, a space on both sides of each colon,
// slashes escaped and no newline at the end. The empty identifier in the input leaves no trace in
// the list.
TEST(NativeHostLocationsTest, TheFirefoxManifestHasItsFixedTextForm) {
    const std::vector<std::string> ids{"", "tavro-webext@tavro.app"};
    const std::string bytes = firefoxManifestData("com.tavro.host", "/home/u/.local/opt/Tavro/bin/TavroHost", ids);
    EXPECT_EQ(bytes,
              "{\n"
              "  \"allowed_extensions\" : [\n"
              "    \"tavro-webext@tavro.app\"\n"
              "  ],\n"
              "  \"description\" : \"Tavro native host\",\n"
              "  \"name\" : \"com.tavro.host\",\n"
              "  \"path\" : \"\\/home\\/u\\/.local\\/opt\\/Tavro\\/bin\\/TavroHost\",\n"
              "  \"type\" : \"stdio\"\n"
              "}");
    // "\/" and "/" are the same character in JSON, so a reader gets the plain path back.
    const Json parsed = parseJson(bytes);
    EXPECT_EQ(parsed["path"], "/home/u/.local/opt/Tavro/bin/TavroHost");
    EXPECT_EQ(parsed["allowed_extensions"], Json::array({"tavro-webext@tavro.app"}));
}

TEST(NativeHostLocationsTest, TheFirefoxManifestKeepsEveryNonEmptyIdentifierAndEscapesText) {
    // Only empty identifiers are dropped. A single space is kept, so nothing is trimmed here. The
    // quote, the backslash and the tab in the path must be escaped, or the text would not parse.
    const std::vector<std::string> ids{"a@b.c", " ", "quote\"back\\slash@x"};
    const Json parsed = parseJson(firefoxManifestData("h", "/p\tq", ids));
    EXPECT_EQ(parsed["allowed_extensions"], Json::array({"a@b.c", " ", "quote\"back\\slash@x"}));
    EXPECT_EQ(parsed["path"], "/p\tq");
}

TEST(NativeHostLocationsTest, TheFirefoxManifestRefusesMissingParameters) {
    struct Case {
        const char* what;
        std::string name;
        std::string path;
        std::vector<std::string> ids;
    };
    // Two empty identifiers count as none, because the filter runs before the list is judged. The
    // byte 0xff never occurs in UTF-8, so that path cannot be written as JSON text.
    const Case cases[] = {
        {"empty name", "", "/h", {"a@b"}},
        {"empty path", "com.tavro.host", "", {"a@b"}},
        {"no identifier", "com.tavro.host", "/h", {}},
        {"only empty identifiers", "com.tavro.host", "/h", {"", ""}},
        {"a path that is not UTF-8", "com.tavro.host", "/h\xff", {"a@b"}},
    };
    for (const Case& c : cases) {
        try {
            firefoxManifestData(c.name, c.path, c.ids);
            ADD_FAILURE() << c.what;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), EngineError::Case::badManifest) << c.what;
            EXPECT_EQ(error.userMessage(), "invalid firefox native host parameters") << c.what;
        }
    }
}

TEST(NativeHostLocationsTest, FolderListsLineUpBrowserByBrowser) {
    const auto manifests = nativeMessagingRelativeDirs();
    const auto profiles = browserProfileRoots();
    // The lists are paired by position, and the loop below indexes both with one counter, so
    // unequal lengths must stop the test here.
    ASSERT_EQ(manifests.size(), profiles.size());
    for (std::size_t i = 0; i < manifests.size(); ++i) {
        EXPECT_EQ(manifests[i], profiles[i] + "/NativeMessagingHosts");
        EXPECT_TRUE(profiles[i].starts_with(".config/")) << profiles[i];
    }
    EXPECT_EQ(profiles.front(), ".config/google-chrome");
    EXPECT_NE(std::find(profiles.begin(), profiles.end(), ".config/chromium"), profiles.end());
    EXPECT_NE(std::find(profiles.begin(), profiles.end(), ".config/vivaldi"), profiles.end());

    const auto firefox = firefoxNativeMessagingRelativeDirs();
    EXPECT_EQ(std::vector<std::string>(firefox.begin(), firefox.end()),
              std::vector<std::string>{".mozilla/native-messaging-hosts"});
    EXPECT_EQ(firefoxProfileRoots()[0], ".mozilla/firefox");

    // The answer depends on the folders in the list passed in, so the Chromium list knows nothing
    // of Firefox, the Firefox list nothing of Edge, and an empty list contains no browser.
    EXPECT_TRUE(includesEdge(manifests));
    EXPECT_TRUE(includesBrave(manifests));
    EXPECT_FALSE(includesFirefox(manifests));
    EXPECT_TRUE(includesFirefox(firefox));
    EXPECT_FALSE(includesEdge(firefox));
    EXPECT_FALSE(includesEdge({}));
    EXPECT_FALSE(includesBrave({}));
    EXPECT_FALSE(includesFirefox({}));

    for (const BrowserApp& app : browserApps()) EXPECT_TRUE(app.path.starts_with("/")) << app.name;
    // Each browser program stands for one folder, and every one it names
    // is a known program.
    const auto programs = nativeMessagingAppNames();
    // This list is paired with the manifest folders too, so a browser without a program needs an
    // empty name to hold its place. Counting exactly one match per program catches both a missing
    // name and a repeated one.
    ASSERT_EQ(programs.size(), manifests.size());
    for (const BrowserApp& app : browserApps())
        EXPECT_EQ(std::count(programs.begin(), programs.end(), app.name), 1) << app.name;
    EXPECT_EQ(std::count(programs.begin(), programs.end(), ""), 1) << "Chrome for Testing has no program";
    EXPECT_EQ(browserApps().front(), (BrowserApp{"Chrome", "/usr/bin/google-chrome-stable"}));
}

TEST(NativeHostLocationsTest, IdentifiersHaveTheirPublishedShapes) {
    EXPECT_EQ(firefoxExtensionId.size(), 22u);
    const auto at = firefoxExtensionId.find('@');
    // Stops if there is no "@", because the position is used below: something must stand before
    // it, and a dot must follow it.
    ASSERT_NE(at, std::string_view::npos);
    EXPECT_GT(at, 0u);
    EXPECT_NE(firefoxExtensionId.find('.', at), std::string_view::npos);
    EXPECT_EQ(hostFileName, std::string(hostName) + ".json");
}

TEST(ChromeExtensionIdTest, OnlyThirtyTwoLettersFromAToPAreValid) {
    const std::string valid(32, 'a');
    const std::string mixed = "abcdefghijklmnopabcdefghijklmnop";
    // Whitespace around the identifier is ignored, but a space inside is not: 16 letters, a space
    // and 15 letters make 32 characters and still fail. The rows with 31 letters and one other
    // character also have the right length, so only the alphabet can refuse them; "q" is the first
    // letter past the range.
    const std::pair<std::string, bool> cases[] = {
        {valid, true},
        {mixed, true},
        {"  " + mixed + "\n", true},
        {"\t" + mixed + " \r\n", true},
        {std::string(31, 'a'), false},
        {std::string(33, 'a'), false},
        {std::string(31, 'a') + "q", false},
        {std::string(31, 'a') + "z", false},
        {std::string(31, 'a') + "A", false},
        {std::string(31, 'a') + "1", false},
        {std::string(16, 'a') + " " + std::string(15, 'a'), false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ChromeExtensionId::isValid(text), expected) << text;
}

TEST(ChromeExtensionIdTest, TheAllowedOriginUsesTheNormalisedIdentifier) {
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    EXPECT_EQ(ChromeExtensionId::normalize(" " + id + "\n"), id);
    // The identifier goes in with its line break, so allowedOrigin must normalise it itself;
    // otherwise the break would end up in the middle of the origin.
    EXPECT_EQ(ChromeExtensionId::allowedOrigin(id + "\n"), "chrome-extension://" + id + "/");
}

}  // namespace
}  // namespace tavro
