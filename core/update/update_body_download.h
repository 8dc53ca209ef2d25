#pragma once
// Downloads an update body (a release archive, a tool) into a private file
// without ever holding it in memory: the body streams into a file the caller
// created empty and owner-only, its SHA-256 is computed from that same file
// while it arrives, and a body past the cap is stopped.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/http/http_client.h"
#include "core/platform/file_descriptor.h"
#include "core/update/update_fetch.h"

namespace tavro {

// An empty file created exclusively with mode 0600, open for writing and,
// through a second descriptor, for reading. Whatever later reads the body
// reads it through `reader`, so it reads the very bytes that were hashed
// even if the name were replaced.
struct PrivateBodyFile {
    std::filesystem::path path;
    FileDescriptor writer;
    FileDescriptor reader;

    // Throws std::system_error; EEXIST when something is already there.
    static PrivateBodyFile create(const std::filesystem::path& path);
};

struct DownloadedBody {
    std::int64_t status = 0;
    std::int64_t bytes = 0;  // body bytes in the file (0 for a status outside 2xx)
    std::string sha256;      // lower-case hexadecimal of those bytes
};

// GETs `request` into `file`. A status outside 2xx is returned without a
// body. `timeout` absent leaves the transfer to the client's idle limit.
// Throws UpdateBodyTooLarge, CancellationError, std::system_error for a file
// that cannot be written or read back, and whatever `fail` throws for every
// other failure of the client.
DownloadedBody downloadUpdateBody(HTTPClient& client, const HTTPRequest& request, PrivateBodyFile& file,
                                  std::int64_t maximumBytes, std::optional<std::chrono::seconds> timeout,
                                  const std::stop_token& token,
                                  const std::function<void(const UpdateFetchFailure&)>& fail);

}  // namespace tavro
