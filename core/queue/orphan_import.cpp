/*
 * Turns unlisted media files in a folder into library rows in three steps. The scan filters
 * directory entries by name, known path, file identity and age; the inspection checks each
 * candidate while that identity still holds; and the row builder maps the check's verdict to a
 * state. The identity taken by the scan ties the steps together, since a file may change between
 * them. The known paths handed to the scan must come from the same canonical form it computes, or
 * listed files would be found again.
 */
#include "core/queue/orphan_import.h"

#include <dirent.h>
#include <stdlib.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

#include "core/media/output_checks.h"
#include "core/model/engine_error.h"
#include "core/queue/file_verification.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// A dot in first place starts a hidden name, not an extension: ".mp4" gives an empty extension,
// and stemOf returns it whole.
std::string_view extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string_view stemOf(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Puts the clock's time on the scale of a file identity's modified time, so that the two can be
// subtracted.
double referenceSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() -
           static_cast<double>(referenceDateUnixSeconds);
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

}  // namespace

bool isOrphanMediaName(std::string_view fileName) {
    static constexpr std::array<std::string_view, 5> extensions{"mp4", "mkv", "webm", "m4a", "mov"};
    const std::string extension = text::lowercased(extensionOf(fileName));
    for (auto media : extensions)
        if (extension == media) return true;
    return false;
}

// Looks at the extension inside the stem: "clip.f137.mp4" has the stem "clip.f137", whose "f137"
// marks an unmerged format. "clip.mp4.part" is not caught here, because its inner extension is
// "mp4"; the scan drops it through isOrphanMediaName, so it needs both tests.
bool isPartialFileName(std::string_view fileName) {
    if (fileName.starts_with('.')) return true;
    const std::string inner = text::lowercased(extensionOf(stemOf(fileName)));
    if (inner == "part" || inner == "temp" || inner == "tmp" || inner == "ytdl") return true;
    // At least one digit must follow the "f", so "clip.f.mp4" is no partial file.
    if (inner.size() >= 2 && inner[0] == 'f') {
        bool digits = true;
        // The cast matters: isdigit is undefined for negative values, which bytes of a UTF-8 name
        // can be where char is signed.
        for (std::size_t i = 1; i < inner.size(); ++i)
            digits = digits && std::isdigit(static_cast<unsigned char>(inner[i]));
        if (digits) return true;
    }
    return false;
}

std::string CanonicalPaths::of(const fs::path& path) {
    const fs::path standard = path.lexically_normal();
    const std::string parent = standard.parent_path().string();
    auto found = folders_.find(parent);
    if (found == folders_.end()) {
        std::string resolved = parent;
        // realpath allocates the result, hence the free deleter. When the folder cannot be
        // resolved, its normalised text is cached and used instead.
        if (std::unique_ptr<char, decltype(&free)> real(realpath(parent.c_str(), nullptr), &free); real)
            resolved = real.get();
        found = folders_.emplace(parent, std::move(resolved)).first;
    }
    return (fs::path(found->second) / standard.filename()).string();
}

std::vector<OrphanCandidate> scanOrphans(const fs::path& folder, const std::set<std::string>& known,
                                         std::size_t limit, std::chrono::system_clock::time_point now,
                                         std::size_t maxEntries) {
    std::unique_ptr<DIR, DirectoryCloser> directory(opendir(folder.c_str()));
    if (!directory) throw EngineError::http(std::string(OrphanImportMessages::folderUnreadable));

    const double current = referenceSeconds(now);
    CanonicalPaths canonical;
    std::vector<OrphanCandidate> candidates;
    std::size_t entries = 0;
    while (candidates.size() < limit && entries < maxEntries) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end;
        // only clearing it before each call tells the two apart.
        errno = 0;
        const dirent* entry = readdir(directory.get());
        if (!entry) {
            if (errno != 0) throw EngineError::http(std::string(OrphanImportMessages::folderUnreadable));
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // Counted before the filters, so skipped entries use up maxEntries too, while `limit`
        // counts accepted candidates only.
        ++entries;
        if (isPartialFileName(name) || !isOrphanMediaName(name)) continue;
        const fs::path file = folder / std::string(name);
        if (known.contains(canonical.of(file))) continue;
        // The entry's own attributes: a link, a folder or anything but a
        // regular file has no identity.
        const auto identity = FileIdentity::read(file);
        if (!identity) continue;
        const double age = current - identity->modified;
        // Ages from -60 to 15 seconds are skipped. A file dated 30 seconds ahead waits, but one
        // dated an hour ahead (-3600) is taken, since it would otherwise stay out until its date
        // had passed.
        if (!(age > OrphanImportLimits::settleSeconds || age < -OrphanImportLimits::futureToleranceSeconds)) continue;
        candidates.push_back(OrphanCandidate{file, *identity});
    }
    return candidates;
}

// Gives exactly one result per candidate, in the same order, even after a stop, so callers can
// pair them without searching.
std::vector<std::pair<OrphanCandidate, FileCheck>> inspectOrphans(const std::vector<OrphanCandidate>& candidates,
                                                                  const std::optional<fs::path>& probe,
                                                                  std::int64_t minimumBytes,
                                                                  double probeTimeoutSeconds, std::stop_token token,
                                                                  const MonotonicClock& clock) {
    std::vector<std::pair<OrphanCandidate, FileCheck>> results;
    results.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        std::optional<FileCheck> kept;
        if (!token.stop_requested()) {
            const auto current = FileIdentity::read(candidate.file);
            if (current && *current == candidate.identity) {
                FileCheck check =
                    Completeness::inspect(candidate.file, probe, minimumBytes, probeTimeoutSeconds, token, clock);
                // The second comparison ensures that the verdict belongs to the scanned file and
                // not to one that replaced it during the check.
                if (check.identity && *check.identity == candidate.identity) kept = std::move(check);
            }
        }
        if (!kept) kept = Completeness::inconclusive(true, 0);
        results.emplace_back(candidate, std::move(*kept));
    }
    return results;
}

JobSummary importedOrphanRow(const std::string& jobId, const fs::path& file, const FileCheck& checked) {
    const FileCheck result = resultForMediaRow(checked);
    JobSummary row;
    row.jobId = jobId;
    row.title = file.stem().string();
    // Only an invalid verdict makes an error row; an inconclusive file is still done, with the
    // reason as its message and `verified` left unset.
    row.state = result.verdict == FileCheck::Verdict::invalid ? JobSummary::State::error : JobSummary::State::done;
    row.path = file.string();
    if (result.verdict != FileCheck::Verdict::verified) row.message = result.reason;
    row.fileBytes = result.bytes;
    row.durationSeconds = result.durationSeconds;
    if (result.verdict == FileCheck::Verdict::verified) row.verified = true;
    if (result.verdict == FileCheck::Verdict::invalid) row.verified = false;
    row.category = JobCategory::video;
    return row;
}

std::string newOrphanJobId() { return "file:" + text::lowercased(makeUuid()); }

}  // namespace tavro
