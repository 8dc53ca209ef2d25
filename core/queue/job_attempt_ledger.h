#pragma once
// Which attempt and which file check of a job may still change its row.
// A download attempt or a file check runs on its own thread while the queue
// may cancel, pause, restart or remove the same job at any moment; an
// overtaken task still ends and still reports. Every report carries a token,
// and the queue asks the ledger whether that token still counts before it
// touches the row. The ledger also keeps a job from beginning a second
// attempt while an earlier one is still winding down.
//
// Per job: `current` is the attempt whose results count, `running` the
// attempt whose task has begun and not yet retired, `verification` the
// latest file check issued and not yet applied.
//
//   state          current  running   reached by
//   idle           none     none      construction; invalidate from settled;
//                                     retire from stale-running
//   running        T        T         begin from idle or settled
//   settled        T        none      retire(T) from running; verify from idle
//   stale-running  none     T         invalidate from running
//
// Every token carries a fresh random UUID, so a token that was replaced or
// removed never counts again. The ledger has no lock and is never saved: it
// lives in the job queue and is used only under the queue's lock.

#include <optional>
#include <string>
#include <unordered_map>

namespace tavro {

// One attempt of one job.
struct JobAttemptToken {
    std::string jobID;
    std::string generation;  // a random UUID, not a counter

    bool operator==(const JobAttemptToken&) const = default;
};

// One file check of one job's file.
struct JobVerificationToken {
    JobAttemptToken attempt;  // the attempt the check belongs to
    std::string path;         // the file under check
    std::string request;      // a random UUID per check issued

    bool operator==(const JobVerificationToken&) const = default;
};

class JobAttemptLedger {
public:
    // A new attempt, stored as current and running, with the job's pending
    // check dropped; absent, with nothing changed, while an attempt of the
    // job still runs.
    std::optional<JobAttemptToken> begin(const std::string& jobID);

    bool isRunning(const std::string& jobID) const;
    // `token` is the job's current attempt.
    bool isCurrent(const JobAttemptToken& token) const;
    // Current and still running: its progress may change the row.
    bool acceptsProgress(const JobAttemptToken& token) const;
    // Ends the running entry when it is exactly `token`; `current` stays.
    bool retire(const JobAttemptToken& token);
    // From now on the job's attempt and check are stale; a running attempt
    // still blocks a new one until it retires.
    void invalidate(const std::string& jobID);

    // A check of `path` under the job's current attempt (one made for the
    // purpose when the job has none and nothing runs), replacing any earlier
    // check; absent for an empty path or while a stale attempt winds down.
    std::optional<JobVerificationToken> verify(const std::string& jobID, const std::string& path);
    // The check still counts.
    bool accepts(const JobVerificationToken& token) const;
    // accepts(), and the check is used up when it does.
    bool consume(const JobVerificationToken& token);

    bool operator==(const JobAttemptLedger&) const = default;

private:
    std::unordered_map<std::string, JobAttemptToken> current_;
    std::unordered_map<std::string, JobAttemptToken> running_;
    std::unordered_map<std::string, JobVerificationToken> verification_;
};

}  // namespace tavro
