#pragma once
// Fetches one plain file to a destination path: over one connection that a
// checkpoint beside the destination lets a later run continue, or, when the
// server announces a size and a strong entity tag, as up to 8 ranges over
// parallel connections written in place, each of which a later run
// continues too. Without a rate limit one connection asks for everything
// from where the destination ends in one request and streams it into the
// open destination; under a limit it asks for a quarter second of bytes at
// a time. A ranged answer is judged by its head (status, Content-Range,
// entity tag) before its body streams to where it belongs; a whole-file
// answer streams to a file beside the destination first. Memory stays flat
// whatever the file's size.
//
// A finished file may stay known too: asked to, the downloader leaves a note
// beside it (finished_download_note.h), and a later run of the same source
// to the same destination that finds the file as the note describes it takes
// it as it is, without a request. The checkpoint (or the parts journal) a
// file was fetched under goes only once its note is written, so a run that
// ended in between finds the file whole, at the size they name, and takes
// it the same way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model/progress_update.h"
#include "core/fetch/fetch_context.h"
#include "core/fetch/resume_checkpoint.h"
#include "core/http/http_client.h"
#include "core/model/engine_error.h"
#include "core/model/file_digest.h"
#include "core/model/source.h"
#include "core/util/url.h"

namespace tavro {

class GrowingFileDigest;

namespace FileDownloadLimits {
// Under a rate limit, the largest range one single-connection request asks
// for. A file no larger than this needs no checkpoint: it comes whole in
// one answer or not at all.
inline constexpr std::int64_t rangeChunkBytes = 262'144;
// Progress is reported whenever this many more bytes arrived, and at the
// end of every answer.
inline constexpr std::int64_t progressStepBytes = 262'144;
inline constexpr int maximumConnections = 8;
inline constexpr double probeTimeoutSeconds = 8.0;
inline constexpr std::string_view routedBodyExtension = "routed-body";
inline constexpr std::string_view partExtension = "part";
inline constexpr std::string_view partsExtension = "parts";
}  // namespace FileDownloadLimits

namespace FileDownloadMessages {
inline constexpr const char* invalidSourceURL = "invalid source URL";
inline constexpr const char* routedLocationChanged =
    "The file location changed after Chrome handed off the download. Try again in Chrome.";
inline constexpr const char* unexpectedWebpage =
    "The server returned a webpage instead of a download. Open the link in your browser to check access.";
inline constexpr const char* oversizedRange = "Invalid oversized byte-range response.";
inline constexpr const char* partialFileChanged = "The partial file changed during the download.";
}  // namespace FileDownloadMessages

// How one file is fetched.
struct FileDownloadOptions {
    // Clamped to 1...8; more than one is tried only without a byte cap and
    // a rate limit, and when a HEAD answer shows consistent ranges.
    int connections = 1;
    // The most bytes the file may have: a larger announced size, or a body
    // that grows past it, ends the download with the capped fetch's error.
    std::optional<std::int64_t> maximumBytes;
    // Handed over by the browser: fetched anonymously.
    bool routedFile = false;
    // A web page is an error.
    bool rejectUnexpectedHTML = false;
    // Leaves the note of the finished file beside the destination. For a
    // destination in a working folder that its caller empties once the file
    // has moved on: in a folder of the user's, the note would be a stray
    // file.
    bool notesFinishedFile = false;

    bool operator==(const FileDownloadOptions&) const = default;
};

// A finished download: where the file is and, when it was followed while it
// was written, its digest.
struct DownloadedFile {
    std::filesystem::path path;
    std::optional<FileDigest> digest;

    bool operator==(const DownloadedFile&) const = default;
};

class FileDownloader {
public:
    using Checkpoint = ResumeCheckpoint;

    explicit FileDownloader(const FetchContext& context);

    // Downloads `source.url` to `dest` and returns `dest`. Progress reports
    // bytes and the total (one "segment"), whatever the strategy. What an
    // interrupted run (a failure, a stop, a crash) fetched stays beside
    // `dest` for the next run of the same source, and so does the note of a
    // finished file when the options ask for one. A run that finds a note of
    // the same source whose file identity (device, inode, size,
    // modification and birth time) is the one `dest` has now, and whose
    // size is within the byte cap, makes no request: it reports the whole
    // size once and returns `dest`. Any other note is removed first, and
    // none stands beside a file that is being written. Throws EngineError,
    // CancellationError and std::system_error (file failures).
    std::filesystem::path download(const Source& source, const std::filesystem::path& dest,
                                   const FileDownloadOptions& options, const ProgressCallback& onProgress,
                                   std::stop_token token = {}) const;
    // As download(), and the SHA-256 of the finished file, read back while
    // it was written (growing_file_digest.h), so that whoever records the
    // file need not read it once more. No digest for a file assembled from
    // parallel ranges (their bytes land out of order) or one that could not
    // be followed; those are read whole by whoever needs the digest. A file
    // taken on its note has the digest the note kept, with the attributes
    // the file has now.
    DownloadedFile downloadWithDigest(const Source& source, const std::filesystem::path& dest,
                                      const FileDownloadOptions& options, const ProgressCallback& onProgress,
                                      std::stop_token token = {}) const;

    // The value under exactly `name`, else under the first name equal to it
    // without regard to case.
    static std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);
    // The resource's full size from a 2xx answer: a Content-Range total,
    // else the announced length, else a Content-Length header, else the
    // body of a 200.
    static std::optional<std::int64_t> parseTotalBytes(std::int64_t status, const HTTPHeaders& headers,
                                                       std::int64_t bodyCount,
                                                       std::optional<std::int64_t> contentLength);
    // The ETag when it is strong, quotes included.
    static std::optional<std::string> strongETag(const HTTPResponse& response);
    // Throws EngineError http when rejecting and the answer is a web page.
    static void checkHTML(const HTTPResponse& response, bool rejecting);
    // Deletes the checkpoint beside `dest`; a missing one is fine. Throws
    // std::filesystem::filesystem_error for any other failure.
    static void clearCheckpoint(const std::filesystem::path& dest);
    // The error of a body larger than the download's byte cap.
    static EngineError tooLarge();

    static std::filesystem::path routedBodyPath(const std::filesystem::path& dest);
    // The one file every parallel part writes into at its offset.
    static std::filesystem::path partsPath(const std::filesystem::path& dest);
    // A part file of the earlier layout, one per part.
    static std::filesystem::path partPath(const std::filesystem::path& dest, std::int64_t index);
    // Deletes every part file of the earlier layout (its name, ".part" and
    // decimal digits) that an interrupted parallel run left beside `dest`,
    // whatever that run's connection count; nothing else. Failures are
    // ignored.
    static void removeLegacyPartFiles(const std::filesystem::path& dest) noexcept;
    // Deletes the parts file and its journal. Failures are ignored.
    static void removeParts(const std::filesystem::path& dest) noexcept;

    // The total of a Content-Range value ("bytes 0-9/100" -> 100); absent for
    // "*" or a value without exactly one "/".
    static std::optional<std::int64_t> parseContentRangeTotal(std::string_view value);

private:
    DownloadedFile run(const Source& source, const std::filesystem::path& dest, const FileDownloadOptions& options,
                       const ProgressCallback& onProgress, bool withDigest, std::stop_token token) const;
    std::filesystem::path downloadSingle(const Url& url, const Source& source, const std::filesystem::path& dest,
                                         const FileDownloadOptions& options, const ProgressCallback& onProgress,
                                         GrowingFileDigest* follower, std::stop_token token) const;

    FetchContext context_;
};

}  // namespace tavro
