/*
 * Converts a download to audio in a temporary file beside it and gives that file its final name
 * only once ffmpeg has succeeded and the result is not empty. The temporary shares the source's
 * folder, so the last step is a rename within one directory and not a copy. From there the path
 * splits: a result with the source's own name replaces it, any other takes the first free name and
 * the source is unlinked afterwards. Until that last step the source is only read, which is why a
 * failed conversion leaves it intact.
 */
#include "core/media/audio_export.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/media/ffmpeg_runner.h"
#include "core/media/publication_witness.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "core/platform/held_temporary.h"
#include "core/platform/no_replace_rename.h"

namespace tavro::AudioExport {

namespace fs = std::filesystem;

// Must stay in step with codecArguments(): ffmpeg picks the container from the output's extension,
// so each codec needs one that can hold it. A copied stream may have nearly any codec, hence
// Matroska's "mka".
std::string extensionFor(MediaOutput::Audio format) {
    switch (format) {
        case MediaOutput::Audio::original:
            return "mka";
        case MediaOutput::Audio::mp3:
            return "mp3";
        case MediaOutput::Audio::m4a:
            return "m4a";
    }
    return "mka";
}

std::vector<std::string> codecArguments(MediaOutput::Audio format) {
    switch (format) {
        case MediaOutput::Audio::original:
            return {"-c:a", "copy"};
        case MediaOutput::Audio::mp3:
            // For libmp3lame, -q:a selects variable bit rate, and 0 is its highest quality.
            return {"-c:a", "libmp3lame", "-q:a", "0"};
        case MediaOutput::Audio::m4a:
            return {"-c:a", "aac", "-b:a", "256k"};
    }
    return {"-c:a", "copy"};
}

namespace {

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int error) {
    throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

// Moves the finished export to the first free name, never replacing one: a
// name taken between the check and the move just moves on to the next. The
// witness hears of each name before the move to it, and of the source,
// which goes once the export has its name.
fs::path publishNumbered(const fs::path& temporary, const fs::path& source, const fs::path& folder,
                         const std::string& stem, const std::string& ext) {
    // Leaves only by return or exception. With "talk.mp3" taken, n = 2 tries "talk (2).mp3"; there
    // is no "(1)".
    for (long long n = 1;; ++n) {
        const std::string name = n == 1 ? stem + "." + ext : stem + " (" + std::to_string(n) + ")." + ext;
        const fs::path candidate = folder / name;
        std::error_code ignored;
        // symlink_status looks at the link itself, so a dangling link also counts as a taken name.
        if (fs::exists(fs::symlink_status(candidate, ignored))) continue;
        witnessPublication({{temporary, name}}, folder, {source});
        if (renameNoReplace(temporary.c_str(), candidate.c_str()) == 0) return candidate;
        const int error = errno;
        if (error == EEXIST) continue;
        fail("could not move the audio file into place", temporary, candidate, error);
    }
}

}  // namespace

fs::path exportAudio(const fs::path& ffmpeg, const fs::path& source, MediaOutput::Audio format,
                     std::stop_token token) {
    const std::string ext = extensionFor(format);
    const fs::path folder = source.parent_path();
    const std::string stem = source.stem().string();
    const fs::path plain = folder / (stem + "." + ext);
    // True for "song.mka" exported as original. Numbering would find the source's own name taken
    // and produce "song (2).mka".
    const bool inPlace = plain == source;

    const HeldTemporary held = HeldTemporary::file(folder, "audio", "." + ext);
    const fs::path& temporary = held.path();
    std::vector<std::string> args = {"-nostdin", "-y", "-v", "error", "-i", FFmpegRunner::inputArgument(source),
                                     "-map", "0:a:0", "-vn"};
    // ffmpeg applies options to the next file named, so these must come before the output path.
    for (auto& argument : codecArguments(format)) args.push_back(std::move(argument));
    args.push_back(temporary.string());
    FFmpegRunner::run(ffmpeg, args, timeoutSeconds, token);
    // The token is not consulted after this point; a later cancellation no longer stops the
    // publication.
    throwIfCancelled(token);

    struct stat info {};
    if (::stat(temporary.c_str(), &info) != 0) {
        throw fs::filesystem_error("could not read the audio file", temporary,
                                   std::error_code(errno, std::generic_category()));
    }
    if (info.st_size <= 0) throw EngineError::remux("Audio conversion produced no output.");

    if (inPlace) {
        // The one deliberate replacement: the download becomes its own
        // audio file in one atomic step.
        witnessPublication({{temporary, source.filename().string()}}, folder, {source});
        if (::rename(temporary.c_str(), source.c_str()) != 0) {
            fail("could not replace the downloaded file", temporary, source, errno);
        }
        return source;
    }
    const fs::path destination = publishNumbered(temporary, source, folder, stem, ext);
    ::unlink(source.c_str());
    return destination;
}

}  // namespace tavro::AudioExport
