/*
 * Reports files that are about to move to an observer held in one thread-local pointer, which
 * nested scopes save and restore. Each file's identity is read from disk at the moment of the
 * call, so the call must come while the files still lie at their old paths. With no observer
 * installed, both reporting functions return without touching the disk.
 */
#include "core/media/publication_witness.h"

#include <sys/stat.h>

#include <optional>

namespace tavro {
namespace {

// One per thread, set only through a Scope on that thread.
thread_local PublicationWitness* installed = nullptr;

// lstat does not follow links, so a symbolic link fails the regular-file test and gives nothing,
// as a missing file does.
std::optional<WitnessedFile> identified(const std::filesystem::path& file, std::string name) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return WitnessedFile{file, std::move(name), static_cast<std::uint64_t>(info.st_dev),
                         static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size)};
}

}  // namespace

PublicationWitness* PublicationWitness::current() { return installed; }

PublicationWitness::Scope::Scope(PublicationWitness& witness) : previous_(installed) { installed = &witness; }

// Scopes must end on their own thread in the reverse order of their start, since each puts back
// the pointer it found.
PublicationWitness::Scope::~Scope() { installed = previous_; }

void witnessPublication(const std::vector<PublicationMove>& moves, const std::filesystem::path& folder,
                        const std::vector<std::filesystem::path>& replaced) {
    PublicationWitness* const witness = installed;
    if (!witness) return;
    WitnessedPublication publication{folder, {}, {}};
    publication.files.reserve(moves.size());
    for (const auto& move : moves)
        if (auto file = identified(move.from, move.name)) publication.files.push_back(std::move(*file));
    for (const auto& file : replaced)
        if (auto gone = identified(file, {})) publication.replaced.push_back(std::move(*gone));
    // Replaced files alone are not reported: at least one moving file must have been identified.
    if (!publication.files.empty()) witness->aboutToPublish(publication);
}

void witnessMediaComplete(const std::filesystem::path& media) noexcept {
    if (PublicationWitness* const witness = installed) witness->mediaComplete(media);
}

}  // namespace tavro
