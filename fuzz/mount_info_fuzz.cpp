// Mount points carry names users and removable media choose (labels, FUSE
// mounts): any mount table text must parse without crashing, and every entry
// must be an absolute mount point.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/platform/destination_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : tavro::parseMountInfo(text)) {
        if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') std::abort();
        (void)tavro::isNetworkFilesystem(entry.filesystemType, 0);
    }
    return 0;
}
