#include "core/update/update_body_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/http/system_http_client.h"
#include "core/update/update_files.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

constexpr std::size_t kReadBlockBytes = 256 * 1024;

// Hashes the file from its start through the reading descriptor, catching
// up with the writer after every block the transfer wrote.
class FileHasher {
public:
    FileHasher(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)), buffer_(kReadBlockBytes) {}

    // Reads up to `upTo` bytes in all, or to the end of the file when absent.
    void catchUp(std::optional<std::int64_t> upTo) {
        while (!upTo || hashed_ < *upTo) {
            std::size_t want = buffer_.size();
            if (upTo) want = static_cast<std::size_t>(std::min<std::int64_t>(*upTo - hashed_, want));
            const ssize_t got = ::pread(fd_, buffer_.data(), want, hashed_);
            if (got < 0) {
                if (errno == EINTR) continue;
                throwErrno(errno, path_, "cannot read back");
            }
            if (got == 0) break;
            hash_.update(buffer_.data(), static_cast<std::size_t>(got));
            hashed_ += got;
        }
    }

    std::int64_t hashed() const { return hashed_; }
    std::string finish() { return hash_.finishHex(); }

private:
    int fd_;
    std::filesystem::path path_;
    std::vector<char> buffer_;
    Sha256 hash_;
    std::int64_t hashed_ = 0;
};

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, path, "cannot write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

PrivateBodyFile PrivateBodyFile::create(const std::filesystem::path& path) {
    PrivateBodyFile file;
    file.path = path;
    file.writer = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.writer.get() < 0) throwErrno(errno, path, "cannot create");
    file.reader = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.reader.get() < 0) throwErrno(errno, path, "cannot open");
    return file;
}

DownloadedBody downloadUpdateBody(HTTPClient& client, const HTTPRequest& request, PrivateBodyFile& file,
                                  std::int64_t maximumBytes, std::optional<std::chrono::seconds> timeout,
                                  const std::stop_token& token,
                                  const std::function<void(const UpdateFetchFailure&)>& fail) {
    FileHasher hasher(file.reader.get(), file.path);
    const auto mapFailure = [&](const UpdateFetchFailure& failure) {
        if (failure.overCap) throw UpdateBodyTooLarge();
        fail(failure);
    };

    DownloadedBody result;
    if (auto* system = dynamic_cast<SystemHTTPClient*>(&client)) {
        // The production client writes each block to the file as it arrives;
        // the hash follows right behind it.
        SystemHTTPClient streaming = system->streamingTo(
            file.path, /*rangesOnly=*/false, /*rejectUnexpectedHTML=*/false,
            [&](std::int64_t written, std::int64_t) {
                if (written > maximumBytes) throw UpdateBodyTooLarge();
                hasher.catchUp(written);
            });
        const HTTPResponse response =
            sendUpdateRequest(streaming, request, maximumBytes, timeout, token, mapFailure);
        result.status = response.status;
        if (!isSuccessStatus(response.status)) return result;
    } else {
        // Any other client holds the body in memory already; it goes to the
        // same file so everything after reads it the same way.
        const HTTPResponse response = sendUpdateRequest(client, request, maximumBytes, timeout, token, mapFailure);
        result.status = response.status;
        if (!isSuccessStatus(response.status)) return result;
        if (static_cast<std::int64_t>(response.data.size()) > maximumBytes) throw UpdateBodyTooLarge();
        writeAll(file.writer.get(), response.data, file.path);
    }
    hasher.catchUp(std::nullopt);
    if (hasher.hashed() > maximumBytes) throw UpdateBodyTooLarge();
    result.bytes = hasher.hashed();
    result.sha256 = hasher.finish();
    return result;
}

}  // namespace tavro
