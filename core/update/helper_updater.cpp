/*
 * Fetches the signed helper manifest and installs the tools it names into the override folder.
 * check verifies the envelope, validates its payload and compares it with the stored sequence,
 * writing nothing. install expects a manifest obtained that way, since it sees no signature
 * itself: it downloads to temporary files, compares digests, repeats the time and sequence checks,
 * renames the tools into place and records the sequence last. The optional state file is what
 * links one run to the next.
 */
#include "core/update/helper_updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/update/app_update_client.h"
#include "core/update/public_urls.h"
#include "core/update/signed_update_envelope.h"
#include "core/update/signed_update_state.h"
#include "core/update/update_body_download.h"
#include "core/update/update_fetch.h"
#include "core/update/update_files.h"
#include "core/util/cancellation.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

using Error = HelperUpdaterError;

constexpr const char* kLockName = ".helper-update.lock";

// Passed to the fetch calls so that their failures surface as HelperUpdaterError; a failure
// without an engine error keeps its description.
[[noreturn]] void failFetch(const UpdateFetchFailure& failure) {
    if (failure.engineError) throw Error(Error::Case::badManifest);
    throw Error::http(failure.description);
}

void validateURL(const std::string& url, const std::string& sha256) {
    if (!UpdateChecks::isHTTPSURLText(url) || !UpdateChecks::isSHA256Text(sha256)) {
        throw Error(Error::Case::badManifest);
    }
}

// A manifest may spell its digest in upper case, and the comparison in install is byte for byte.
std::string lowercasedASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The manifest's sequence against the state: never below what was accepted,
// and an equal sequence only for the very same manifest.
void requireNoRollback(const HelperManifest& manifest, const SignedUpdateState& state) {
    if (manifest.sequence < state.lastHelperSequence) throw Error(Error::Case::rollbackDetected);
    // With 7 stored, 6 is refused and 8 passes; 7 passes if its digest matches or none is stored,
    // so the same manifest can be installed again.
    if (manifest.sequence == state.lastHelperSequence && state.lastHelperManifestSHA256 &&
        HelperUpdater::canonicalDigest(manifest) != *state.lastHelperManifestSHA256) {
        throw Error(Error::Case::rollbackDetected);
    }
}

// Holds an exclusive lock on a file in the override folder, so two installs
// never interleave their checks and replacements.
class InstallLock {
public:
    InstallLock(const std::filesystem::path& path, const std::stop_token& token)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (fd_.get() < 0) throwErrno(errno, path, "cannot open the lock");
        // Polls instead of blocking, so that a stop request can end the wait. The lock belongs to
        // the open descriptor, and the file itself stays in the folder.
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) throwErrno(errno, path, "cannot lock");
            sleepOrThrow(token, HelperUpdateLimits::lockRetryInterval);
        }
    }

private:
    FileDescriptor fd_;
};

// One downloaded, digest-checked tool waiting in "<name>.download".
struct StagedTool {
    std::string name;
    std::filesystem::path temporary;
    std::filesystem::path final;
};

// Removes staged tools that were never put in place.
class StagedTools {
public:
    // Entries already renamed have an empty path, for which remove does nothing. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    ~StagedTools() {
        for (const auto& tool : tools_) {
            std::error_code ignored;
            std::filesystem::remove(tool.temporary, ignored);
        }
    }
    void add(StagedTool tool) { tools_.push_back(std::move(tool)); }
    std::vector<StagedTool>& all() { return tools_; }

private:
    std::vector<StagedTool> tools_;
};

}  // namespace

HelperUpdater::HelperUpdater(HTTPClient& client, std::filesystem::path overrideRoot, UpdateKeyTable trustedKeys,
                             std::optional<std::filesystem::path> stateURL, const WallClock& clock)
    : client_(client),
      overrideRoot_(std::move(overrideRoot)),
      trustedKeys_(std::move(trustedKeys)),
      stateURL_(std::move(stateURL)),
      clock_(clock) {}

HelperUpdater::HelperUpdater(HTTPClient& client, std::filesystem::path overrideRoot, UpdateKeyTable trustedKeys,
                             std::optional<std::filesystem::path> stateURL)
    : HelperUpdater(client, std::move(overrideRoot), std::move(trustedKeys), std::move(stateURL),
                    UpdateChecks::systemClock()) {}

const Url& HelperUpdater::manifestURL() {
    static const Url url = PublicURLs::helperManifest();
    return url;
}

void HelperUpdater::validate(const HelperManifest& manifest, std::int64_t nowEpoch) {
    const Error bad(Error::Case::badManifest);
    if (manifest.ytDlpVersion.empty()) throw bad;
    validateURL(manifest.ytDlpURL, manifest.ytDlpSHA256);
    // The deno URL and digest come as a pair or not at all; denoVersion is not tied to them.
    if (manifest.denoURL.has_value() != manifest.denoSHA256.has_value()) throw bad;
    if (manifest.denoURL) validateURL(*manifest.denoURL, *manifest.denoSHA256);
    // Both times being at least 1 also keeps the subtraction in the next check from overflowing.
    if (manifest.sequence < 1 || manifest.issuedAt < 1 || manifest.expiresAt <= manifest.issuedAt) throw bad;
    if (manifest.expiresAt - manifest.issuedAt > HelperUpdateLimits::maximumValidity.count()) throw bad;
    // Accepts a manifest issued slightly ahead of the local clock, up to the tolerance.
    if (manifest.issuedAt - HelperUpdateLimits::issueClockTolerance.count() > nowEpoch) throw bad;
    // The expiry second itself counts as expired. Tested last, so a malformed manifest reports
    // badManifest even when it is also out of date.
    if (nowEpoch >= manifest.expiresAt) throw Error(Error::Case::expiredManifest);
}

