/*
 * Joins the fetched pieces of a video and an audio track into one media file by stream copy. The
 * pieces are sorted by track, joined byte for byte where their format allows it, and handed to
 * ffmpeg, first for an mp4 and, if that fails, for an mkv. Each attempt writes to a held temporary
 * that is published under its final name only after ffmpeg has succeeded. The editing and probing
 * calls are passed on to their own modules, and the only state is the ffmpeg path, which is not
 * changed after construction.
 */
#include "core/media/ffmpeg_remuxer.h"

#include "core/media/audio_export.h"
#include "core/media/concat_list.h"
#include "core/media/ffmpeg_runner.h"
#include "core/media/media_probe.h"
#include "core/media/output_publication.h"
#include "core/media/segment_join.h"
#include "core/media/thumbnail_extraction.h"
#include "core/media/transport_stream_timeline.h"
#include "core/media/trim.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "core/model/segment_plan.h"
#include "core/platform/held_temporary.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& text, char letter) { return !text.empty() && text.front() == letter; }

// The extension alone tells a concat list from media, so a media input must not end in ".txt".
// ffmpeg applies options to the input that follows them, which is why these stand before "-i";
// "-safe 0" is needed because the list holds absolute paths, which the demuxer otherwise refuses.
void addInput(std::vector<std::string>& args, const fs::path& input) {
    if (input.extension() == ".txt") args.insert(args.end(), {"-f", "concat", "-safe", "0"});
    args.insert(args.end(), {"-i", FFmpegRunner::inputArgument(input)});
}

}  // namespace

std::vector<std::string> FFmpegRemuxer::muxArguments(const std::optional<fs::path>& video,
                                                     const std::optional<fs::path>& audio, const fs::path& output) {
    // "-y" lets ffmpeg write over the temporary that already holds the output name, and "-nostdin"
    // keeps it from waiting for an answer.
    std::vector<std::string> args = {"-nostdin", "-y"};
    if (video) addInput(args, *video);
    if (audio) addInput(args, *audio);
    args.insert(args.end(), {"-c", "copy"});
    // With two tracks the output ends with the shorter one: 60 s of video and 58 s of audio give
    // about 58 s.
    if (video && audio) args.push_back("-shortest");
    args.push_back(output.string());
    return args;
}

fs::path FFmpegRemuxer::mux(const std::vector<fs::path>& video, const std::vector<fs::path>& audio,
                            const fs::path& outputDirectory, const std::string& baseName, const std::string& extension,
                            const std::stop_token& token) const {
    // Every file of the run is a held temporary, removed however it ends.
    std::vector<HeldTemporary> lists;
    // An absent track gives no input, a single file is used directly, and several files become a
    // concat list. The list is stored in the outer vector because its file goes away with its
    // object and ffmpeg still has to read it.
    const auto trackInput = [&](const std::vector<fs::path>& files) -> std::optional<fs::path> {
        if (files.empty()) return std::nullopt;
        if (files.size() == 1) return files.front();
        lists.push_back(ConcatList::write(files, outputDirectory));
        return lists.back().path();
    };
    const auto videoInput = trackInput(video);
    const auto audioInput = trackInput(audio);
    if (!videoInput && !audioInput) throw EngineError::remux("no inputs");

    // No output format is passed to ffmpeg, so this extension is what selects the container.
    const HeldTemporary output = HeldTemporary::file(outputDirectory, "remux", "." + extension);
    run(muxArguments(videoInput, audioInput, output.path()), std::nullopt, token);
    // Reached only when the run did not throw, so a failed or cancelled join never appears under
    // the final name.
    return OutputPublication::publish(output.path(), {}, outputDirectory, baseName,
                                      DownloadDestination::Collision::keepBoth, {}, DestinationStorageKind::local(),
                                      token);
}

