#pragma once
// One ffmpeg run that joins the tracks of a segmented download into one MP4
// while the pieces are still being fetched: each track's bytes are written
// into a pipe that ffmpeg reads as one input (the stream copy of
// FFmpegRemuxer::remux, reading "pipe:3" and "pipe:4" instead of files). The
// fetch and the remux then run together, and no joined copy of a track is
// written to disk.
//
// The owner writes each track (OrderedTrackJoin takes the writing ends),
// closes every input, then calls finish(). Only a run whose every input was
// written whole may be finished: a track cut short still ends ffmpeg
// normally, with a shorter file. Anything else ends with abandon() or the
// destructor, which stop ffmpeg and remove what it wrote.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/platform/held_temporary.h"

namespace tavro {

namespace StreamingMuxLimits {
// Each pipe holds this much, so that a track is not held up by every small
// delay of the tool.
inline constexpr int pipeBytes = 1 << 20;
}  // namespace StreamingMuxLimits

class StreamingMux {
public:
    // Starts ffmpeg on `tracks` inputs (1 or 2: video, then audio) writing a
    // held temporary file (".tavro-remux-<UUID>.mp4") in `outputDirectory`.
    // Stopping `token` stops ffmpeg. Throws std::system_error when the pipes
    // or the file cannot be made, and EngineError::remux when ffmpeg cannot
    // start.
    StreamingMux(std::filesystem::path ffmpeg, std::size_t tracks, std::filesystem::path outputDirectory,
                 std::stop_token token);
    // Stops ffmpeg if it still runs and removes its output.
    ~StreamingMux();
    StreamingMux(const StreamingMux&) = delete;
    StreamingMux& operator=(const StreamingMux&) = delete;

    // The writing end of track `index`'s pipe; the caller owns it from now.
    FileDescriptor takeInput(std::size_t index);

    // Waits for ffmpeg to end (every input closed by then) and publishes its
    // file as "<baseName>.mp4" in the output folder, under the first free
    // name of that stem. Throws ffmpeg's EngineError::remux,
    // CancellationError, and the publication's errors; afterwards nothing of
    // the run is left but the published file.
    std::filesystem::path finish(const std::string& baseName, std::stop_token token);

    // Stops ffmpeg at once and waits for it; its output is removed.
    void abandon();

    // ffmpeg's arguments for `tracks` inputs read from descriptors 3 (and 4).
    static std::vector<std::string> arguments(std::size_t tracks, const std::filesystem::path& output);

private:
    void stopAndWait();

    HeldTemporary output_;
    std::vector<FileDescriptor> inputs_;  // writing ends, until taken
    std::stop_source stop_;
    std::optional<std::stop_callback<std::function<void()>>> forward_;
    std::exception_ptr failure_;          // what ffmpeg's run threw
    std::thread runner_;
};

}  // namespace tavro
