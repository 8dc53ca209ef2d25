#pragma once
// Whether a Chromium-family profile has loaded the extension, asked every
// few seconds by the model's status timer. A running browser rewrites its
// "Preferences" (often several megabytes) every few seconds, so reading every
// profile's files on every tick would keep the disk busy for nothing: each
// file's answer is kept with the file's identity (device, inode, size,
// modification time) and the identifier it was read for, and the file is
// read again only when the identifier differs, or when the file changed and
// its last reading is at least `rereadInterval` old. Files are searched in
// bounded chunks, so a large file never sits whole in memory.
//
// Safe to call from any thread; one caller reads at a time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/bridge/host_installer.h"
#include "core/util/clock.h"

namespace tavro {

namespace BrowserProfileProbeLimits {
inline constexpr std::chrono::seconds rereadInterval{5};
// The bytes read from a file at a time.
inline constexpr std::size_t chunkBytes = 64 * 1024;
}  // namespace BrowserProfileProbeLimits

class BrowserProfileProbe {
public:
    // Null clock: the steady clock.
    explicit BrowserProfileProbe(std::shared_ptr<const MonotonicClock> clock = nullptr,
                                 std::chrono::nanoseconds rereadInterval = BrowserProfileProbeLimits::rereadInterval);

    // False for an identifier that ChromeExtensionId refuses (it never
    // becomes part of a path), else as HostInstaller::browserHasExtension.
    bool hasExtension(const HostInstallLayout& layout, std::string_view extensionId);

    // How many times a file was read (not answered from what was kept).
    std::size_t readCount() const;

    // Whether `file` holds `needle`, read in chunks; false when it cannot be
    // read.
    static bool fileContains(const std::filesystem::path& file, std::string_view needle);

private:
    struct Kept {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        std::string extensionId;
        bool contains = false;
        std::chrono::nanoseconds readAt{0};
    };
    bool fileNames(const std::filesystem::path& file, const std::string& extensionId);

    std::shared_ptr<const MonotonicClock> clock_;
    std::chrono::nanoseconds rereadInterval_;
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, Kept> kept_;
    std::size_t reads_ = 0;
};

}  // namespace tavro
