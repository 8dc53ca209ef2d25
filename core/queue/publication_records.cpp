#include "core/queue/publication_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/engine/destination_staging.h"
#include "core/model/engine_error.h"
#include "core/platform/file_descriptor.h"
#include "core/platform/held_temporary.h"
#include "core/platform/no_replace_rename.h"
#include "core/queue/queue_files.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view recordFailure = "Could not record the download before moving it into place.";

// One line of a record: a publication and the job it was for.
struct RecordedPublication {
    std::string jobId;
    WitnessedPublication publication;
};

Json fileJson(const WitnessedFile& file) {
    Json entry = Json::object();
    entry["source"] = file.source.string();
    if (!file.name.empty()) entry["name"] = file.name;
    entry["device"] = file.device;
    entry["inode"] = file.inode;
    entry["bytes"] = file.bytes;
    return entry;
}

WitnessedFile fileFrom(const Json& entry) {
    WitnessedFile file;
    file.source = entry.at("source").get<std::string>();
    if (const auto name = entry.find("name"); name != entry.end() && !name->is_null())
        file.name = name->get<std::string>();
    file.device = entry.at("device").get<std::uint64_t>();
    file.inode = entry.at("inode").get<std::uint64_t>();
    file.bytes = entry.at("bytes").get<std::int64_t>();
    return file;
}

std::string encodeLine(std::string_view jobId, const WitnessedPublication& publication) {
    Json line = Json::object();
    line["jobId"] = jobId;
    line["folder"] = publication.folder.string();
    Json files = Json::array();
    for (const auto& file : publication.files) files.push_back(fileJson(file));
    line["files"] = std::move(files);
    if (!publication.replaced.empty()) {
        Json replaced = Json::array();
        for (const auto& file : publication.replaced) replaced.push_back(fileJson(file));
        line["replaced"] = std::move(replaced);
    }
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<RecordedPublication> decodeLine(std::string_view text) {
    try {
        const Json line = parseJson(text);
        RecordedPublication recorded;
        if (const auto jobId = line.find("jobId"); jobId != line.end() && !jobId->is_null())
            recorded.jobId = jobId->get<std::string>();
        recorded.publication.folder = line.at("folder").get<std::string>();
        for (const auto& entry : line.at("files")) recorded.publication.files.push_back(fileFrom(entry));
        if (const auto replaced = line.find("replaced"); replaced != line.end() && !replaced->is_null())
            for (const auto& entry : *replaced) recorded.publication.replaced.push_back(fileFrom(entry));
        if (recorded.publication.files.empty()) return std::nullopt;
        return recorded;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The whole lines of the record at `file` that read, in order. A line cut
// short (the last one, when the process ended in its write) is left out.
std::vector<RecordedPublication> readRecord(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = readQueueFile(file, PublicationRecordLimits::maxBytes);
    } catch (const std::exception&) {
        return {};
    }
    if (!bytes || bytes->size() > PublicationRecordLimits::maxBytes) return {};
    std::vector<RecordedPublication> lines;
    std::size_t at = 0;
    while (at < bytes->size()) {
        const std::size_t end = bytes->find('\n', at);
        if (end == std::string::npos) break;
        if (auto line = decodeLine(std::string_view(*bytes).substr(at, end - at))) lines.push_back(std::move(*line));
        at = end + 1;
    }
    return lines;
}

bool hasIdentity(const fs::path& path, const WitnessedFile& file) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_dev) == file.device &&
           static_cast<std::uint64_t>(info.st_ino) == file.inode && static_cast<std::int64_t>(info.st_size) == file.bytes;
}

// A name a publication gives: one plain entry, never a hidden temporary's.
bool isPublishedName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           heldTemporaryForm(name) == HeldTemporaryForm::none;
}

// The entry of `folder` that is the file recorded, under any name but a
// hidden temporary's: by inode first (read from the folder's listing, no
// look at each file) and then by its status. For records that name no
// target.
std::optional<fs::path> findInFolder(const fs::path& folder, const WitnessedFile& file) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return std::nullopt;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (static_cast<std::uint64_t>(entry->d_ino) != file.inode) continue;
        if (heldTemporaryForm(entry->d_name) != HeldTemporaryForm::none) continue;
        const fs::path candidate = folder / entry->d_name;
        if (hasIdentity(candidate, file)) return candidate;
    }
    return std::nullopt;
}

// A private staging folder (destination_staging.h): what moved there is on
// its way to the user's folder, not in it, and goes with the folder.
bool isStagingFolder(const fs::path& folder) {
    const std::string name = folder.filename().string();
    return heldTemporaryForm(name) == HeldTemporaryForm::folder || name.starts_with(StagingNames::scratchPrefix);
}

// Where one recorded file is now.
struct Located {
    enum class Where { placed, moving, gone };
    Where where = Where::gone;
    fs::path path;    // where it lies
    fs::path target;  // where it goes
};

Located locate(const fs::path& folder, const WitnessedFile& file) {
    if (file.name.empty()) {
        if (const auto found = findInFolder(folder, file)) return {Located::Where::placed, *found, *found};
        return {};
    }
    if (!isPublishedName(file.name)) return {};
    const fs::path target = folder / file.name;
    if (hasIdentity(target, file)) return {Located::Where::placed, target, target};
    if (hasIdentity(file.source, file)) return {Located::Where::moving, file.source, target};
    return {};
}

