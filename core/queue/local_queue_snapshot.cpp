/*
 * Reports completions whose id differs from the one the caller's map holds for that job, updating
 * the map in the same pass.
 */
#include "core/queue/local_queue_snapshot.h"

#include <string>
#include <unordered_set>

namespace tavro {

std::vector<LocalTransferCompletion> LocalQueueSnapshot::newlySettledCompletions(
    std::map<std::string, std::string>& seen) const {
    std::unordered_set<std::string> present;
    present.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) present.insert(jobs.jobId(i));
    // Presence is judged by the job rows, not by completions, so a job whose completion is briefly
    // withheld keeps its entry and is not reported twice.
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
