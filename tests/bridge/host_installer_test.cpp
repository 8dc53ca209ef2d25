/*
 * Exercises HostInstaller on an installation and a home built in a temporary folder: which host
 * and extension files it accepts, which browsers it writes manifests for, and how it finds an
 * extension in browser profiles. HostInstallLayout says where the program, home and support folder
 * are, and BrowserLookup says under which root and search path browser programs are sought. The
 * fixture leaves TavroHost out, so a test that needs an installed host has to write it first.
 * Results are checked on the disk as well as in return values, because a refused or failed write
 * must leave the earlier state as it was.
 */
#include "app/bridge/host_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/model/engine_error.h"
#include "core/update/native_host_locations.h"
#include "tests/support/manifest_folders.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// The exact bits matter in two ways here: a browser file without execute permission does not count
// as a program, and a host that its group may write is refused.
void writeProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
}

// A file that cannot be opened gives an empty string, which the JSON parser then rejects with an
// exception, so a missing manifest still fails the test.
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
        // writeProgram() sets the bits of the file only, while the folders above it get theirs
        // from the umask. Under a umask of 002 they would be writable by the group, and the host
        // could be refused for that instead of for what a test is about.
        fs::permissions(layout.executable.parent_path(), fs::perms::owner_all);
        fs::permissions(layout.executable.parent_path().parent_path(), fs::perms::owner_all);
        fs::create_directories(layout.home / ".config/chromium");
        fs::create_directories(layout.support);
    }

    // No browser program anywhere: the ones here are those of the home folder.
    BrowserLookup browsers() const { return BrowserLookup{folder_ / "root", {}}; }

    // Chromium's place for manifests in this home. The fixture makes only ".config/chromium", so
    // the last folder exists once a manifest has been written or a test has created it.
    fs::path chromiumManifest() const {
        return layout.home / ".config/chromium/NativeMessagingHosts/com.tavro.host.json";
    }

    testkit::TempFolder folder_;
    HostInstallLayout layout;
};

TEST_F(HostInstallerTest, TakesTheHostOnlyFromTheInstalledFolder) {
    // A host above the installation is never found.
    writeProgram(layout.executable.parent_path().parent_path() / "TavroHost");
    // This one lies in a folder below the program's, which is not searched either. Only a file
    // directly beside Tavro will do.
    writeProgram(layout.executable.parent_path().parent_path() / "bin" / "host" / "TavroHost");
    EXPECT_THROW(HostInstaller::bundledHostPath(layout), EngineError);
    // A missing Safari extension gives an empty list, whereas a missing host throws.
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
    // The bit is taken away again so that the next refusals come from the owner and from the
    // folder, not from this change.
    fs::permissions(host, fs::perms::group_write, fs::perm_options::remove);
    HostInstallLayout other = layout;
    // The files belong to the user running the test, so naming another user id as the owner makes
    // them someone else's. The expectation is skipped for root, whose files are a case of their
    // own.
    other.owner = ToolOwner{static_cast<uid_t>(::geteuid() + 4242)};
    if (::geteuid() != 0) {
        EXPECT_THROW(HostInstaller::bundledHostPath(other), EngineError);
    }
    // The host file itself is in order again. A folder open to others is still enough to refuse
    // it, since whoever may write there can replace the file.
    fs::permissions(layout.executable.parent_path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_THROW(HostInstaller::bundledHostPath(layout), EngineError);
}

TEST_F(HostInstallerTest, WritesManifestsForTheEffectiveIdentifierOrRefusesAnInvalidOne) {
    const std::string host = (layout.executable.parent_path() / "TavroHost").string();
    fs::create_directories(chromiumManifest().parent_path());
    std::ofstream(chromiumManifest().parent_path() / "com.zendrofel.host.json") << "{}";

    // An empty identifier selects the built-in one. The same call removes the
    // com.zendrofel.host.json placed above, so the count of one entry below covers both that file
    // and any temporary one.
    HostInstaller::writeManifest(layout, "", host, browsers());
    auto manifest = nlohmann::json::parse(readText(chromiumManifest()));
    EXPECT_EQ(manifest["allowed_origins"][0],
              "chrome-extension://" + std::string(HostInstaller::builtInExtensionId) + "/");
    EXPECT_EQ(manifest["path"], host);
    EXPECT_EQ(manifest["name"], "com.tavro.host");
    EXPECT_FALSE(fs::exists(chromiumManifest().parent_path() / "com.zendrofel.host.json"));
    // No temporary file is left beside the manifest.
    EXPECT_EQ(std::distance(fs::directory_iterator(chromiumManifest().parent_path()), fs::directory_iterator()), 1);

    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    // Spaces and line ends around the identifier are trimmed before it is checked and written.
    HostInstaller::writeManifest(layout, "  " + id + "\n", host, browsers());
    manifest = nlohmann::json::parse(readText(chromiumManifest()));
    EXPECT_EQ(manifest["allowed_origins"][0], "chrome-extension://" + id + "/");

    // The first has 32 characters but ends in q, outside the letters a to p. The second has valid
    // letters but only 31 of them.
    for (const std::string bad : {"abcdefghijklmnopabcdefghijklmnoq", "abcdefghijklmnopabcdefghijklmno"}) {
        try {
            HostInstaller::writeManifest(layout, bad, host, browsers());
            FAIL() << bad;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.message(), "invalid extension id");
        }
    }
    // Still the identifier written before the loop: a refused one is caught before the manifest is
    // touched.
    manifest = nlohmann::json::parse(readText(chromiumManifest()));
    EXPECT_EQ(manifest["allowed_origins"][0], "chrome-extension://" + id + "/");
}