// Gives a file that is still moving its name, as the publication would
// have: never over another file, but for one the publication replaces.
bool finishMove(const Located& file, const std::vector<WitnessedFile>& replaced) {
    if (renameNoReplace(file.path.c_str(), file.target.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
    for (const auto& gone : replaced)
        if (gone.source == file.target && hasIdentity(file.target, gone))
            return ::rename(file.path.c_str(), file.target.c_str()) == 0;
    return false;
}

// The publication as a finished download, its moves finished first when
// `use` says so; absent when its main file is nowhere to be found or cannot
// take its name.
std::optional<ProducedDownload> settle(const WitnessedPublication& publication, PublicationRecords::Use use) {
    const Located media = locate(publication.folder, publication.files.front());
    if (media.where == Located::Where::gone) return std::nullopt;
    std::vector<Located> sides;
    for (std::size_t i = 1; i < publication.files.size(); ++i) {
        Located side = locate(publication.folder, publication.files[i]);
        if (side.where != Located::Where::gone) sides.push_back(std::move(side));
    }
    if (use == PublicationRecords::Use::complete) {
        // As the publication moves them: the side files first, the media
        // last, so that a file under the media's name has all of its own.
        std::vector<const Located*> movedNow;
        for (auto& side : sides) {
            if (side.where != Located::Where::moving) continue;
            // A side file whose name is taken is left where it is, for the
            // sweep of leftovers.
            side.where = finishMove(side, publication.replaced) ? Located::Where::placed : Located::Where::gone;
            if (side.where == Located::Where::placed) movedNow.push_back(&side);
        }
        if (media.where == Located::Where::moving && !finishMove(media, publication.replaced)) {
            // Its name is someone else's: the publication never happened.
            for (const Located* side : movedNow) renameNoReplace(side->target.c_str(), side->path.c_str());
            return std::nullopt;
        }
        for (const auto& gone : publication.replaced)
            if (hasIdentity(gone.source, gone)) ::unlink(gone.source.c_str());
    }
    ProducedDownload produced = ProducedDownload::fromMedia(media.target);
    for (const auto& side : sides) {
        if (side.where == Located::Where::gone) continue;
        if (auto output = ProducedOutput::of(side.target)) produced.files.push_back(std::move(*output));
        if (side.target.extension() == ".jpg" && side.target.stem() == media.target.stem())
            produced.thumbnail = side.target;
    }
    return produced;
}

// A download that had reached its private staging folder and not yet the
// user's: what it moved there from its scratch folder goes back, so that
// the run that comes next takes it up instead of fetching it again. Files
// made in the staging folder itself go with it.
void returnToScratch(const std::vector<RecordedPublication>& lines, std::size_t last) {
    for (std::size_t i = last + 1; i-- > 0;) {
        const WitnessedPublication& publication = lines[i].publication;
        if (!isStagingFolder(publication.folder)) return;
        for (const auto& file : publication.files) {
            if (file.source.parent_path() == publication.folder) continue;
            const Located staged = locate(publication.folder, file);
            if (staged.where == Located::Where::placed)
                renameNoReplace(staged.path.c_str(), file.source.c_str());
        }
    }
}

}  // namespace

PublicationRecords::PublicationRecords(fs::path folder) : folder_(std::move(folder)) {}

fs::path PublicationRecords::besideJobsFile(const fs::path& jobsFile) {
    return fs::path(jobsFile).replace_extension("publishing");
}

fs::path PublicationRecords::fileOf(std::string_view jobId) const { return folder_ / sha256Hex(jobId); }

void PublicationRecords::append(std::string_view jobId, const std::string& line) const {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) throw EngineError::http(std::string(recordFailure));
    const fs::path file = fileOf(jobId);
    const int raw = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) throw EngineError::http(std::string(recordFailure));
    const FileDescriptor out(raw);
    // A line cut short by an earlier end of the process stays a line of
    // its own, which reads as nothing.
    struct stat info {};
    std::string bytes = line;
    if (::fstat(out.get(), &info) == 0 && info.st_size > 0) {
        char last = '\n';
        if (::pread(out.get(), &last, 1, info.st_size - 1) == 1 && last != '\n') bytes.insert(bytes.begin(), '\n');
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EngineError::http(std::string(recordFailure));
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

std::set<std::string> PublicationRecords::recordedJobs() const {
    std::set<std::string> jobs;
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        for (const auto& line : readRecord(entry->path())) {
            // The file's name says whose record it is; a line that says
            // otherwise is not believed.
            if (line.jobId.empty()) continue;
            if (fileOf(line.jobId).filename() == entry->path().filename()) jobs.insert(line.jobId);
            break;
        }
    }
    return jobs;
}

PublicationRecords::Witness::Witness(const PublicationRecords& records, std::string jobId)
    : records_(records), jobId_(std::move(jobId)) {}

void PublicationRecords::Witness::aboutToPublish(const WitnessedPublication& publication) {
    records_.append(jobId_, encodeLine(jobId_, publication));
}

std::optional<FoundPublication> PublicationRecords::published(std::string_view jobId, Use use) const {
    const std::vector<RecordedPublication> lines = readRecord(fileOf(jobId));
    // The latest publication that reached the user's folder made the
    // download's file (an audio export publishes after the media it was made
    // from); one whose file is gone (an export that failed) leaves the one
    // before it.
    for (std::size_t i = lines.size(); i-- > 0;) {
        const WitnessedPublication& publication = lines[i].publication;
        if (isStagingFolder(publication.folder)) {
            if (use == Use::complete) returnToScratch(lines, i);
            return std::nullopt;
        }
        auto produced = settle(publication, use);
        if (!produced) continue;
        const bool exported = std::any_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                          [](const auto& line) { return !line.publication.replaced.empty(); });
        return FoundPublication{std::move(*produced), exported};
    }
    return std::nullopt;
}

}  // namespace tavro
