/*
 * Carries one fact across a restart: which release was handed over for installation. markPending
 * writes a small JSON note; confirmStarted reads it through pending(), compares its version with
 * the running one and, on a match, merges it into the update state kept in the other file. The
 * state is saved before the note is removed, so an interrupted confirmation is repeated at the
 * next start.
 */
#include "core/update/app_update_install_record.h"

#include <algorithm>
#include <system_error>

#include "core/platform/private_snapshot_writer.h"
#include "core/update/app_update.h"
#include "core/update/signed_update_state.h"
#include "core/update/update_files.h"
#include "core/util/json_fields.h"

namespace tavro {

AppUpdateInstallRecord::AppUpdateInstallRecord(std::filesystem::path stateURL, std::filesystem::path pendingURL)
    : stateURL_(std::move(stateURL)), pendingURL_(std::move(pendingURL)) {}

void AppUpdateInstallRecord::markPending(const AppRelease& release) const {
    if (pendingURL_.has_parent_path()) createFolders(pendingURL_.parent_path(), 0700);
    Json json = Json::object();
    jsonfields::put(json, "version", release.version);
    jsonfields::put(json, "sequence", release.sequence);
    writePrivateSnapshot(json.dump(), pendingURL_);
}

std::optional<PendingAppInstall> AppUpdateInstallRecord::pending() const {
    try {
        const Json json = parseJson(readSmallFile(pendingURL_, SignedUpdateStateLimits::maximumFileBytes));
        requireObject(json, "pending install");
        PendingAppInstall note{jsonfields::required<std::string>(json, "version"),
                               jsonfields::required<std::int64_t>(json, "sequence")};
        // An unusable note reads the same as no note, and confirmStarted then deletes it.
        if (note.version.empty() || note.sequence < 0) return std::nullopt;
        return note;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool AppUpdateInstallRecord::confirmStarted(std::string_view runningVersion) const {
    const auto note = pending();
    if (!note) {
        std::error_code ignored;
        std::filesystem::remove(pendingURL_, ignored);
        return false;
    }
    const auto order = AppUpdate::compare(runningVersion, note->version);
    // Running 1.4 with a note for 1.5 ends here and leaves the note in place.
    if (order == std::strong_ordering::less) return false;
    if (order == std::strong_ordering::greater) {
        std::error_code ignored;
        std::filesystem::remove(pendingURL_, ignored);
        return false;
    }
    const SignedUpdateStateStore store(stateURL_);
    SignedUpdateState state;
    try {
        state = store.load();
    } catch (const std::exception&) {
        state = {};
    }
    // Sequences are only raised: a stored 12 stays 12 when the note says 9, while a stored 7
    // becomes 9.
    state.lastAppSequence = std::max(state.lastAppSequence, note->sequence);
    state.installedAppSequence = std::max(state.installedAppSequence, note->sequence);
    state.lastAppVersion = note->version;
    try {
        store.save(state);
    } catch (const std::exception&) {
        return false;
    }
    // A note that could not be removed leads to the same merge at the next start, which raises
    // nothing further.
    std::error_code ignored;
    std::filesystem::remove(pendingURL_, ignored);
    return true;
}

}  // namespace tavro
