#include "core/media/publication_witness.h"

#include <sys/stat.h>

namespace tavro {
namespace {

// One per thread, set only through a Scope on that thread.
thread_local PublicationWitness* installed = nullptr;

}  // namespace

PublicationWitness* PublicationWitness::current() { return installed; }

PublicationWitness::Scope::Scope(PublicationWitness& witness) : previous_(installed) { installed = &witness; }

PublicationWitness::Scope::~Scope() { installed = previous_; }

void witnessPublication(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder) {
    PublicationWitness* const witness = installed;
    if (!witness) return;
    std::vector<WitnessedFile> identified;
    identified.reserve(files.size());
    for (const auto& file : files) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        identified.push_back({file, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                              static_cast<std::int64_t>(info.st_size)});
    }
    if (!identified.empty()) witness->aboutToPublish(identified, folder);
}

void witnessMediaComplete(const std::filesystem::path& media) noexcept {
    if (PublicationWitness* const witness = installed) witness->mediaComplete(media);
}

}  // namespace tavro
