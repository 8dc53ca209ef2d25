#include "core/engine/streamed_join.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t noTrack = static_cast<std::size_t>(-1);

}  // namespace

std::unique_ptr<StreamedJoin> StreamedJoin::start(const FFmpegRemuxer& remuxer, const SegmentPlan& plan,
                                                  const PlanKeys& keys, const fs::path& outputDirectory,
                                                  const fs::path& workingDirectory, std::stop_token token) {
    std::unique_ptr<StreamedJoin> joined(new StreamedJoin());
    joined->remuxer_ = &remuxer;
    joined->outputDirectory_ = outputDirectory;
    joined->all_ = plan.allMedia();
    joined->places_.assign(joined->all_.size(), {noTrack, 0});
    joined->ranges_.assign(joined->all_.size(), Place{});
    // The tracks as the media tool splits them: each initialization section
    // ahead of the track its name's letter names.
    std::vector<std::size_t> video;
    std::vector<std::size_t> audio;
    bool videoInit = false;
    bool audioInit = false;
    std::size_t index = 0;
    for (const PlannedSegment& init : plan.initSegments) {
        if (init.outputName.starts_with('v')) {
            video.push_back(index);
            videoInit = true;
        } else if (init.outputName.starts_with('a')) {
            audio.push_back(index);
            audioInit = true;
        } else {
            return nullptr;
        }
        ++index;
    }
    for (std::size_t i = 0; i < plan.video.size(); ++i) video.push_back(index++);
    for (std::size_t i = 0; i < plan.audio.size(); ++i) audio.push_back(index++);
    // A track that is only an initialization section has nothing to join.
    if (video.size() == (videoInit ? 1u : 0u)) video.clear();
    if (audio.size() == (audioInit ? 1u : 0u)) audio.clear();

    std::vector<std::pair<std::vector<std::size_t>, bool>> chosen;  // pieces, transport stream
    if (!video.empty()) chosen.emplace_back(std::move(video), !videoInit);
    if (!audio.empty()) chosen.emplace_back(std::move(audio), !audioInit);
    if (chosen.empty()) return nullptr;

    const bool toFiles = chosen.size() > 1 && (videoInit || audioInit);
    if (toFiles) {
        fs::create_directories(workingDirectory);
    } else {
        joined->mux_ = std::make_unique<StreamingMux>(remuxer.ffmpegPath(), chosen.size(), outputDirectory, token);
    }
    for (std::size_t t = 0; t < chosen.size(); ++t) {
        Track track;
        track.pieces = std::move(chosen[t].first);
        for (std::size_t position = 0; position < track.pieces.size(); ++position) {
            joined->places_[track.pieces[position]] = {t, position};
        }
        track.decryptor = std::make_unique<SegmentDecryptor>(keys);
        joined->tracks_.push_back(std::move(track));
    }
    for (std::size_t t = 0; t < joined->tracks_.size(); ++t) {
        Track& track = joined->tracks_[t];
        OrderedTrackJoin::Options options;
        options.transportStream = chosen[t].second;
        // Read and decrypted on the join's own thread, with the track's own
        // decryptor. The join and its tracks outlive the thread (see the
        // destructor).
        options.reader = [self = joined.get(), t](std::size_t position, const fs::path& file) {
            return self->readPiece(t, position, file);
        };
        FileDescriptor sink;
        if (toFiles) {
            track.file = workingDirectory / (".streamed-" + std::to_string(t) + ".mp4");
            sink = FileDescriptor(::open(track.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (sink.get() < 0) throw std::system_error(errno, std::generic_category(), "open " + track.file.string());
        } else {
            sink = joined->mux_->takeInput(t);
        }
        track.join = std::make_unique<OrderedTrackJoin>(track.pieces.size(), std::move(sink), std::move(options));
    }
    return joined;
}

StreamedJoin::~StreamedJoin() {
    if (mux_) mux_->abandon();
    std::vector<fs::path> files;
    for (const Track& track : tracks_) files.push_back(track.file);
    tracks_.clear();
    for (const fs::path& file : files) {
        if (!file.empty()) ::unlink(file.c_str());
    }
}

void StreamedJoin::removeJoinedFiles() {
    for (const Track& track : tracks_) {
        if (!track.file.empty()) ::unlink(track.file.c_str());
    }
}

void StreamedJoin::pieceReady(std::size_t index, const fs::path& file) {
    if (index >= places_.size()) return;
    const auto [track, position] = places_[index];
    if (track == noTrack) return;
    tracks_[track].join->pieceReady(position, file);
}

void StreamedJoin::pieceReady(std::size_t index, const fs::path& file, std::int64_t offset, std::int64_t size) {
    if (index >= places_.size() || offset < 0 || size < 0) return;
    const auto [track, position] = places_[index];
    if (track == noTrack) return;
    // Handed to the join thread by the join's own lock.
    ranges_[index] = Place{offset, size};
    tracks_[track].join->pieceReady(position, file);
}

std::optional<std::span<const std::uint8_t>> StreamedJoin::readPiece(std::size_t t, std::size_t position,
                                                                    const fs::path& file) {
    Track& track = tracks_[t];
    const std::size_t index = track.pieces[position];
    const PlannedSegment& piece = all_[index];
    const Place place = ranges_[index];
    if (place.offset < 0) return track.decryptor->plainBytes(piece, file);

    const auto fail = [&file](int error) {
        throw std::system_error(error, std::generic_category(), "reading a downloaded piece " + file.string());
    };
    if (track.source.get() < 0 || track.sourcePath != file) {
        track.source = FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (track.source.get() < 0) fail(errno);
        track.sourcePath = file;
    }
    const auto size = static_cast<std::size_t>(place.size);
    if (size > track.capacity) {
        track.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        track.capacity = size;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(track.source.get(), track.buffer.get() + done, size - done,
                                  static_cast<off_t>(place.offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        if (n == 0) fail(EIO);
        done += static_cast<std::size_t>(n);
    }
    const std::span<std::uint8_t> bytes(track.buffer.get(), size);
    if (const auto plain = track.decryptor->plainBytes(piece, bytes)) return plain;
    return std::span<const std::uint8_t>(bytes);
}

std::optional<fs::path> StreamedJoin::finish(const std::string& baseName, std::stop_token token) {
    // A track whose reader went away is no loss when ffmpeg then ends
    // well: with two tracks it stops at the end of the shorter one, as the
    // ordinary join's run does; when it fails, so does the finish below.
    bool whole = true;
    for (Track& track : tracks_) {
        const bool joined = track.join->finish(token);
        whole = (joined || track.join->readerLeft()) && whole;
    }
    if (!whole) {
        if (mux_) mux_->abandon();
        removeJoinedFiles();
        return std::nullopt;
    }
    if (!mux_) {
        // Joined to disk: one remux of the two files, as the ordinary join
        // would make of them (Matroska included), so its errors are final.
        try {
            const fs::path made = remuxer_->muxTracks({tracks_[0].file}, {tracks_[1].file}, outputDirectory_,
                                                      baseName, token);
            removeJoinedFiles();
            return made;
        } catch (...) {
            removeJoinedFiles();
            throw;
        }
    }
    try {
        return mux_->finish(baseName, token);
    } catch (const EngineError& error) {
        if (error.is(EngineError::Case::cancelled)) throw;
        // ffmpeg could not make an MP4 of these tracks as one stream; the
        // ordinary join tries again, Matroska included.
        if (error.is(EngineError::Case::remux)) return std::nullopt;
        throw;
    }
}

}  // namespace tavro
