#pragma once
// The jobs that subscription checks queued and whose bytes are not yet
// charged, and the jobs already charged: "subscriptions.jobs.json" beside
// "subscriptions.json". Kept on disk so a restart neither forgets a job a
// check queued (its finished bytes would never count against the caps) nor
// charges one twice.
//
// The file is the manager's alone and holds nothing a user edits: one that
// cannot be read or is not the format reads as empty, and is replaced at the
// next save.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/platform/private_snapshot_writer.h"

namespace tavro {

namespace SubscriptionJobLedgerLimits {
// Charged job ids remembered; the oldest are forgotten first. A job id is
// random, so an old one never comes back to be charged again.
inline constexpr std::size_t maxAccountedJobIDs = 4096;
// The largest file read.
inline constexpr std::size_t maxFileBytes = 4 * 1024 * 1024;
}  // namespace SubscriptionJobLedgerLimits

struct SubscriptionJobLedger {
    // Job id to the id of the subscription whose check queued it.
    std::map<std::string, std::string> trackedJobs;
    // Charged job ids, oldest first, each once.
    std::vector<std::string> accountedJobIDs;

    bool isAccounted(const std::string& jobId) const;
    // Appends, forgetting the oldest past the limit.
    void markAccounted(const std::string& jobId);

    bool operator==(const SubscriptionJobLedger&) const = default;

    // "subscriptions.json" -> "subscriptions.jobs.json".
    static std::filesystem::path besideStore(const std::filesystem::path& storeFile);
    // Empty for a missing, unreadable or malformed file.
    static SubscriptionJobLedger read(const std::filesystem::path& file);
    // Private, synchronised, renamed into place. Throws PrivateSnapshotError.
    void write(const std::filesystem::path& file, const PrivateFileSystem& fileSystem) const;
};

}  // namespace tavro
