#include "core/queue/publication_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/engine/destination_staging.h"
#include "core/model/engine_error.h"
#include "core/platform/file_descriptor.h"
#include "core/platform/held_temporary.h"
#include "core/queue/queue_files.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

Json fileJson(const WitnessedFile& file) {
    Json entry = Json::object();
    entry["source"] = file.source.string();
    entry["device"] = file.device;
    entry["inode"] = file.inode;
    entry["bytes"] = file.bytes;
    return entry;
}

// The entry of `folder` that is the file recorded, by inode first (read
// from the folder's listing, no look at each file) and then by its status.
std::optional<fs::path> findInFolder(const fs::path& folder, const WitnessedFile& file) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return std::nullopt;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (static_cast<std::uint64_t>(entry->d_ino) != file.inode) continue;
        const fs::path candidate = folder / entry->d_name;
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (static_cast<std::uint64_t>(info.st_dev) != file.device || static_cast<std::uint64_t>(info.st_ino) != file.inode ||
            static_cast<std::int64_t>(info.st_size) != file.bytes)
            continue;
        return candidate;
    }
    return std::nullopt;
}

// A private staging folder (destination_staging.h): what moved there is on
// its way to the user's folder, not in it, and goes with the folder.
bool isStagingFolder(const fs::path& folder) {
    const std::string name = folder.filename().string();
    return heldTemporaryForm(name) == HeldTemporaryForm::folder || name.starts_with(StagingNames::scratchPrefix);
}

}  // namespace

PublicationRecords::PublicationRecords(fs::path folder) : folder_(std::move(folder)) {}

fs::path PublicationRecords::besideJobsFile(const fs::path& jobsFile) {
    return fs::path(jobsFile).replace_extension("publishing");
}

fs::path PublicationRecords::fileOf(std::string_view jobId) const { return folder_ / sha256Hex(jobId); }

void PublicationRecords::write(std::string_view jobId, const std::string& bytes) const {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        throw EngineError::http("Could not record the download before moving it into place.");
    const fs::path file = fileOf(jobId);
    const int raw = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) throw EngineError::http("Could not record the download before moving it into place.");
    const FileDescriptor out(raw);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EngineError::http("Could not record the download before moving it into place.");
        done += static_cast<std::size_t>(n);
    }
}

void PublicationRecords::remove(std::string_view jobId) const { ::unlink(fileOf(jobId).c_str()); }

void PublicationRecords::removeAllBut(const std::set<std::string>& jobIds) const {
    std::set<std::string> kept;
    for (const auto& jobId : jobIds) kept.insert(fileOf(jobId).filename().string());
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        if (kept.contains(entry->path().filename().string())) continue;
        ::unlink(entry->path().c_str());
    }
}

PublicationRecords::Witness::Witness(const PublicationRecords& records, std::string jobId)
    : records_(records), jobId_(std::move(jobId)) {}

void PublicationRecords::Witness::aboutToPublish(const std::vector<WitnessedFile>& files, const fs::path& folder) {
    // One line a publication, the record rewritten whole each time: a record
    // cut short is one the move after it never followed.
    Json publication = Json::object();
    publication["folder"] = folder.string();
    Json listed = Json::array();
    for (const auto& file : files) listed.push_back(fileJson(file));
    publication["files"] = std::move(listed);
    written_ += publication.dump(-1, ' ', false, Json::error_handler_t::replace);
    written_ += '\n';
    records_.write(jobId_, written_);
}

std::optional<ProducedDownload> PublicationRecords::published(std::string_view jobId) const {
    std::optional<std::string> bytes;
    try {
        bytes = readQueueFile(fileOf(jobId), PublicationRecordLimits::maxBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!bytes || bytes->size() > PublicationRecordLimits::maxBytes) return std::nullopt;
    // The last whole publication is the one that made the download's file
    // (an audio export publishes after the media it was made from).
    std::optional<Json> last;
    std::size_t at = 0;
    while (at < bytes->size()) {
        const std::size_t end = bytes->find('\n', at);
        if (end == std::string::npos) break;
        try {
            last = parseJson(std::string_view(*bytes).substr(at, end - at));
        } catch (const std::exception&) {
            break;
        }
        at = end + 1;
    }
    if (!last) return std::nullopt;
    try {
        const fs::path folder = last->at("folder").get<std::string>();
        if (isStagingFolder(folder)) return std::nullopt;
        std::vector<WitnessedFile> files;
        for (const auto& entry : last->at("files")) {
            files.push_back({entry.at("source").get<std::string>(), entry.at("device").get<std::uint64_t>(),
                             entry.at("inode").get<std::uint64_t>(), entry.at("bytes").get<std::int64_t>()});
        }
        if (files.empty()) return std::nullopt;
        const auto media = findInFolder(folder, files.front());
        if (!media) return std::nullopt;
        ProducedDownload produced = ProducedDownload::fromMedia(*media);
        for (std::size_t i = 1; i < files.size(); ++i) {
            const auto side = findInFolder(folder, files[i]);
            if (!side) continue;
            if (auto output = ProducedOutput::of(*side)) produced.files.push_back(std::move(*output));
            if (side->extension() == ".jpg" && side->stem() == media->stem()) produced.thumbnail = *side;
        }
        return produced;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tavro
