/*
 * Turns a release's URL into a checked archive on disk, in one or two requests. A gated URL is
 * first exchanged for the real one by a small metadata request; another URL goes straight to the
 * archive request. The archive is streamed into a fresh private folder under a combined stop
 * source, which the caller's token or a deadline can trigger. Status, size and digest are checked
 * in that order before folder, file and digest move into the result.
 */
#include "core/update/app_update_downloader.h"

#include <atomic>
#include <memory>

#include "core/update/app_update_client.h"
#include "core/update/update_fetch.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"

namespace tavro {
namespace {

using Error = AppUpdateInstallError;

constexpr const char* kSizeMessage = "Downloaded archive is empty or exceeds size limit.";
constexpr const char* kMetadataMessage = "Invalid download metadata response.";

// Handed to both request helpers, so that a failure they report through it becomes downloadFailed
// with its own description.
[[noreturn]] void failDownload(const UpdateFetchFailure& failure) { throw Error::downloadFailed(failure.description); }

// {"item": {"url": "..."}}; other keys are ignored.
std::string gatedDownloadURL(const std::string& body) {
    // A parse error, a missing or null item and whatever the field helpers throw all end in the
    // catch below, so the caller sees one message whatever was wrong with the body.
    try {
        const Json json = parseJson(body);
        requireObject(json, "download metadata");
        const auto item = json.find("item");
        if (item == json.end()) throw JsonDecodeError(JsonDecodeError::Case::keyNotFound, "item", "missing");
        if (item->is_null()) throw JsonDecodeError(JsonDecodeError::Case::valueNotFound, "item", "missing");
        requireObject(*item, "download item");
        return jsonfields::required<std::string>(*item, "url");
    } catch (const std::exception&) {
        throw Error::downloadFailed(kMetadataMessage);
    }
}

std::string lowercasedASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::optional<Url> UpdateChecks::validatedHTTPSURL(std::string_view text) {
    auto url = Url::parse(text);
    if (!url || url->lowercasedScheme() != "https" || url->lowercasedHost().empty()) return std::nullopt;
    return url;
}

bool UpdateChecks::isGatedReleaseDownload(const Url& url) {
    const std::string path = url.decodedPath();
    return path.starts_with("/admin/api/releases/") && path.ends_with("/download");
}

AppUpdateDownloader::AppUpdateDownloader(HTTPClient& client, Scheduler& scheduler,
                                         std::optional<std::filesystem::path> temporaryRoot)
    : client_(client),
      scheduler_(scheduler),
      temporaryRoot_(temporaryRoot ? *temporaryRoot : std::filesystem::temp_directory_path()) {}

VerifiedUpdateArchive AppUpdateDownloader::downloadVerifiedArchive(const AppRelease& release,
                                                                   const std::optional<std::string>& bearerToken,
                                                                   const std::optional<std::string>& expectedAuthHost,
                                                                   std::int64_t maxBytes, std::stop_token token) const {
    if (maxBytes < 1) throw Error::downloadFailed("Invalid maximum download size.");
    auto url = UpdateChecks::validatedHTTPSURL(release.url);
    if (!url) throw Error(Error::Case::invalidDownloadURL);

    if (UpdateChecks::isGatedReleaseDownload(*url)) {
        HTTPHeaders headers;
        if (const auto sanitized = UpdateChecks::sanitizedBearerToken(bearerToken)) {
            // The token goes to the one host the caller expects, or nowhere.
            const std::string expected = expectedAuthHost ? text::trimmed(*expectedAuthHost) : std::string();
            // Whole host names are compared in lower case, so a subdomain of the expected host
            // does not match. Without a usable token this block is skipped, and the metadata
            // request goes out without the header.
            if (expected.empty() || lowercasedASCII(expected) != url->lowercasedHost()) {
                throw Error(Error::Case::invalidDownloadURL);
            }
            headers.emplace("Authorization", "Bearer " + *sanitized);
        }
        const HTTPResponse metadata =
            sendUpdateRequest(client_, updateGetRequest(*url, std::move(headers)),
                              AppUpdateDownloadLimits::metadataMaximumBytes, AppUpdateDownloadLimits::metadataTimeout,
                              token, failDownload);
        if (!isSuccessStatus(metadata.status)) throw Error::downloadFailed(httpStatusText(metadata.status));
        // The answered URL must be https as well. It replaces the gated one, and the archive
        // request below is built from it without headers, so the bearer token stays with the
        // metadata request.
        url = UpdateChecks::validatedHTTPSURL(gatedDownloadURL(metadata.data));
        if (!url) throw Error(Error::Case::invalidDownloadURL);
    }

    PrivateWorkFolder folder = [&] {
        try {
            return PrivateWorkFolder(temporaryRoot_, "tavro-app-download-");
        } catch (const std::exception& error) {
            throw Error::downloadFailed(error.what());
        }
    }();
    // The whole-request limit stops the transfer as the caller's token
    // would, and tells the two apart by what it recorded.
    struct Limit {
        std::stop_source stop;
        std::atomic<bool> expired{false};
    };
    // Shared ownership keeps the flag and the stop source alive for a deadline task that is still
    // running while this function returns.
    const auto limit = std::make_shared<Limit>();
    // If the caller's token has already been stopped, the callback runs right here and the
    // transfer begins with a stopped token.
    const std::stop_callback forwardCallerStop(token, [limit] { limit->stop.request_stop(); });
    const Scheduler::TaskId deadline = scheduler_.runAfter(AppUpdateDownloadLimits::archiveTimeout, [limit] {
        // Recorded before the stop is requested, so that the handler below can see the deadline's
        // part once the transfer unwinds.
        limit->expired = true;
        limit->stop.request_stop();
    });
    struct DeadlineGuard {
        Scheduler& scheduler;
        Scheduler::TaskId id;
        ~DeadlineGuard() { scheduler.cancel(id); }
    } deadlineGuard{scheduler_, deadline};

    DownloadedBody body;
    std::optional<PrivateBodyFile> file;
    try {
        file = PrivateBodyFile::create(folder.path() / "update.zip");
        body = downloadUpdateBody(client_, updateGetRequest(*url), *file, maxBytes, std::nullopt,
                                  limit->stop.get_token(), failDownload);
    } catch (const UpdateBodyTooLarge&) {
        throw Error::downloadFailed(kSizeMessage);
    } catch (const std::system_error& error) {
        throw Error::downloadFailed(error.what());
    } catch (...) {
        // A caller's stop wins over the deadline: if both happened, the transfer's own exception
        // passes on and the timeout sentence is not used.
        if (limit->expired && !token.stop_requested())
            throw Error::downloadFailed(std::string(AppUpdateDownloadLimits::archiveTimedOut));
        throw;
    }
    // The status comes first so that an error page is reported by its HTTP status and not as a
    // checksum mismatch.
    if (!isSuccessStatus(body.status)) throw Error::downloadFailed(httpStatusText(body.status));
    if (body.bytes == 0 || body.bytes > maxBytes) throw Error::downloadFailed(kSizeMessage);
    if (body.sha256 != lowercasedASCII(release.sha256)) throw Error(Error::Case::checksumMismatch);
    return VerifiedUpdateArchive(std::move(folder), std::move(*file), body.bytes, std::move(body.sha256));
}

}  // namespace tavro
