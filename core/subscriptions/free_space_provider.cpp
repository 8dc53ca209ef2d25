/*
 * Climbs from the folder to the nearest directory and multiplies the blocks available there by
 * their size, capped at the largest int64_t.
 */
#include "core/subscriptions/free_space_provider.h"

#include <limits>
#include <system_error>

#include <sys/statvfs.h>

namespace tavro {

namespace fs = std::filesystem;

std::optional<std::int64_t> StatvfsFreeSpaceProvider::availableBytes(const fs::path& folder) const {
    fs::path current = folder.lexically_normal();
    if (current.empty()) return std::nullopt;
    // "a/b/" normalises to "a/b/", whose parent would be "a/b" again.
    if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
    for (;;) {
        std::error_code error;
        // The error_code overload does not throw: a path that is missing or cannot be examined
        // yields false and the climb goes on.
        if (fs::is_directory(current, error)) {
            struct statvfs space {};
            if (::statvfs(current.c_str(), &space) != 0) return std::nullopt;
            // f_bavail counts units of f_frsize; f_bsize stands in when that is zero.
            const unsigned long long blockSize = space.f_frsize ? space.f_frsize : space.f_bsize;
            const unsigned long long blocks = space.f_bavail;
            const auto max = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
            // Dividing first keeps the product below from overflowing.
            if (blockSize != 0 && blocks > max / blockSize) return std::numeric_limits<std::int64_t>::max();
            return static_cast<std::int64_t>(blocks * blockSize);
        }
        const fs::path parent = current.parent_path();
        // "/" is its own parent and a relative "a" has an empty one; both end the climb.
        if (parent == current || parent.empty()) return std::nullopt;
        current = parent;
    }
}

}  // namespace tavro