// A browser is here by its settings folder in the home folder or by its
// program (on the search path, or at its usual place); only those browsers
// get a manifest, and no folder is made for any other. A Firefox manifest
// already there that names this host counts as registered and is brought up
// to date; another host's is left alone.
TEST_F(HostInstallerTest, WritesManifestsOnlyForTheBrowsersThatAreHere) {
    // Three ways of being present meet here: Chromium by the fixture's settings folder, Vivaldi by
    // a program on the search path, and Edge by its beta program at the usual place, which the
    // search path does not name.
    const fs::path root = folder_ / "root";
    writeProgram(root / "opt/browsers/bin/vivaldi");
    writeProgram(root / "usr/bin/microsoft-edge-beta");
    const BrowserLookup lookup{root, {"/opt/browsers/bin"}};
    // Only a string for the manifest. The program need not exist, as writeManifest() does not look
    // for it.
    const std::string host = "/opt/tavro/bin/TavroHost";

    // The names come back in a fixed order, whichever way a browser was found. Edge is reported
    // under its plain name, while its manifest goes to the settings folder of the beta that is
    // installed.
    EXPECT_EQ(HostInstaller::writeManifest(layout, "", host, lookup),
              (std::vector<std::string>{"Chromium", "Edge", "Vivaldi"}));
    EXPECT_EQ(testkit::manifestFoldersUnder(layout.home),
              (std::vector<std::string>{".config/chromium/NativeMessagingHosts",
                                        ".config/microsoft-edge-beta/NativeMessagingHosts",
                                        ".config/vivaldi/NativeMessagingHosts"}));
    EXPECT_FALSE(fs::exists(layout.home / ".mozilla"));

    // Firefox by its profile folder.
    fs::create_directories(layout.home / ".mozilla/firefox");
    EXPECT_EQ(HostInstaller::writeManifest(layout, "", host, lookup),
              (std::vector<std::string>{"Chromium", "Edge", "Vivaldi", "Firefox"}));

    // Its profile folder gone, the manifest of this host still counts, and
    // names the host where it is now.
    fs::remove_all(layout.home / ".mozilla/firefox");
    const fs::path firefox = layout.home / ".mozilla/native-messaging-hosts/com.tavro.host.json";
    const std::string moved = "/usr/local/bin/TavroHost";
    // back() is enough because Firefox comes last in the list.
    EXPECT_EQ(HostInstaller::writeManifest(layout, "", moved, lookup).back(), "Firefox");
    EXPECT_EQ(nlohmann::json::parse(readText(firefox))["path"], moved);

    // Another host's manifest under our file name does not.
    std::ofstream(firefox, std::ios::trunc) << R"({"name": "com.other.host"})";
    // The profile folder must still be gone here, or Firefox would count by that folder and the
    // foreign name in the manifest would decide nothing.
    EXPECT_EQ(HostInstaller::writeManifest(layout, "", host, lookup),
              (std::vector<std::string>{"Chromium", "Edge", "Vivaldi"}));
    EXPECT_EQ(readText(firefox), R"({"name": "com.other.host"})");
}