// Hashes the parsed fields, not the received bytes, so white space, key order and ignored keys in
// the payload make no difference.
std::string HelperUpdater::canonicalDigest(const HelperManifest& manifest) {
    const Json json = manifest;
    return sha256Hex(canonicalJson(json));
}

HelperManifest HelperUpdater::check(const Url& manifestURL, std::stop_token token) const {
    if (trustedKeys_.empty()) throw Error(Error::Case::unconfiguredKeys);
    const HTTPResponse response =
        sendUpdateRequest(client_, updateGetRequest(manifestURL), HelperUpdateLimits::manifestMaximumBytes,
                          HelperUpdateLimits::manifestTimeout, token, failFetch);
    if (!isSuccessStatus(response.status)) throw Error::http(httpStatusText(response.status));

    HelperManifest manifest;
    try {
        // The signature is verified before the payload is parsed; a failure of either step is
        // reported as badManifest.
        const std::string payload =
            SignedUpdateEnvelope::verify(response.data, UpdateDomains::helperManifest, trustedKeys_);
        manifest = parseJson(payload).get<HelperManifest>();
    } catch (const std::exception&) {
        throw Error(Error::Case::badManifest);
    }
    validate(manifest, UpdateChecks::epochSeconds(clock_.now()));
    if (!stateURL_) return manifest;

    SignedUpdateState state;
    try {
        // A state that fails to load stops the check, because treating it as empty would forget
        // the accepted sequence.
        state = SignedUpdateStateStore(*stateURL_).load();
    } catch (const std::exception&) {
        throw Error(Error::Case::badManifest);
    }
    requireNoRollback(manifest, state);
    return manifest;
}

void HelperUpdater::install(const HelperManifest& manifest, std::stop_token token) const {
    struct ToolSource {
        std::string name;
        std::string url;
        std::string sha256;
    };
    std::vector<ToolSource> sources{{"yt-dlp", manifest.ytDlpURL, manifest.ytDlpSHA256}};
    if (manifest.denoURL && manifest.denoSHA256) sources.push_back({"deno", *manifest.denoURL, *manifest.denoSHA256});
    // Runs for both tools before the folder is created, so a bad deno entry leaves the disk
    // untouched.
    for (const auto& source : sources) validateURL(source.url, source.sha256);

    createFolders(overrideRoot_, 0700);
    // Taken before the fixed ".download" names are used, and declared before the staged tools so
    // that their clean-up runs while the lock is still held.
    const InstallLock lock(overrideRoot_ / kLockName, token);

    StagedTools staged;
    for (const auto& source : sources) {
        const auto url = Url::parse(source.url);
        if (!url) throw Error(Error::Case::badManifest);
        StagedTool tool{source.name, overrideRoot_ / (source.name + ".download"), overrideRoot_ / source.name};
        // A leftover of an earlier failure goes first.
        if (std::filesystem::exists(std::filesystem::symlink_status(tool.temporary))) {
            // symlink_status looks at the entry itself, so a dangling link is found too, and
            // remove deletes the link, not its target.
            std::filesystem::remove(tool.temporary);
        }
        PrivateBodyFile file = PrivateBodyFile::create(tool.temporary);
        // Registered before the download, so a throw from here on removes the partial file.
        staged.add(tool);
        DownloadedBody body;
        try {
            body = downloadUpdateBody(client_, updateGetRequest(*url), file, HelperUpdateLimits::toolMaximumBytes,
                                      std::nullopt, token, failFetch);
        } catch (const UpdateBodyTooLarge&) {
            throw Error(Error::Case::badManifest);
        }
        if (!isSuccessStatus(body.status)) throw Error::http(httpStatusText(body.status));
        if (body.bytes == 0) throw Error(Error::Case::badManifest);
        if (body.sha256 != lowercasedASCII(source.sha256)) throw Error(Error::Case::checksumMismatch);
        // Executable only now that its digest matched.
        if (::fchmod(file.writer.get(), 0755) != 0) throwErrno(errno, tool.temporary, "cannot set the mode of");
        // Contents and mode must reach the disk before the rename, or a crash could leave the
        // final name on an incomplete file.
        if (::fsync(file.writer.get()) != 0) throwErrno(errno, tool.temporary, "cannot synchronise");
    }

    // The manifest may have expired, or another install moved the state on,
    // while the tools downloaded.
    validate(manifest, UpdateChecks::epochSeconds(clock_.now()));
    std::optional<SignedUpdateState> state;
    if (stateURL_) {
        // Loaded under the lock and kept for the save below, which changes just the two helper
        // fields.
        state = SignedUpdateStateStore(*stateURL_).load();
        requireNoRollback(manifest, *state);
    }
    // The last point where a stop request takes effect; the replacements then run through without
    // checking it.
    throwIfCancelled(token);

    for (auto& tool : staged.all()) {
        // Replaces an old copy in one step. If the second rename fails, the first tool stays
        // replaced and the state is not updated.
        if (::rename(tool.temporary.c_str(), tool.final.c_str()) != 0) throwErrno(errno, tool.final, "cannot replace");
        tool.temporary.clear();
    }
    syncFolder(overrideRoot_);

    // Saved after the renames are synchronised: a crash in between leaves the old sequence, and
    // the same manifest can be installed again. The reverse order could record tools that were not
    // put in place.
    if (state) {
        state->lastHelperSequence = manifest.sequence;
        state->lastHelperManifestSHA256 = canonicalDigest(manifest);
        SignedUpdateStateStore(*stateURL_).save(*state);
    }
}

}  // namespace tavro
