#pragma once
// What a running download told of its publications (see
// publication_witness.h), kept in a file per job in "jobs.publishing"
// beside the job file from just before its files take their names until
// the download's end is on storage: its outcome and, when one follows, the
// verdict of its file check. A restart that finds a download still running
// in the library looks here first: when its files lie in the folder they
// were moving into, or still lie where they were moving from, the download
// is finished, and it is settled from them instead of being fetched and
// published a second time. A restart that finds a finished download with a
// record knows that its end was cut short.
//
// A record is one line a publication, appended before the files move with
// an ordinary write (it survives the end of the process at once; the move
// after it is as durable as it), owner-only, and removed once the end is on
// storage. A line cut short is one whose move never followed. A record that
// does not read, whose files are nowhere to be found, or whose last
// publication went into a private staging folder (the download was still on
// its way to the user's folder) counts for nothing; in the last case what
// the download had moved from its scratch folder into the staging folder
// goes back there, so that its next run takes it up without fetching it
// again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/produced_download.h"
#include "core/media/publication_witness.h"

namespace tavro {

namespace PublicationRecordLimits {
// A record larger than this is not one of ours and is not read.
inline constexpr std::size_t maxBytes = 1024 * 1024;
}  // namespace PublicationRecordLimits

// A download's files as a restart finds them.
struct FoundPublication {
    // Where the publication put them (or, for a record only looked at,
    // where it would put them).
    ProducedDownload produced;
    // An audio export had been published by then: a download that asks for
    // one has it.
    bool exported = false;

    bool operator==(const FoundPublication&) const = default;
};

class PublicationRecords {
public:
    // Records live in `folder`, made (0700) when the first is written.
    explicit PublicationRecords(std::filesystem::path folder);

    // The folder beside a job file: "jobs.json" -> "jobs.publishing".
    static std::filesystem::path besideJobsFile(const std::filesystem::path& jobsFile);

    // One job's witness: every publication it hears of is added to the
    // job's record before the files move, after whatever the record holds.
    class Witness final : public PublicationWitness {
    public:
        Witness(const PublicationRecords& records, std::string jobId);
        void aboutToPublish(const WitnessedPublication& publication) override;

    private:
        const PublicationRecords& records_;
        std::string jobId_;
    };

    // What a restart does with a publication it finds cut short.
    enum class Use {
        // Only looks: nothing on disk changes.
        inspect,
        // Finishes it: files still under the names they were moving from
        // take the names they were moving to, and the files it replaces go
        // (or, for a download still in its staging folder, its files go
        // back to its scratch folder).
        complete,
    };

    // Forgets the job's record; never fails.
    void remove(std::string_view jobId) const;
    // Forgets every record but those of `jobIds`; never fails.
    void removeAllBut(const std::set<std::string>& jobIds) const;
    // The jobs that have a record; never fails.
    std::set<std::string> recordedJobs() const;

    // The download the job's record describes: the latest publication whose
    // main file lies in its folder with the identity it was recorded with,
    // or still lies where it was moving from (then finished, per `use`).
    // A file under a hidden temporary's name is never taken for a published
    // file.
    std::optional<FoundPublication> published(std::string_view jobId, Use use = Use::complete) const;

private:
    std::filesystem::path fileOf(std::string_view jobId) const;
    // Appends one line; a failure stops the publication.
    void append(std::string_view jobId, const std::string& line) const;

    std::filesystem::path folder_;
};

}  // namespace tavro
