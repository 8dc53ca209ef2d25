#pragma once
// Downloads the archive of a release the feed check accepted, and hands it
// over only when it is within the size limit and has the SHA-256 digest the
// signed release names. The archive streams into a private file (never into
// memory) and is hashed while it arrives. A location of the administrative
// release API ("/admin/api/releases/<id>/download") is a gated download: a
// metadata request, which alone may carry a bearer token and only to the
// expected host, answers with the real download URL.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/runtime/scheduler.h"
#include "core/update/app_release.h"
#include "core/update/app_update_install_error.h"
#include "core/update/update_body_download.h"
#include "core/update/update_files.h"

namespace tavro {

namespace AppUpdateDownloadLimits {
// What the application passes as the archive limit.
inline constexpr std::int64_t applicationMaximumBytes = 536'870'912;
inline constexpr std::int64_t metadataMaximumBytes = 65'536;
inline constexpr std::chrono::seconds metadataTimeout{30};
// The whole archive request, from its start to its last byte; the
// client's idle limit still ends a stalled transfer sooner.
inline constexpr std::chrono::seconds archiveTimeout{300};
inline constexpr std::string_view archiveTimedOut =
    "The update download did not finish within 5 minutes. Check your connection and try again.";
}  // namespace AppUpdateDownloadLimits

// A release archive whose bytes had the signed digest: a private file in a
// private folder, held open for reading. Only the downloader makes one, so
// whatever takes one may rely on the digest check. The folder goes with it.
class VerifiedUpdateArchive {
public:
    VerifiedUpdateArchive(VerifiedUpdateArchive&&) noexcept = default;
    VerifiedUpdateArchive& operator=(VerifiedUpdateArchive&&) = delete;

    // The archive's bytes are read through this descriptor, which stays on
    // the file that was hashed.
    int fd() const { return file_.reader.get(); }
    const std::filesystem::path& path() const { return file_.path; }
    std::int64_t size() const { return size_; }
    const std::string& sha256() const { return sha256_; }

private:
    friend class AppUpdateDownloader;
    VerifiedUpdateArchive(PrivateWorkFolder folder, PrivateBodyFile file, std::int64_t size, std::string sha256)
        : folder_(std::move(folder)), file_(std::move(file)), size_(size), sha256_(std::move(sha256)) {}

    PrivateWorkFolder folder_;
    PrivateBodyFile file_;
    std::int64_t size_;
    std::string sha256_;
};

class AppUpdateDownloader {
public:
    // Archives are kept in a private folder under `temporaryRoot` (default:
    // the system's temporary folder) until the result goes. `scheduler`
    // times the archive request's whole-request limit.
    AppUpdateDownloader(HTTPClient& client, Scheduler& scheduler,
                        std::optional<std::filesystem::path> temporaryRoot = std::nullopt);

    // Throws AppUpdateInstallError (and CancellationError). On failure
    // nothing of the download is left behind. The archive request fails
    // when its transfer stalls past the client's idle limit, and when it
    // has not ended AppUpdateDownloadLimits::archiveTimeout after it began
    // (downloadFailed with archiveTimedOut).
    VerifiedUpdateArchive downloadVerifiedArchive(const AppRelease& release,
                                                  const std::optional<std::string>& bearerToken,
                                                  const std::optional<std::string>& expectedAuthHost,
                                                  std::int64_t maxBytes, std::stop_token token = {}) const;

private:
    HTTPClient& client_;
    Scheduler& scheduler_;
    std::filesystem::path temporaryRoot_;
};

namespace UpdateChecks {
// An https URL (any letter case) with a non-empty host, else absent.
std::optional<Url> validatedHTTPSURL(std::string_view text);
// True for a path "/admin/api/releases/.../download".
bool isGatedReleaseDownload(const Url& url);
}  // namespace UpdateChecks

}  // namespace tavro