fs::path FFmpegRemuxer::remux(const SegmentPlan& plan, const std::vector<fs::path>& files,
                              const fs::path& outputDirectory, const std::string& baseName,
                              std::stop_token token) const {
    fs::create_directories(outputDirectory);

    // Listed in place: a track may hold 100,000 pieces.
    PlannedSegmentRefs videoPieces;
    PlannedSegmentRefs audioPieces;
    bool videoInit = false;
    bool audioInit = false;
    // The first letter of the output name assigns an initialization piece to its track; pieces
    // with any other letter are left out. These go in ahead of the media pieces, because a
    // fragmented MP4 cannot be read without its header in front.
    for (const auto& piece : plan.initSegments) {
        if (startsWith(piece.outputName, 'v')) {
            videoPieces.push_back(std::cref(piece));
            videoInit = true;
        } else if (startsWith(piece.outputName, 'a')) {
            audioPieces.push_back(std::cref(piece));
            audioInit = true;
        }
    }
    videoPieces.insert(videoPieces.end(), plan.video.begin(), plan.video.end());
    audioPieces.insert(audioPieces.end(), plan.audio.begin(), plan.audio.end());

    // The files of both tracks are looked up before either is joined, since joining deletes pieces
    // as it goes.
    std::vector<fs::path> videoFiles = SegmentJoin::filesFor(videoPieces, files);
    std::vector<fs::path> audioFiles = SegmentJoin::filesFor(audioPieces, files);

    // A track that starts with an initialization section is fragmented MP4:
    // its pieces are one file cut apart, so they join byte for byte. So do
    // transport stream pieces whose clock runs on from piece to piece, and
    // ffmpeg then reads one input instead of opening every piece; the others
    // go through the concat demuxer.
    const auto joinTrack = [&token](std::vector<fs::path>& trackFiles, bool init, const std::string& stem) {
        // Also guards the call to front() below against an empty track. An initialization piece
        // with one media piece already counts as two and is joined.
        if (trackFiles.size() < 2) return;
        const fs::path folder = trackFiles.front().parent_path();
        if (init) {
            trackFiles = {SegmentJoin::byteJoin(trackFiles, folder / (stem + ".mp4"), token)};
        } else if (TransportStreamTimeline::runsOn(trackFiles)) {
            // After a byte join the track is a single path, so mux gives it to ffmpeg directly. A
            // track that matches neither case keeps its several files, and mux writes a concat
            // list for them.
            trackFiles = {SegmentJoin::byteJoin(trackFiles, folder / (stem + ".ts"), token)};
        }
    };
    // The stems differ because both tracks may have their pieces in the same folder.
    joinTrack(videoFiles, videoInit, "v_joined");
    joinTrack(audioFiles, audioInit, "a_joined");

    return muxTracks(videoFiles, audioFiles, outputDirectory, baseName, token);
}

fs::path FFmpegRemuxer::muxTracks(const std::vector<fs::path>& video, const std::vector<fs::path>& audio,
                                  const fs::path& outputDirectory, const std::string& baseName,
                                  std::stop_token token) const {
    // Repeated here because this method can be called without remux; a folder that already exists
    // is not an error.
    fs::create_directories(outputDirectory);
    try {
        return mux(video, audio, outputDirectory, baseName, "mp4", token);
    } catch (const std::exception& error) {
        // A cancelled run must not start the second attempt. The token is checked as well, for a
        // stop that arrived while the mp4 attempt was failing for another reason. Any other error
        // is dropped here, so if the mkv attempt fails too, the caller sees only that second
        // error.
        if (isCancellation(error)) throw;
        throwIfCancelled(token);
    }
    // Streams mp4 cannot hold (some audio codecs, subtitles) fit in Matroska.
    return mux(video, audio, outputDirectory, baseName, "mkv", token);
}

void FFmpegRemuxer::run(const std::vector<std::string>& arguments, std::optional<double> timeoutSeconds,
                        std::stop_token token) const {
    FFmpegRunner::run(ffmpegPath_, arguments, timeoutSeconds, std::move(token));
}

std::string FFmpegRemuxer::sanitizeStderr(std::string_view text) { return FFmpegRunner::sanitizeStderr(text); }

std::optional<fs::path> FFmpegRemuxer::extractThumbnail(const fs::path& from, const fs::path& to,
                                                        double timeoutSeconds, std::stop_token token) const {
    return MediaThumbnail::extractThumbnail(ffmpegPath_, from, to, timeoutSeconds, std::move(token));
}

fs::path FFmpegRemuxer::exportAudio(const fs::path& source, MediaOutput::Audio format, std::stop_token token) const {
    return AudioExport::exportAudio(ffmpegPath_, source, format, std::move(token));
}

// The probes are given the ffprobe path by the caller and do not use the stored ffmpeg path.
MediaStreamSummary FFmpegRemuxer::probeStreamsAndDuration(const fs::path& media, const fs::path& ffprobe,
                                                          std::stop_token token) const {
    return MediaEditor::probeStreamsAndDuration(media, ffprobe, std::move(token));
}

std::vector<MediaChapter> FFmpegRemuxer::probeChapters(const fs::path& media, const fs::path& ffprobe,
                                                       std::stop_token token) const {
    return MediaEditor::probeChapters(media, ffprobe, std::move(token));
}

fs::path FFmpegRemuxer::trimMedia(const fs::path& input, const std::optional<fs::path>& outputDirectory,
                                  const TrimRange& range, TrimAccuracy accuracy,
                                  const std::optional<fs::path>& ffprobe, std::stop_token token) const {
    return MediaEditor::trimMedia(ffmpegPath_, input, outputDirectory, range, accuracy, ffprobe, std::move(token));
}

// Absent chapters and an empty list are different values, and both are passed on unchanged.
ChapterSplitResult FFmpegRemuxer::splitByChapters(const fs::path& input, const std::optional<fs::path>& outputDirectory,
                                                  const std::optional<std::vector<MediaChapter>>& chapters,
                                                  TrimAccuracy accuracy, const std::optional<fs::path>& ffprobe,
                                                  std::stop_token token) const {
    return MediaEditor::splitByChapters(ffmpegPath_, input, outputDirectory, chapters, accuracy, ffprobe,
                                        std::move(token));
}

}  // namespace tavro
