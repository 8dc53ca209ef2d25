#pragma once
// The media tool: ffmpeg at a known place, joining fetched tracks without
// re-encoding, and the editing commands built on the same runner. Stateless;
// any number of calls may run at once.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/chapter_split.h"
#include "core/media/media_chapter.h"
#include "core/media/media_stream_summary.h"
#include "core/media/remuxer.h"
#include "core/media/trim_range.h"
#include "core/model/media_output.h"

namespace tavro {

class FFmpegRemuxer final : public Remuxer {
public:
    explicit FFmpegRemuxer(std::filesystem::path ffmpegPath) : ffmpegPath_(std::move(ffmpegPath)) {}

    const std::filesystem::path& ffmpegPath() const { return ffmpegPath_; }

    // Joins the plan's video and audio tracks (subtitles are not used) into
    // "<baseName>.mp4", or "<baseName>.mkv" when mp4 cannot hold the streams.
    // A track's pieces are first joined by bytes ("v_joined" or "a_joined",
    // the pieces deleted as they go in) when it starts with an
    // initialization section, or when they are transport stream whose clock
    // runs on from piece to piece; other tracks go through a concat list.
    // ffmpeg writes a held temporary (held_temporary.h), and so does the
    // concat list; the result is published under the first free name of
    // that stem (" (n)" added), never over an existing file.
    // Throws EngineError::remux for a missing piece, no inputs and ffmpeg
    // failures, CancellationError, and std::filesystem::filesystem_error
    // for folder, list and join failures.
    std::filesystem::path remux(const SegmentPlan& plan, const std::vector<std::filesystem::path>& files,
                                const std::filesystem::path& outputDirectory, const std::string& baseName,
                                std::stop_token token) const override;

    // The last step of remux, for tracks already at hand as files: each
    // track one file, or several that go through a concat list. The same
    // outputs, names and errors as remux.
    std::filesystem::path muxTracks(const std::vector<std::filesystem::path>& video,
                                    const std::vector<std::filesystem::path>& audio,
                                    const std::filesystem::path& outputDirectory, const std::string& baseName,
                                    std::stop_token token) const;

    // One ffmpeg run; see FFmpegRunner::run.
    void run(const std::vector<std::string>& arguments, std::optional<double> timeoutSeconds,
             std::stop_token token = {}) const;
    static std::string sanitizeStderr(std::string_view text);

    std::optional<std::filesystem::path> extractThumbnail(const std::filesystem::path& from,
                                                          const std::filesystem::path& to, double timeoutSeconds,
                                                          std::stop_token token = {}) const;
    std::filesystem::path exportAudio(const std::filesystem::path& source, MediaOutput::Audio format,
                                      std::stop_token token = {}) const;

    // The inspections do not use ffmpeg; offered here beside the commands.
    MediaStreamSummary probeStreamsAndDuration(const std::filesystem::path& media,
                                               const std::filesystem::path& ffprobe, std::stop_token token = {}) const;
    std::vector<MediaChapter> probeChapters(const std::filesystem::path& media, const std::filesystem::path& ffprobe,
                                            std::stop_token token = {}) const;

    std::filesystem::path trimMedia(const std::filesystem::path& input,
                                    const std::optional<std::filesystem::path>& outputDirectory,
                                    const TrimRange& range, TrimAccuracy accuracy,
                                    const std::optional<std::filesystem::path>& ffprobe,
                                    std::stop_token token = {}) const;
    ChapterSplitResult splitByChapters(const std::filesystem::path& input,
                                       const std::optional<std::filesystem::path>& outputDirectory,
                                       const std::optional<std::vector<MediaChapter>>& chapters,
                                       TrimAccuracy accuracy, const std::optional<std::filesystem::path>& ffprobe,
                                       std::stop_token token = {}) const;

    // The arguments of a stream-copy join of `video` and `audio` (each one
    // file or a concat list ending in ".txt") into `output`.
    static std::vector<std::string> muxArguments(const std::optional<std::filesystem::path>& video,
                                                 const std::optional<std::filesystem::path>& audio,
                                                 const std::filesystem::path& output);

private:
    std::filesystem::path mux(const std::vector<std::filesystem::path>& video,
                              const std::vector<std::filesystem::path>& audio,
                              const std::filesystem::path& outputDirectory, const std::string& baseName,
                              const std::string& extension, const std::stop_token& token) const;

    std::filesystem::path ffmpegPath_;
};

}  // namespace tavro
