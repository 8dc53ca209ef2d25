#pragma once
// Records an application update as installed only once the new version has
// started. Right after the swap helper was handed the update, the
// application remembers the release as pending; at every start it confirms:
// when the running version is the pending one, the release is written into
// the update state (installedAppSequence and lastAppSequence raised to its
// sequence, lastAppVersion set, the tool fields kept) and the pending note
// goes. A swap that failed leaves the old version running, and nothing is
// recorded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/app_release.h"

namespace tavro {

struct PendingAppInstall {
    std::string version;
    std::int64_t sequence = 0;
    bool operator==(const PendingAppInstall&) const = default;
};

class AppUpdateInstallRecord {
public:
    // The name the application gives the pending note, beside its state file.
    static constexpr std::string_view pendingFileName = "app-update-pending.json";

    AppUpdateInstallRecord(std::filesystem::path stateURL, std::filesystem::path pendingURL);

    // Writes the pending note (owner-only, replaced whole). Throws
    // std::system_error or PrivateSnapshotError.
    void markPending(const AppRelease& release) const;

    // The note, when there is a readable one.
    std::optional<PendingAppInstall> pending() const;

    // Run at start with the running build's version. Returns true when it
    // recorded the pending release as installed. A note for an older version
    // than the running one is dropped; one for a newer version stays (its
    // swap may still come). Never throws: a state that cannot be read counts
    // as empty, and one that cannot be saved is tried again at the next start.
    bool confirmStarted(std::string_view runningVersion) const;

private:
    std::filesystem::path stateURL_;
    std::filesystem::path pendingURL_;
};

}  // namespace tavro
