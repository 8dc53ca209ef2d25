#pragma once
// Who hears of a publication before it happens. Work that is about to give
// finished files their names in a user's folder tells the witness installed
// on its thread which files are about to move into which folder, under which
// names, each with the identity (device, inode, size) it keeps there: a move
// within one volume keeps a file's inode, and a copy is told about once it
// is written, before it takes its name. Whoever ran the work can then, after
// a crash, find the files where they went or finish moving them under the
// names they were to take, and never fetch or publish the same download
// twice.
//
// A publication may also replace files (an audio export replaces the video
// it was made from): those go once the new files have their names.
//
// The witness also hears when the media of a download is complete, before
// anything else is made from it, so it can start its own reading of the
// file at once.
//
// The witness belongs to one thread for the life of a Scope; without one,
// publication tells nobody.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro {

struct WitnessedFile {
    std::filesystem::path source;  // where it lies before the move
    std::string name;              // the name it takes in the folder; empty for a replaced file
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bytes = 0;

    bool operator==(const WitnessedFile&) const = default;
};

struct WitnessedPublication {
    std::filesystem::path folder;
    // The main file first; side files (a thumbnail, subtitles) after it.
    std::vector<WitnessedFile> files;
    // What goes once `files` have their names, each where it lies now.
    std::vector<WitnessedFile> replaced;

    bool operator==(const WitnessedPublication&) const = default;
};

// One file about to take `name` in the folder of its publication.
struct PublicationMove {
    std::filesystem::path from;
    std::string name;
};

class PublicationWitness {
public:
    virtual ~PublicationWitness() = default;

    // The files of `publication` are about to take their names. Called
    // before any of them moves; a throw stops the publication with that
    // error.
    virtual void aboutToPublish(const WitnessedPublication& publication) = 0;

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

// Tells the current witness, if any, of `moves` (the main file first) about
// to take their names in `folder`, and of `replaced` files that go after
// them; files whose identity cannot be read are left out.
void witnessPublication(const std::vector<PublicationMove>& moves, const std::filesystem::path& folder,
                        const std::vector<std::filesystem::path>& replaced = {});

// Tells the current witness, if any, that `media` is complete.
void witnessMediaComplete(const std::filesystem::path& media) noexcept;

}  // namespace tavro
