/*
 * Loads and saves the record of accepted update sequences as one small JSON file. load tells a
 * file that does not exist, which means a fresh start, from one that cannot be read or makes no
 * sense, which throws. save writes the whole state each time, so a caller changing one field must
 * start from a loaded state or lose the others.
 */
#include "core/update/signed_update_state.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/platform/private_snapshot_writer.h"
#include "core/update/signed_update_envelope.h"
#include "core/update/update_files.h"
#include "core/util/json_fields.h"

namespace tavro {

void from_json(const nlohmann::json& json, SignedUpdateState& state) {
    requireObject(json, "update state");
    state.lastAppSequence = jsonfields::required<std::int64_t>(json, "lastAppSequence");
    state.installedAppSequence = jsonfields::optional<std::int64_t>(json, "installedAppSequence").value_or(0);
    state.lastAppVersion = jsonfields::optional<std::string>(json, "lastAppVersion");
    state.lastHelperSequence = jsonfields::required<std::int64_t>(json, "lastHelperSequence");
    state.lastHelperManifestSHA256 = jsonfields::optional<std::string>(json, "lastHelperManifestSHA256");
}

void to_json(nlohmann::json& json, const SignedUpdateState& state) {
    json = Json::object();
    jsonfields::put(json, "lastAppSequence", state.lastAppSequence);
    jsonfields::put(json, "installedAppSequence", state.installedAppSequence);
    jsonfields::putOptional(json, "lastAppVersion", state.lastAppVersion);
    jsonfields::put(json, "lastHelperSequence", state.lastHelperSequence);
    jsonfields::putOptional(json, "lastHelperManifestSHA256", state.lastHelperManifestSHA256);
}

SignedUpdateState SignedUpdateStateStore::load() const {
    struct stat info {};
    if (::stat(url_.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either. Other errors, such as a denied permission, must throw: taking them for a fresh
        // start would forget the sequences already accepted.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        throwErrno(errno, url_, "cannot inspect");
    }
    const std::string bytes = readSmallFile(url_, SignedUpdateStateLimits::maximumFileBytes);
    SignedUpdateState state = parseJson(bytes).get<SignedUpdateState>();
    // from_json takes any 64-bit number, so the range is checked here. Zero is valid, being the
    // value of a fresh state.
    if (state.lastAppSequence < 0 || state.installedAppSequence < 0 || state.lastHelperSequence < 0) {
        throw SignedUpdateVerificationError(SignedUpdateVerificationError::Case::invalidEnvelope);
    }
    return state;
}

void SignedUpdateStateStore::save(const SignedUpdateState& state) const {
    // A bare file name has no parent path, so there is no folder to make.
    if (url_.has_parent_path()) createFolders(url_.parent_path(), 0700);
    const Json json = state;
    writePrivateSnapshot(json.dump(), url_);
}

}  // namespace tavro
