#pragma once
// Who hears of a publication before it happens. Work that is about to give
// finished files their names in a user's folder tells the witness installed
// on its thread which files are about to move into which folder, each with
// the identity (device, inode, size) it keeps there: a move within one
// volume keeps a file's inode, and a copy is told about once it is written,
// before it takes its name. Whoever ran the work can then find the files in
// that folder after a crash, whatever names they took, and never fetch or
// publish the same download twice.
//
// The witness also hears when the media of a download is complete, before
// anything else is made from it, so it can start its own reading of the
// file at once.
//
// The witness belongs to one thread for the life of a Scope; without one,
// publication tells nobody.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavro {

struct WitnessedFile {
    std::filesystem::path source;  // where it lies before the move
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bytes = 0;

    bool operator==(const WitnessedFile&) const = default;
};

class PublicationWitness {
public:
    virtual ~PublicationWitness() = default;

    // `files` (the main file first) are about to take their names in
    // `folder`. Called before any of them moves; a throw stops the
    // publication with that error.
    virtual void aboutToPublish(const std::vector<WitnessedFile>& files, const std::filesystem::path& folder) = 0;

    // The media file at `media` is written in full: from here on it may
    // move or be read, but not change. Never throws.
    virtual void mediaComplete(const std::filesystem::path& media) noexcept { (void)media; }

    // The witness of the calling thread, or null.
    static PublicationWitness* current();

    // Installs a witness on the calling thread until its end.
    class Scope {
    public:
        explicit Scope(PublicationWitness& witness);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PublicationWitness* previous_;
    };
};

// Tells the current witness, if any, of `files` about to move into `folder`;
// files whose identity cannot be read are left out.
void witnessPublication(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder);

// Tells the current witness, if any, that `media` is complete.
void witnessMediaComplete(const std::filesystem::path& media) noexcept;

}  // namespace tavro
