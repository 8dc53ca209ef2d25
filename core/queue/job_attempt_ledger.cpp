/*
 * Keeps three maps keyed by job id and compares whole tokens with them, so a late report from a
 * replaced attempt matches nothing. begin and verify hand out tokens, retire and consume use them
 * up, and invalidate drops what counts while leaving the running entry in place.
 */
#include "core/queue/job_attempt_ledger.h"

#include "core/util/crypto.h"

namespace tavro {
namespace {

template <typename Map, typename Value>
bool holdsExactly(const Map& map, const std::string& key, const Value& value) {
    const auto found = map.find(key);
    return found != map.end() && found->second == value;
}

}  // namespace

std::optional<JobAttemptToken> JobAttemptLedger::begin(const std::string& jobID) {
    if (running_.contains(jobID)) return std::nullopt;
    JobAttemptToken token{jobID, makeUuid()};
    current_.insert_or_assign(jobID, token);
    running_.insert_or_assign(jobID, token);
    // A check issued for the earlier attempt must not be applied to the new one.
    verification_.erase(jobID);
    return token;
}

bool JobAttemptLedger::isRunning(const std::string& jobID) const { return running_.contains(jobID); }

bool JobAttemptLedger::isCurrent(const JobAttemptToken& token) const {
    return holdsExactly(current_, token.jobID, token);
}

bool JobAttemptLedger::acceptsProgress(const JobAttemptToken& token) const {
    return isCurrent(token) && holdsExactly(running_, token.jobID, token);
}

bool JobAttemptLedger::retire(const JobAttemptToken& token) {
    // A second retire of the same token returns false and leaves a newer attempt's entry alone.
    if (!holdsExactly(running_, token.jobID, token)) return false;
    running_.erase(token.jobID);
    return true;
}

void JobAttemptLedger::invalidate(const std::string& jobID) {
    current_.erase(jobID);
    verification_.erase(jobID);
}

std::optional<JobVerificationToken> JobAttemptLedger::verify(const std::string& jobID, const std::string& path) {
    if (path.empty()) return std::nullopt;
    JobAttemptToken attempt;
    if (const auto found = current_.find(jobID); found != current_.end()) {
        attempt = found->second;
    } else {
        // Running without a current attempt means it was invalidated, so no check is issued until
        // it retires.
        if (running_.contains(jobID)) return std::nullopt;
        // A row restored from the job file, or one whose attempt was
        // invalidated after it retired: the check gets an attempt of its own.
        attempt = JobAttemptToken{jobID, makeUuid()};
        current_.insert_or_assign(jobID, attempt);
    }
    JobVerificationToken token{std::move(attempt), path, makeUuid()};
    // Of two checks issued for one job, only the later is accepted, even for the same path.
    verification_.insert_or_assign(jobID, token);
    return token;
}

bool JobAttemptLedger::accepts(const JobVerificationToken& token) const {
    return isCurrent(token.attempt) && holdsExactly(verification_, token.attempt.jobID, token);
}

bool JobAttemptLedger::consume(const JobVerificationToken& token) {
    if (!accepts(token)) return false;
    verification_.erase(token.attempt.jobID);
    return true;
}

}  // namespace tavro
