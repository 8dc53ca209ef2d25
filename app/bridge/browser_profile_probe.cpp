/*
 * Tells whether a browser profile mentions an extension identifier, by searching its preference
 * files for the text and looking for the extension's folder. hasExtension() checks the identifier,
 * takes the lock and asks fileNames() about each file, which calls fileContains() only when the
 * kept answer no longer serves. The lock is held through the reading, so readCount() waits for a
 * running check.
 */
#include "app/bridge/browser_profile_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/update/chrome_extension_id.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

BrowserProfileProbe::BrowserProfileProbe(std::shared_ptr<const MonotonicClock> clock,
                                         std::chrono::nanoseconds rereadInterval)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()), rereadInterval_(rereadInterval) {}

bool BrowserProfileProbe::fileContains(const fs::path& file, std::string_view needle) {
    // An empty needle would match the first chunk, and its length minus one would wrap around.
    if (needle.empty()) return false;
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    // The last needle-length-minus-one bytes of a chunk stay in front of the
    // next one, so a match across two chunks is found.
    std::string window;
    std::vector<char> chunk(BrowserProfileProbeLimits::chunkBytes);
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        window.append(chunk.data(), static_cast<std::size_t>(got));
        if (window.find(needle) != std::string::npos) return true;
        // With a needle of 32 bytes 31 stay, so the window holds at most 31 + 65536 = 65567 bytes.
        const std::size_t keep = needle.size() - 1;
        if (window.size() > keep) window.erase(0, window.size() - keep);
    }
}

std::size_t BrowserProfileProbe::readCount() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

bool BrowserProfileProbe::fileNames(const fs::path& file, const std::string& extensionId) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // Forgetting the answer makes a file that comes back be read afresh.
        kept_.erase(file);
        return false;
    }
    const auto now = clock_->now();
    auto found = kept_.find(file);
    if (found != kept_.end() && found->second.extensionId == extensionId) {
        const Kept& kept = found->second;
        const bool unchanged = kept.device == info.st_dev && kept.inode == info.st_ino && kept.size == info.st_size &&
                               sameTime(kept.modified, info.st_mtim);
        // An unchanged file is never reread for the same identifier. With an interval of 5 s, a
        // file read at 10 s and changed at 12 s keeps its old answer until 15 s.
        if (unchanged || now - kept.readAt < rereadInterval_) return kept.contains;
    }
    Kept kept;
    // The identity was taken before the reading, so a write during the reading shows up as a
    // change at a later check.
    kept.device = info.st_dev;
    kept.inode = info.st_ino;
    kept.size = info.st_size;
    kept.modified = info.st_mtim;
    kept.extensionId = extensionId;
    kept.contains = fileContains(file, extensionId);
    kept.readAt = now;
    ++reads_;
    kept_[file] = kept;
    return kept.contains;
}

bool BrowserProfileProbe::hasExtension(const HostInstallLayout& layout, std::string_view extensionId) {
    const std::string id = ChromeExtensionId::normalize(extensionId);
    if (!ChromeExtensionId::isValid(id)) return false;
    std::lock_guard lock(mutex_);
    for (const auto& profile : HostInstaller::browserProfileDirectories(layout)) {
        std::error_code error;
        if (fileNames(profile / "Preferences", id) || fileNames(profile / "Secure Preferences", id) ||
            fs::is_directory(profile / "Extensions" / id, error))
            return true;
    }
    return false;
}

}  // namespace tavro
