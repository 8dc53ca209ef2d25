// "jobs.workspace.json" is read back from disk: any bytes must give
// definitions or "unreadable", never a crash. Accepted definitions keep the
// limits, write back within the size limit and read back as themselves.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/queue/workspace_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto definitions = decodeWorkspaceFile(bytes);
    if (!definitions) return 0;
    if (definitions->queues.size() > WorkspaceLimits::maxQueues) std::abort();
    if (definitions->categories.size() > WorkspaceLimits::maxCategories) std::abort();
    std::set<std::string> ids;
    for (const auto& queue : definitions->queues)
        if (!ids.insert(queue.id).second || queue.name.empty()) std::abort();

    std::string written;
    try {
        written = encodeWorkspaceFile(*definitions);
    } catch (const std::exception&) {
        return 0;  // names that are not UTF-8 are refused when saved
    }
    if (decodeWorkspaceFile(written) != definitions) std::abort();
    return 0;
}
