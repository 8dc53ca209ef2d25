/*
 * Runs ffmpeg on its own thread while callers feed it one or two tracks through pipes, so the
 * tracks need not be stored as files first. The constructor starts the run, takeInput hands out
 * the writing ends, and finish waits for ffmpeg and publishes its output. Abandoning or destroying
 * the object stops the run and removes the temporary output instead.
 */
#include "core/media/streaming_mux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/media/ffmpeg_runner.h"
#include "core/media/output_publication.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

std::vector<std::string> StreamingMux::arguments(std::size_t tracks, const fs::path& output) {
    // As the stream copy of files (FFmpegRemuxer::muxArguments), the inputs
    // being the pipes.
    std::vector<std::string> args = {"-nostdin", "-y", "-i", "pipe:3"};
    // The numbers follow the order in which the constructor passes the reading ends: the first
    // track is 3, the second 4.
    if (tracks > 1) args.insert(args.end(), {"-i", "pipe:4"});
    args.insert(args.end(), {"-c", "copy"});
    if (tracks > 1) args.push_back("-shortest");
    args.push_back(output.string());
    return args;
}

namespace {

HeldTemporary remuxOutput(std::size_t tracks, const fs::path& outputDirectory) {
    // Tested before the folder is created, so a wrong track count leaves nothing on disk.
    if (tracks < 1 || tracks > 2) throw EngineError::remux("no inputs");
    fs::create_directories(outputDirectory);
    return HeldTemporary::file(outputDirectory, "remux", ".mp4");
}

}  // namespace

StreamingMux::StreamingMux(fs::path ffmpeg, std::size_t tracks, fs::path outputDirectory, std::stop_token token)
    : output_(remuxOutput(tracks, outputDirectory)) {
    std::vector<FileDescriptor> readEnds;
    for (std::size_t i = 0; i < tracks; ++i) {
        int ends[2];
        // Close-on-exec keeps unrelated child processes from inheriting a writing end; with a
        // stray copy open, ffmpeg would not see the end of its input.
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        readEnds.emplace_back(ends[0]);
        inputs_.emplace_back(ends[1]);
        // A larger pipe where the system allows it; the default works too.
        (void)::fcntl(ends[1], F_SETPIPE_SZ, StreamingMuxLimits::pipeBytes);
    }
    // The run listens to this object's own stop source. The caller's token is forwarded to it, and
    // stopAndWait can trigger it without that token.
    forward_.emplace(token, std::function<void()>([this] { stop_.request_stop(); }));
    // The thread uses this object's members, so it must be joined before they are destroyed.
    runner_ = std::thread([this, ffmpeg = std::move(ffmpeg), tracks, readEnds = std::move(readEnds)]() mutable {
        std::vector<int> passed;
        for (const FileDescriptor& end : readEnds) passed.push_back(end.get());
        try {
            FFmpegRunner::run(ffmpeg, arguments(tracks, output_.path()), std::nullopt, stop_.get_token(), passed);
        } catch (...) {
            // An exception leaving a thread would end the program. It is kept for finish, which
            // reads it only after the join and so needs no lock.
            failure_ = std::current_exception();
        }
        // The reading ends go with ffmpeg: a writer still at work then gets
        // EPIPE instead of waiting for a reader that never comes.
        readEnds.clear();
    });
}

StreamingMux::~StreamingMux() {
    stopAndWait();
    // Removal waits until the run has ended, as ffmpeg might otherwise still be writing the file.
    output_.remove();
}

// An index out of range throws. Once taken, an input ends only when its new owner closes it.
FileDescriptor StreamingMux::takeInput(std::size_t index) { return std::move(inputs_.at(index)); }

// May be called repeatedly, as the destructor does after abandon or finish.
void StreamingMux::stopAndWait() {
    inputs_.clear();
    stop_.request_stop();
    if (runner_.joinable()) runner_.join();
}

void StreamingMux::abandon() {
    stopAndWait();
    output_.remove();
}

fs::path StreamingMux::finish(const std::string& baseName, std::stop_token token) {
    inputs_.clear();  // any input not taken ends here
    // Taken inputs must be closed by now: ffmpeg waits for their end, and this join waits for
    // ffmpeg.
    if (runner_.joinable()) runner_.join();
    // Tested before the stored failure, so a run stopped through this token is reported as
    // cancelled and not as an ffmpeg error.
    throwIfCancelled(token);
    if (failure_) std::rethrow_exception(failure_);
    const fs::path folder = output_.path().parent_path();
    const fs::path published = OutputPublication::publish(output_.path(), {}, folder, baseName,
                                                          DownloadDestination::Collision::keepBoth, {},
                                                          DestinationStorageKind::local(), token);
    return published;
}

}  // namespace tavro
