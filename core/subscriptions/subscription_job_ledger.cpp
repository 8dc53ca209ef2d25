/*
 * Keeps the record of queued and charged jobs in memory and converts it to and from a JSON file.
 * Reading accepts what has the right type, skips other entries and falls back to an empty ledger,
 * so callers need no error handling there; writing can throw. Both the manager's charging and the
 * reading of the file go through markAccounted, which keeps the list free of duplicates and within
 * its limit.
 */
#include "core/subscriptions/subscription_job_ledger.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace tavro {

namespace fs = std::filesystem;

bool SubscriptionJobLedger::isAccounted(const std::string& jobId) const {
    return std::find(accountedJobIDs.begin(), accountedJobIDs.end(), jobId) != accountedJobIDs.end();
}

void SubscriptionJobLedger::markAccounted(const std::string& jobId) {
    if (isAccounted(jobId)) return;
    accountedJobIDs.push_back(jobId);
    const std::size_t limit = SubscriptionJobLedgerLimits::maxAccountedJobIDs;
    if (accountedJobIDs.size() > limit) {
        // Erases from the front, where the oldest ids are: one id past a limit of 4096 drops
        // exactly one.
        accountedJobIDs.erase(accountedJobIDs.begin(),
                              accountedJobIDs.begin() + static_cast<std::ptrdiff_t>(accountedJobIDs.size() - limit));
    }
}

fs::path SubscriptionJobLedger::besideStore(const fs::path& storeFile) {
    return storeFile.parent_path() / (storeFile.stem().string() + ".jobs.json");
}

SubscriptionJobLedger SubscriptionJobLedger::read(const fs::path& file) {
    SubscriptionJobLedger ledger;
    std::error_code error;
    // The size is tested before the content is read, so an oversized file never fills memory.
    const auto size = fs::file_size(file, error);
    if (error || size > SubscriptionJobLedgerLimits::maxFileBytes) return ledger;
    std::ifstream in(file, std::ios::binary);
    if (!in) return ledger;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // With exceptions turned off, malformed text gives a discarded value, which fails the object
    // test below.
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_object()) return ledger;
    try {
        if (const auto tracked = json.find("trackedJobs"); tracked != json.end() && tracked->is_object()) {
            for (const auto& [jobId, subscriptionId] : tracked->items()) {
                if (subscriptionId.is_string()) ledger.trackedJobs[jobId] = subscriptionId.get<std::string>();
            }
        }
        if (const auto accounted = json.find("accountedJobIDs"); accounted != json.end() && accounted->is_array()) {
            for (const auto& jobId : *accounted) {
                if (jobId.is_string()) ledger.markAccounted(jobId.get<std::string>());
            }
        }
    } catch (const nlohmann::json::exception&) {
        // Returns a new ledger, not the one half filled when the exception came.
        return {};
    }
    return ledger;
}

void SubscriptionJobLedger::write(const fs::path& file, const PrivateFileSystem& fileSystem) const {
    nlohmann::json json = nlohmann::json::object();
    json["trackedJobs"] = trackedJobs;
    json["accountedJobIDs"] = accountedJobIDs;
    // Ids come from the queue's safe job ids and the validated subscriptions;
    // anything else is replaced rather than refused, since the ledger is ours.
    writePrivateSnapshot(json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", file, fileSystem);
}

}  // namespace tavro
