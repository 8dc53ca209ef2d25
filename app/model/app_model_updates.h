#pragma once
// What the central model's update commands use of the signed update
// machinery, and where each piece comes from when nobody says otherwise:
// the build's trusted keys and release team, the maker's release feed and
// tool manifest, the running install folder and its swap helper, this
// process to wait for, and the application's quit. Tests replace them.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/install_folder_swapper.h"
#include "core/update/update_signing_keys.h"
#include "core/util/clock.h"
#include "core/util/url.h"

namespace tavro {

namespace AppUpdateFiles {
inline constexpr std::string_view appState = "app-update-state.json";
inline constexpr std::string_view helperState = "helper-update-state.json";
inline constexpr std::string_view helpersFolder = "helpers";
}  // namespace AppUpdateFiles

namespace AppUpdateMessages {
inline constexpr std::string_view checking = "Checking\u2026";
inline constexpr std::string_view updating = "Updating\u2026";
inline constexpr std::string_view restarting = "Restarting Tavro\u2026";
// What the extractor control says instead of a button in a release build.
inline constexpr std::string_view extractorsComeWithReleases = "Extractor updates come with signed Tavro releases.";
}  // namespace AppUpdateMessages

struct AppUpdateSetup {
    // The keys the feed and the tool manifest must be signed with; absent:
    // the build's (UpdateSigningKeys). Without one key nothing is fetched.
    std::optional<UpdateKeyTable> trustedKeys;
    // The release team; absent: the build's (TavroReleaseIdentity).
    std::optional<std::optional<std::string>> teamIdentifier;
    // Absent: AppUpdate::activeFeedURL() and HelperUpdater::manifestURL().
    std::optional<Url> feedURL;
    std::optional<Url> manifestURL;
    // Trust anchors for the update requests instead of the system's.
    std::optional<std::filesystem::path> caBundle;
    // Absent: the system clock. Must outlive the model.
    const WallClock* clock = nullptr;
    // Absent: AppBundleSwapEnvironment::forRunningInstall of the install
    // folder the program runs from.
    std::optional<AppBundleSwapEnvironment> swapEnvironment;
    // The process the swap helper waits for; absent: this one. 0 makes the
    // install wait for the helper itself.
    std::optional<pid_t> processIdentifier;
    // Whether the helper starts the new program after the swap.
    bool relaunch = true;
    // How the application quits after an install; absent: the event loop's
    // quit.
    std::function<void()> quit;
};

}  // namespace tavro
