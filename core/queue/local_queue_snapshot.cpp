#include "core/queue/local_queue_snapshot.h"

#include <unordered_set>

namespace tavro {

std::vector<LocalTransferCompletion> LocalQueueSnapshot::newlySettledCompletions(
    std::map<std::string, std::string>& seen) const {
    std::unordered_set<std::string_view> present;
    present.reserve(jobs.size());
    for (const auto& row : jobs) present.insert(row.jobId);
    std::erase_if(seen, [&](const auto& entry) { return !present.contains(entry.first); });

    std::vector<LocalTransferCompletion> fresh;
    for (const auto& completion : completions) {
        auto [entry, inserted] = seen.try_emplace(completion.jobId, completion.id);
        if (!inserted) {
            if (entry->second == completion.id) continue;
            entry->second = completion.id;
        }
        fresh.push_back(completion);
    }
    return fresh;
}

}  // namespace tavro