TEST_F(HostInstallerTest, FindsTheExtensionInProfilesAndTheirExtensionFolders) {
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    const fs::path root = layout.home / ".config/chromium";
    // Holds the identifier, but under a folder name that is not one of the browser's profile
    // names, so its Preferences are never read.
    fs::create_directories(root / "MyProfile");
    std::ofstream(root / "MyProfile" / "Preferences") << id;
    EXPECT_FALSE(HostInstaller::browserHasExtension(layout, id));

    fs::create_directories(root / "Profile 2");
    // "Profile 2" is a profile name, and Secure Preferences is read as well as Preferences. The
    // identifier is passed with spaces around it below to show that the search trims it too.
    std::ofstream(root / "Profile 2" / "Secure Preferences") << "{\"" << id << "\":{}}";
    EXPECT_TRUE(HostInstaller::browserHasExtension(layout, " " + id + "\n"));
    EXPECT_FALSE(HostInstaller::browserHasExtension(layout, ""));

    const std::string other = "ponmlkjihgfedcbaponmlkjihgfedcba";
    EXPECT_FALSE(HostInstaller::browserHasExtension(layout, other));
    // No preferences file names this identifier. A folder called after it under the profile's
    // Extensions is enough by itself.
    fs::create_directories(root / "Default" / "Extensions" / other);
    EXPECT_TRUE(HostInstaller::browserHasExtension(layout, other));

    // "Default" and "Profile 2" are the two; "MyProfile" is left out.
    const auto profiles = HostInstaller::browserProfileDirectories(layout);
    EXPECT_EQ(profiles.size(), 2u);
}

TEST_F(HostInstallerTest, ListsInstalledBrowsersAndTheExtensionFolders) {
    writeProgram(folder_ / "root/usr/bin/chromium");
    // A root given alone means no search path, so only the usual places below it are tried.
    const auto browsers = HostInstaller::installedBrowserApps(folder_ / "root");
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0].name, "Chromium");

    // Neither a bundled nor a staged copy exists yet, and that is answered with an empty result,
    // not with an exception.
    EXPECT_FALSE(HostInstaller::extensionFolder(layout));
    EXPECT_FALSE(HostInstaller::stageBundledExtension(layout, false));
    // Measured from the folder above "bin": for install/bin/Tavro this is
    // install/share/tavro/extension.
    const fs::path bundled = layout.executable.parent_path().parent_path() / "share/tavro/extension";
    fs::create_directories(bundled);
    std::ofstream(bundled / "manifest.json") << "{}";
    EXPECT_EQ(HostInstaller::extensionFolder(layout), bundled);
    // The staged copy wins over the bundled one as soon as it is there, although the bundled one
    // has not changed.
    const fs::path staged = HostInstaller::stagedExtensionFolder(layout);
    fs::create_directories(staged);
    std::ofstream(staged / "manifest.json") << "{}";
    EXPECT_EQ(HostInstaller::extensionFolder(layout), staged);

    EXPECT_FALSE(HostInstaller::isFirefoxNativeHostInstalled(layout));
}

