#pragma once
// What a running download told of its publications (see
// publication_witness.h), kept in a file per job in "jobs.publishing"
// beside the job file from just before its files take their names until
// its outcome is in the job file. A restart that finds a download still
// running in the library looks here first: when its files lie in the folder
// they were moving into, the download is finished, and it is settled from
// them instead of being fetched and published a second time.
//
// A record is written before each move with an ordinary write (it survives
// the end of the process at once; the move after it is as durable as it),
// owner-only, and removed once the outcome is saved. A record that does not
// read, whose files are nowhere to be found, or whose last publication went
// into a private staging folder (the download was still on its way to the
// user's folder) counts for nothing.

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

class PublicationRecords {
public:
    // Records live in `folder`, made (0700) when the first is written.
    explicit PublicationRecords(std::filesystem::path folder);

    // The folder beside a job file: "jobs.json" -> "jobs.publishing".
    static std::filesystem::path besideJobsFile(const std::filesystem::path& jobsFile);

    // One job's witness for one attempt: every publication it hears of is
    // added to the job's record before the files move.
    class Witness final : public PublicationWitness {
    public:
        Witness(const PublicationRecords& records, std::string jobId);
        void aboutToPublish(const std::vector<WitnessedFile>& files, const std::filesystem::path& folder) override;

    private:
        const PublicationRecords& records_;
        std::string jobId_;
        std::string written_;
    };

    // Forgets the job's record; never fails.
    void remove(std::string_view jobId) const;
    // Forgets every record but those of `jobIds`; never fails.
    void removeAllBut(const std::set<std::string>& jobIds) const;

    // The download the job's record describes, when its main file of the
    // last publication (and whichever side files are found) lies in that
    // publication's folder with the identity it was recorded with.
    std::optional<ProducedDownload> published(std::string_view jobId) const;

private:
    std::filesystem::path fileOf(std::string_view jobId) const;
    // Writes the record's bytes; a failure stops the publication.
    void write(std::string_view jobId, const std::string& bytes) const;

    std::filesystem::path folder_;
};

}  // namespace tavro
