#include "app/bridge/host_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/model/engine_error.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

void writeProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HostInstallerTest : public ::testing::Test {
protected:
    HostInstallerTest() : folder_("tavro-installer") {
        fs::permissions(folder_.path(), fs::perms::owner_all);
        layout.executable = folder_ / "install" / "bin" / "Tavro";
        layout.home = folder_ / "home";
        layout.support = folder_ / "support";
        writeProgram(layout.executable);
        fs::permissions(layout.executable.parent_path(), fs::perms::owner_all);
        fs::permissions(layout.executable.parent_path().parent_path(), fs::perms::owner_all);
        fs::create_directories(layout.home / ".config/chromium");
        fs::create_directories(layout.support);
    }

    fs::path chromiumManifest() const {
        return layout.home / ".config/chromium/NativeMessagingHosts/com.tavro.host.json";
    }

    testkit::TempFolder folder_;
    HostInstallLayout layout;
};

TEST_F(HostInstallerTest, TakesTheHostOnlyFromTheInstalledFolder) {
    // A host above the installation is never found.
    writeProgram(layout.executable.parent_path().parent_path() / "TavroHost");
    writeProgram(layout.executable.parent_path().parent_path() / "bin" / "host" / "TavroHost");
    EXPECT_THROW(HostInstaller::bundledHostPath(layout), EngineError);
    EXPECT_TRUE(HostInstaller::bundledSafariExtensionPaths(layout).empty());

    const fs::path host = layout.executable.parent_path() / "TavroHost";
    writeProgram(host);
    writeProgram(layout.executable.parent_path() / "TavroSafariExtension");
    EXPECT_EQ(HostInstaller::bundledHostPath(layout), host.string());
    EXPECT_EQ(HostInstaller::bundledSafariExtensionPaths(layout),
              std::vector<std::string>{(layout.executable.parent_path() / "TavroSafariExtension").string()});

    // Open to others' writes, or owned by someone else: not trusted.
    fs::permissions(host, fs::perms::group_write, fs::perm_options::add);
    EXPECT_THROW(HostInstaller::bundledHostPath(layout), EngineError);
    fs::permissions(host, fs::perms::group_write, fs::perm_options::remove);
    HostInstallLayout other = layout;
    other.owner = ToolOwner{static_cast<uid_t>(::geteuid() + 4242)};
    if (::geteuid() != 0) {
        EXPECT_THROW(HostInstaller::bundledHostPath(other), EngineError);
    }
    fs::permissions(layout.executable.parent_path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_THROW(HostInstaller::bundledHostPath(layout), EngineError);
}

TEST_F(HostInstallerTest, WritesManifestsForTheEffectiveIdentifierOrRefusesAnInvalidOne) {
    const std::string host = (layout.executable.parent_path() / "TavroHost").string();
    fs::create_directories(chromiumManifest().parent_path());
    std::ofstream(chromiumManifest().parent_path() / "com.zendrofel.host.json") << "{}";

    HostInstaller::writeManifest(layout, "", host);
    auto manifest = nlohmann::json::parse(readText(chromiumManifest()));
    EXPECT_EQ(manifest["allowed_origins"][0],
              "chrome-extension://" + std::string(HostInstaller::builtInExtensionId) + "/");
    EXPECT_EQ(manifest["path"], host);
    EXPECT_EQ(manifest["name"], "com.tavro.host");
    EXPECT_FALSE(fs::exists(chromiumManifest().parent_path() / "com.zendrofel.host.json"));
    // No temporary file is left beside the manifest.
    EXPECT_EQ(std::distance(fs::directory_iterator(chromiumManifest().parent_path()), fs::directory_iterator()), 1);

    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    HostInstaller::writeManifest(layout, "  " + id + "\n", host);
    manifest = nlohmann::json::parse(readText(chromiumManifest()));
    EXPECT_EQ(manifest["allowed_origins"][0], "chrome-extension://" + id + "/");

    for (const std::string bad : {"abcdefghijklmnopabcdefghijklmnoq", "abcdefghijklmnopabcdefghijklmno"}) {
        try {
            HostInstaller::writeManifest(layout, bad, host);
            FAIL() << bad;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.message(), "invalid extension id");
        }
    }
    manifest = nlohmann::json::parse(readText(chromiumManifest()));
    EXPECT_EQ(manifest["allowed_origins"][0], "chrome-extension://" + id + "/");
}

TEST_F(HostInstallerTest, FindsTheExtensionInProfilesAndTheirExtensionFolders) {
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    const fs::path root = layout.home / ".config/chromium";
    fs::create_directories(root / "MyProfile");
    std::ofstream(root / "MyProfile" / "Preferences") << id;
    EXPECT_FALSE(HostInstaller::browserHasExtension(layout, id));

    fs::create_directories(root / "Profile 2");
    std::ofstream(root / "Profile 2" / "Secure Preferences") << "{\"" << id << "\":{}}";
    EXPECT_TRUE(HostInstaller::browserHasExtension(layout, " " + id + "\n"));
    EXPECT_FALSE(HostInstaller::browserHasExtension(layout, ""));

    const std::string other = "ponmlkjihgfedcbaponmlkjihgfedcba";
    EXPECT_FALSE(HostInstaller::browserHasExtension(layout, other));
    fs::create_directories(root / "Default" / "Extensions" / other);
    EXPECT_TRUE(HostInstaller::browserHasExtension(layout, other));

    const auto profiles = HostInstaller::browserProfileDirectories(layout);
    EXPECT_EQ(profiles.size(), 2u);
}

TEST_F(HostInstallerTest, ListsInstalledBrowsersAndTheExtensionFolders) {
    writeProgram(folder_ / "root/usr/bin/chromium");
    const auto browsers = HostInstaller::installedBrowserApps(folder_ / "root");
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0].name, "Chromium");

    EXPECT_FALSE(HostInstaller::extensionFolder(layout));
    EXPECT_FALSE(HostInstaller::stageBundledExtension(layout, false));
    const fs::path bundled = layout.executable.parent_path().parent_path() / "share/tavro/extension";
    fs::create_directories(bundled);
    std::ofstream(bundled / "manifest.json") << "{}";
    EXPECT_EQ(HostInstaller::extensionFolder(layout), bundled);
    const fs::path staged = HostInstaller::stagedExtensionFolder(layout);
    fs::create_directories(staged);
    std::ofstream(staged / "manifest.json") << "{}";
    EXPECT_EQ(HostInstaller::extensionFolder(layout), staged);

    EXPECT_FALSE(HostInstaller::isFirefoxNativeHostInstalled(layout));
}

}  // namespace
}  // namespace tavro