// A build tree has no share/tavro: the extension's files are found beside
// the program or above it, nearest first, ten folders in all, and only in
// a folder nobody else can change.
TEST_F(HostInstallerTest, FindsTheExtensionAboveABuildTreesProgram) {
    HostInstallLayout build = layout;
    // The depth is chosen for the limit of ten. Counting the program's own folder "app" as the
    // first, i is the second, h the third and so on to a, the tenth; "tree" is the eleventh.
    build.executable = folder_ / "tree/a/b/c/d/e/f/g/h/i/app/Tavro";
    writeProgram(build.executable);
    // Sets the modes outright, so that the umask of the test run does not decide whether a folder
    // counts as open to others. Returns the folder for comparison with the result.
    const auto placeExtension = [](const fs::path& folder) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(folder / "manifest.json") << "{}";
        fs::permissions(folder / "manifest.json", fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        return folder;
    };

    // Eleven folders up from the program's: out of reach.
    placeExtension(folder_ / "tree/extension");
    EXPECT_FALSE(HostInstaller::bundledExtensionFolder(build));
    // The tenth folder is the last one looked at.
    const fs::path tenth = placeExtension(folder_ / "tree/a/extension");
    EXPECT_EQ(HostInstaller::bundledExtensionFolder(build), tenth);
    // A nearer one wins, unless others may write it.
    const fs::path nearer = placeExtension(folder_ / "tree/a/b/c/d/e/f/g/extension");
    // Folder g is the fourth from the program, so the search meets it long before a, the tenth.
    EXPECT_EQ(HostInstaller::bundledExtensionFolder(build), nearer);
    fs::permissions(nearer, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    // An unsuitable folder is passed over and the search goes on upwards; it does not end the
    // search with nothing.
    EXPECT_EQ(HostInstaller::bundledExtensionFolder(build), tenth);
    // A link in its place is not followed.
    fs::remove_all(nearer);
    // The link leads to the folder that is accepted under its own path, so it is turned down for
    // being a link and not for its contents.
    fs::create_directory_symlink(tenth, nearer);
    EXPECT_EQ(HostInstaller::bundledExtensionFolder(build), tenth);
    // The installation's own folder comes first.
    const fs::path installed = placeExtension(folder_ / "tree/a/b/c/d/e/f/g/h/i/share/tavro/extension");
    // It lies at the place an installation would have it, next to the "app" folder, and is tried
    // before the walk upwards.
    EXPECT_EQ(HostInstaller::bundledExtensionFolder(build), installed);
    EXPECT_EQ(HostInstaller::extensionFolder(build), installed);
}

TEST_F(HostInstallerTest, FindsBrowsersByTheirProgramsOnTheSearchPath) {
    const fs::path root = folder_ / "root";
    writeProgram(root / "opt/browsers/bin/brave-browser");
    writeProgram(root / "home/user/bin/google-chrome");
    writeProgram(root / "opt/browsers/bin/chromium");
    // Without execute permission the file is not a program, so Chromium is missing from the result
    // although its name is on the search path.
    fs::permissions(root / "opt/browsers/bin/chromium", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(root / "home/user/bin/microsoft-edge");  // a folder, not a program
    // Entries of the search path are taken below the root: "/home/user/bin" means
    // root/home/user/bin. The relative entry adds nothing to the result.
    const BrowserLookup lookup{root, {"/home/user/bin", "relative/bin", "/opt/browsers/bin"}};

    const auto browsers = HostInstaller::installedBrowserApps(lookup);
    ASSERT_EQ(browsers.size(), 2u);
    EXPECT_EQ(browsers[0].name, "Chrome");
    EXPECT_EQ(browsers[0].path, (root / "home/user/bin/google-chrome").string());
    EXPECT_EQ(browsers[1].name, "Brave");
    EXPECT_EQ(browsers[1].path, (root / "opt/browsers/bin/brave-browser").string());

    // The search path comes first; the usual place is the last resort.
    writeProgram(root / "usr/bin/brave-browser");
    // Brave now exists twice, and the copy on the search path keeps its place. Asked with the root
    // alone, the next line gets the one in usr/bin, and Brave is first there because Chrome lies
    // only on the search path.
    EXPECT_EQ(HostInstaller::installedBrowserApps(lookup)[1].path, (root / "opt/browsers/bin/brave-browser").string());
    EXPECT_EQ(HostInstaller::installedBrowserApps(root)[0].path, (root / "usr/bin/brave-browser").string());
}

TEST_F(HostInstallerTest, FirefoxCountsAsRegisteredOnlyWhenItsManifestNamesOurInstalledHost) {
    const fs::path manifest = layout.home / ".mozilla/native-messaging-hosts/com.tavro.host.json";
    fs::create_directories(manifest.parent_path());
    const std::string host = (layout.executable.parent_path() / "TavroHost").string();
    const std::vector<std::string> ours{std::string(NativeHostLocations::firefoxExtensionId)};
    const std::string good = NativeHostLocations::firefoxManifestData("com.tavro.host", host, ours);
    std::ofstream(manifest) << good;
    // The manifest is right in every field, but the host it names is not installed yet. That is
    // why the host is written only after this check.
    EXPECT_FALSE(HostInstaller::isFirefoxNativeHostInstalled(layout)) << "no host installed";
    writeProgram(host);

    const std::vector<std::string> elsewhere{"x@example.org"};
    // The manifests that parse each differ from the good one in a single respect: the host's path,
    // the name, the allowed extension or the size. Trailing spaces are legal in JSON, so the last
    // case, with 71680 of them, is refused for its size alone.
    const struct {
        std::string text;
        bool registered;
    } cases[] = {
        {good, true},
        {"{}", false},
        {"not json", false},
        {NativeHostLocations::firefoxManifestData("com.tavro.host", "/tmp/TavroHost", ours), false},
        {NativeHostLocations::firefoxManifestData("com.other.host", host, ours), false},
        {NativeHostLocations::firefoxManifestData("com.tavro.host", host, elsewhere), false},
        {good + std::string(70 * 1024, ' '), false},  // far larger than any manifest
    };
    for (const auto& each : cases) {
        std::ofstream(manifest, std::ios::trunc) << each.text;
        // Only the first 80 characters go into the message, or a failure of the last case would
        // print some 70 KB.
        EXPECT_EQ(HostInstaller::isFirefoxNativeHostInstalled(layout), each.registered) << each.text.substr(0, 80);
    }
    fs::remove(manifest);
    EXPECT_FALSE(HostInstaller::isFirefoxNativeHostInstalled(layout));
}

// Fails the first write of a snapshot, as a full disk would.
class FailingWrites final : public PrivateFileSystem {
public:
    // Everything but write() goes to the real file system. The temporary file is therefore really
    // created before the failure, and the test can see whether it was really removed.
    int openExclusive(const char* path, mode_t mode) const override { return real.openExclusive(path, mode); }
    // Reports failure as the system call does, with -1 and the reason in errno, from which the
    // sentence shown to the user is made.
    ssize_t write(int, const void*, std::size_t) const override {
        errno = ENOSPC;
        return -1;
    }
    int fsync(int fd) const override { return real.fsync(fd); }
    int close(int fd) const override { return real.close(fd); }
    int rename(const char* from, const char* to) const override { return real.rename(from, to); }
    int unlink(const char* path) const override { return real.unlink(path); }
    int fsyncDirectory(const char* path) const override { return real.fsyncDirectory(path); }
    const PrivateFileSystem& real = posixPrivateFileSystem();
};

TEST_F(HostInstallerTest, RegistersFirefoxForTheInstalledHostOrSaysWhyNot) {
    const fs::path folder = layout.home / ".mozilla/native-messaging-hosts";
    const fs::path manifest = folder / "com.tavro.host.json";

    // Without the host nothing is created.
    EXPECT_EQ(HostInstaller::registerFirefoxNativeHost(layout),
              "The browser host program TavroHost is missing from the Tavro installation. Reinstall Tavro from its "
              "package to get the complete installation.");
    EXPECT_FALSE(fs::exists(layout.home / ".mozilla"));

    const std::string host = (layout.executable.parent_path() / "TavroHost").string();
    writeProgram(host);
    // A full disk: the failure is said and nothing is left behind.
    EXPECT_NE(HostInstaller::registerFirefoxNativeHost(layout, FailingWrites{}).find("space"), std::string::npos);
    EXPECT_FALSE(fs::exists(manifest));
    EXPECT_TRUE(fs::is_empty(folder));

    // Twice: the same manifest, the same sentence.
    for (int round = 0; round < 2; ++round) {
        // The second round finds the manifest of the first and must replace it without complaint.
        EXPECT_EQ(HostInstaller::registerFirefoxNativeHost(layout), FirefoxTexts::registered);
        const auto written = nlohmann::json::parse(readText(manifest));
        EXPECT_EQ(written["path"], host);
        EXPECT_EQ(written["name"], "com.tavro.host");
        EXPECT_EQ(written["type"], "stdio");
        EXPECT_EQ(written["allowed_extensions"], nlohmann::json::array({NativeHostLocations::firefoxExtensionId}));
        EXPECT_TRUE(HostInstaller::isFirefoxNativeHostInstalled(layout));
    }
    // A single entry after both rounds: neither left a temporary file beside the manifest.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A file where the folder belongs: the system's description.
    fs::remove_all(layout.home / ".mozilla");
    // The parent is made again so that a plain file can take the place of the
    // native-messaging-hosts folder itself.
    fs::create_directories(layout.home / ".mozilla");
    std::ofstream(folder) << "not a folder";
    const std::string failure = HostInstaller::registerFirefoxNativeHost(layout);
    EXPECT_NE(failure, FirefoxTexts::registered);
    EXPECT_NE(failure.find("Not a directory"), std::string::npos) << failure;
    EXPECT_FALSE(HostInstaller::isFirefoxNativeHostInstalled(layout));
}

TEST_F(HostInstallerTest, FirefoxIsDetectedByItsProgramOrItsProfileFolder) {
    // The lookup names /usr/bin, where firefox-esr is written below; that program counts as
    // Firefox too.
    const BrowserLookup lookup{folder_ / "root", {"/usr/bin"}};
    EXPECT_FALSE(HostInstaller::isFirefoxDetected(layout, lookup));
    writeProgram(folder_ / "root/usr/bin/firefox-esr");
    EXPECT_TRUE(HostInstaller::isFirefoxDetected(layout, lookup));
    // The program goes before the profile folder is made, so the last detection rests on the
    // folder alone.
    fs::remove(folder_ / "root/usr/bin/firefox-esr");
    fs::create_directories(layout.home / ".mozilla/firefox");
    EXPECT_TRUE(HostInstaller::isFirefoxDetected(layout, lookup));
    EXPECT_FALSE(HostInstaller::safariExtensionAvailable());
}

}  // namespace
}  // namespace tavro
