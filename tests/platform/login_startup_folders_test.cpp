/*
 * Checks the list of startup folders built from four environment values: home, configuration home,
 * configuration search path and data home. The expected lists are compared in order, with the
 * system folders last.
 */
#include "core/platform/login_startup_folders.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Paths = std::vector<std::filesystem::path>;

const Paths systemFolders{"/etc", "/usr/lib/systemd", "/lib/systemd", "/usr/local/lib/systemd", "/var/spool/cron"};

// Takes its list by value, so the fixed folders are appended to a copy of its own.
Paths with(Paths head) {
    head.insert(head.end(), systemFolders.begin(), systemFolders.end());
    return head;
}

TEST(LoginStartupFoldersTest, FollowTheXDGVariablesAndTheirDefaults) {
    struct Case {
        const char* name;
        StartupFolderEnvironment environment;
        Paths expected;
    };
    // A null, empty or relative value gives way to its default, while a relative entry in a colon
    // list is just left out. Without a home, the folders below it disappear.
    const Case cases[] = {
        {"defaults", {"/home/ana", nullptr, nullptr, nullptr},
         with({"/home/ana/.config", "/home/ana/.local/share/systemd", "/etc/xdg"})},
        {"visible configuration folders",
         {"/home/ana", "/home/ana/Settings/", "/opt/xdg:/srv/xdg", "/home/ana/Data"},
         with({"/home/ana/Settings", "/home/ana/Data/systemd", "/opt/xdg", "/srv/xdg"})},
        {"relative values are ignored", {"/home/ana", "Settings", "relative:/opt/xdg", "data"},
         with({"/home/ana/.config", "/home/ana/.local/share/systemd", "/opt/xdg"})},
        {"no home", {nullptr, nullptr, "", nullptr}, with({"/etc/xdg"})},
    };
    for (const auto& c : cases) EXPECT_EQ(loginStartupFolders(c.environment), c.expected) << c.name;
}

}  // namespace
}  // namespace tavro
