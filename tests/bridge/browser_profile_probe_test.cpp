// The profile check behind the extension status: what it keeps between the
// status timer's ticks, when it reads a file again, large files, and
// identifiers that are not identifiers.

#include "app/bridge/browser_profile_probe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

class BrowserProfileProbeTest : public ::testing::Test {
protected:
    BrowserProfileProbeTest() : folder_("tavro-profile-probe") {
        layout.home = folder_ / "home";
        profile = layout.home / ".config/google-chrome/Default";
        fs::create_directories(profile);
    }

    void writePreferences(const std::string& text) { std::ofstream(profile / "Preferences") << text; }

    testkit::TempFolder folder_;
    HostInstallLayout layout;
    fs::path profile;
    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
};

TEST_F(BrowserProfileProbeTest, ReadsAFileAgainOnlyWhenItChangedAndNotMoreOftenThanTheInterval) {
    BrowserProfileProbe probe(clock, 5s);
    writePreferences("{\"extensions\":{}}");
    EXPECT_FALSE(probe.hasExtension(layout, kId));
    EXPECT_EQ(probe.readCount(), 1u);

    // Unchanged: answered from what was kept, however much time passed.
    clock->advance(1h);
    EXPECT_FALSE(probe.hasExtension(layout, kId));
    EXPECT_EQ(probe.readCount(), 1u);

    // Changed a long time after the last reading: read again.
    writePreferences("{\"extensions\":{\"settings\":{}}}");
    EXPECT_FALSE(probe.hasExtension(layout, kId));
    EXPECT_EQ(probe.readCount(), 2u);

    // Changed again right after that reading: the old answer until the
    // interval has passed.
    writePreferences("{\"extensions\":{\"settings\":{\"" + std::string(kId) + "\":{}}}}");
    clock->advance(4s);
    EXPECT_FALSE(probe.hasExtension(layout, kId));
    EXPECT_EQ(probe.readCount(), 2u);
    clock->advance(1s);
    EXPECT_TRUE(probe.hasExtension(layout, kId));
    EXPECT_EQ(probe.readCount(), 3u);

    // Another identifier is read for at once.
    const std::string other = "ponmlkjihgfedcbaponmlkjihgfedcba";
    EXPECT_FALSE(probe.hasExtension(layout, other));
    EXPECT_EQ(probe.readCount(), 4u);

    // A file that went away answers nothing.
    fs::remove(profile / "Preferences");
    EXPECT_FALSE(probe.hasExtension(layout, kId));
}

TEST_F(BrowserProfileProbeTest, FindsTheIdentifierAcrossTheChunksOfALargeFile) {
    const std::size_t chunk = BrowserProfileProbeLimits::chunkBytes;
    for (const std::size_t at : {std::size_t{0}, chunk - 10, chunk - 1, 3 * chunk + 5}) {
        std::string text(4 * chunk, 'x');
        text.replace(at, kId.size(), kId);
        writePreferences(text);
        EXPECT_TRUE(BrowserProfileProbe::fileContains(profile / "Preferences", kId)) << at;
    }
    writePreferences(std::string(4 * chunk, 'x') + std::string(kId.substr(0, 31)));
    EXPECT_FALSE(BrowserProfileProbe::fileContains(profile / "Preferences", kId));
    EXPECT_FALSE(BrowserProfileProbe::fileContains(profile / "Missing", kId));
}

TEST_F(BrowserProfileProbeTest, AnIdentifierThatIsNotOneNeverBecomesAPath) {
    // "Extensions/../Extensions" exists, as would any folder an identifier
    // with a ".." could reach.
    fs::create_directories(profile / "Extensions" / std::string(kId));
    fs::create_directories(layout.home / ".config/google-chrome/Default/Extensions/../Cache");
    BrowserProfileProbe probe(clock);
    for (const std::string bad : {"../Extensions", "../Cache", "../../Default", "/", "", "abc/def"}) {
        EXPECT_FALSE(probe.hasExtension(layout, bad)) << bad;
        EXPECT_FALSE(HostInstaller::browserHasExtension(layout, bad)) << bad;
    }
    EXPECT_TRUE(probe.hasExtension(layout, std::string(kId) + "\n"));
    EXPECT_TRUE(HostInstaller::browserHasExtension(layout, kId));
}

}  // namespace
}  // namespace tavro
