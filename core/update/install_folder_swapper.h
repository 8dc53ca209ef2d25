#pragma once
// Installs a downloaded, digest-checked release archive over the installed
// application. An install folder ("bundle") holds bin/ (the programs),
// share/tavro/ (resources and the install manifest) and libexec/tavro/ (the
// bundled tools and the swap helper). The archive is unpacked into a
// private temporary folder; the one install folder in it is checked (its
// structure, identifier, version, and every file against its install
// manifest, which stands where a code signature would, with the release
// team when one is expected); it is then copied beside the installed folder
// and checked again; finally the swap helper, started directly with an
// argument list, waits for the application to quit and exchanges the two
// folders atomically (see update_swap.h).
//
// Until the helper's exchange the installed folder is untouched; any
// failure before it removes everything this install made.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/update/app_update_downloader.h"
#include "core/update/app_update_install_error.h"
#include "core/update/install_manifest.h"
#include "core/update/update_files.h"

namespace tavro {

// Where the platform pieces of an install are.
struct AppBundleSwapEnvironment {
    // Stage folders ("tavro-app-update-<UUID>") go here.
    std::filesystem::path temporaryRoot;
    // Where the application is installed when the running copy cannot be
    // replaced (run from removable media, or not an install folder of ours).
    std::filesystem::path defaultInstallPath;
    // The swap helper program.
    std::filesystem::path swapHelper;
    // How long an install without an application to wait for lets the
    // helper run before ending it.
    std::chrono::milliseconds helperRunLimit{std::chrono::minutes(10)};

    // The standard places for the application running from `installFolder`:
    // the system's temporary folder, InstallFolderSwapper::defaultInstallURL()
    // and the helper in the running install's libexec/tavro/.
    static AppBundleSwapEnvironment forRunningInstall(const std::filesystem::path& installFolder);
};

// An install folder unpacked and verified in a private stage folder, which
// goes with this object.
struct StagedAppBundle {
    PrivateWorkFolder stageDirectory;
    std::filesystem::path appBundleURL;
    InstallManifest manifest;
};

class InstallFolderSwapper {
public:
    // The name of the install folder inside a release archive.
    static constexpr std::string_view expectedAppBundleName = "Tavro";
    static constexpr std::string_view defaultBundleIdentifier = "com.tavro.app";

    // The build's release team (TavroReleaseIdentity), which an update
    // must carry too; absent in a development build.
    static std::optional<std::string> productionTeamIdentifier();
    static std::optional<std::string> defaultExpectedTeamIdentifier();
    // "$HOME/.local/opt/Tavro".
    static std::filesystem::path defaultInstallURL();

    explicit InstallFolderSwapper(AppBundleSwapEnvironment environment);

    // The running install folder when it can be replaced in place: it holds
    // an install manifest with `expectedBundleIdentifier` and does not lie on
    // removable media (under /media/ or /run/media/). Otherwise
    // `defaultInstall`. Never fails.
    static std::filesystem::path resolveTargetAppURL(const std::filesystem::path& currentBundleURL,
                                                     std::string_view expectedBundleIdentifier,
                                                     const std::filesystem::path& defaultInstall);

    // Throws AppUpdateInstallError codeSignatureInvalid unless the team (when
    // given) is ten of A-Z 0-9 and the bundle identifier is made of letters,
    // digits, "." and "-".
    static void checkVerificationRequirement(std::string_view bundleIdentifier,
                                             const std::optional<std::string>& teamIdentifier);

    // Checks an install folder against its own manifest and, when given, the
    // expected team. Throws AppUpdateInstallError codeSignatureInvalid.
    static void verifyInstallSignature(const std::filesystem::path& bundle, const InstallManifest& manifest,
                                       const std::optional<std::string>& teamIdentifier, std::stop_token token = {});

    // Unpacks and verifies. Throws AppUpdateInstallError; file-system errors
    // while the stage folder is made pass through (std::system_error); and
    // CancellationError.
    StagedAppBundle stageAndVerify(const VerifiedUpdateArchive& archive, std::string_view expectedAppBundleName,
                                   std::string_view expectedBundleIdentifier,
                                   const std::optional<std::string>& expectedVersion,
                                   const std::optional<std::string>& expectedTeamIdentifier,
                                   std::stop_token token = {}) const;

    // Stages, verifies, copies beside the destination, verifies the copy and
    // starts the swap helper. With `processIdentifier` of 1 or more the
    // helper waits for that process to end and this returns at once; below
    // 1 this waits for the helper and reports its failure. Throws
    // AppUpdateInstallError (and the stage folder's file-system errors,
    // CancellationError).
    void install(const VerifiedUpdateArchive& archive, const std::filesystem::path& targetAppURL,
                 std::string_view expectedAppBundleName, std::string_view expectedBundleIdentifier,
                 const std::optional<std::string>& expectedVersion,
                 const std::optional<std::string>& expectedTeamIdentifier, pid_t processIdentifier, bool relaunch,
                 std::stop_token token = {}) const;

private:
    AppBundleSwapEnvironment environment_;
};

}  // namespace tavro
