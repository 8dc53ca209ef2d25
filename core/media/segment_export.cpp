/*
 * Builds ffmpeg command lines for cutting a time range, runs them, and moves the checked result
 * into place. The extension chosen by resolvedOutputExtension steers both the codec arguments and
 * the temporary's name. exportSegment ties the steps together: it holds a temporary in the
 * destination's folder, has writeSegment fill and check it, then renames it. A frame-accurate
 * video export may run ffmpeg a second time with another encoder; other exports get a single run.
 */
#include "core/media/segment_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/media/ffmpeg_runner.h"
#include "core/model/engine_error.h"
#include "core/platform/no_replace_rename.h"
#include "core/util/cancellation.h"
#include "core/util/text.h"

namespace tavro::MediaEditor {

namespace {

namespace fs = std::filesystem;

bool contains(std::initializer_list<const char*> set, const std::string& value) {
    for (const char* member : set) {
        if (value == member) return true;
    }
    return false;
}

const std::initializer_list<const char*> audioOnlyExtensions = {"mp3", "m4a", "aac",  "ogg", "opus",
                                                                "flac", "wav", "mka", "weba"};
const std::initializer_list<const char*> compatibleVideoExtensions = {"mp4", "m4v", "mov", "mkv"};
const std::initializer_list<const char*> fastStartCopyExtensions = {"mp4", "m4a", "mov", "m4v"};
const std::initializer_list<const char*> fastStartEncodeExtensions = {"mp4", "mov", "m4v"};

// "clip.MP4" gives "mp4"; a path without an extension gives an empty string, which callers must
// expect.
std::string lowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return text::lowercased(ext);
}

// The inspected streams outrank the name: an "mp4" that holds only sound counts as audio with a
// summary, but as video without one.
bool isAudioOnly(const fs::path& input, const std::optional<MediaStreamSummary>& summary) {
    return summary ? summary->isAudioOnly() : contains(audioOnlyExtensions, lowerExtension(input));
}

// "%.3f" with a point whatever the process locale says.
std::string seconds3(double value) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.3f", value);
    std::string text = buffer.data();
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    return text;
}

// A stopped token or a cancellation is ruled out first, so that a cancelled export is not started
// again. After that only the error's text tells a missing encoder from other failures: a message
// such as "Unknown encoder 'libx264'" matches, while one about a full disk does not. Changing how
// the runner words its errors can therefore switch the second attempt off.
bool shouldFallBack(const std::exception& error, const std::stop_token& token) {
    if (token.stop_requested()) return false;
    if (isCancellation(error)) return false;
    const auto* engine = dynamic_cast<const EngineError*>(&error);
    const std::string lowered = text::lowercased(engine ? engine->message() : std::string(error.what()));
    return lowered.find("encoder") != std::string::npos || lowered.find("libx264") != std::string::npos;
}

// Cancellation is tested first, so a run cut short by it is reported as cancelled and not as an
// empty file. The duration check asks only whether a time was reported; it does not compare that
// time with the requested range.
void checkResult(const fs::path& temporary, const std::optional<double>& writtenSeconds, bool checkDuration,
                 const std::stop_token& token) {
    throwIfCancelled(token);
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        throw EngineError::remux("Trimming produced an empty output file.");
    }
    if (checkDuration && !writtenSeconds) {
        throw EngineError::remux("Trimmed output did not contain playable media duration.");
    }
}

// One ffmpeg run of the export. When the result's duration is to be proved,
// ffmpeg reports what it wrote on its standard output, and that report is
// the proof: no second tool run reads the result again. The time it wrote,
// or none.
std::optional<double> runExport(const fs::path& ffmpeg, std::vector<std::string> arguments, bool reportDuration,
                                const std::stop_token& token) {
    // The empty result here means "not asked", not "failed". checkResult must get the same flag,
    // or it would reject a good file.
    if (!reportDuration) {
        FFmpegRunner::run(ffmpeg, arguments, std::nullopt, token);
        return std::nullopt;
    }
    // Global options, ahead of the input.
    arguments.insert(arguments.begin() + 2, {"-progress", "pipe:1", "-nostats"});
    return FFmpegRunner::progressOutputSeconds(
        FFmpegRunner::runKeepingOutput(ffmpeg, arguments, std::nullopt, token, SegmentExport::progressTailBytes));
}

}  // namespace

std::string resolvedOutputExtension(const fs::path& input, const std::optional<MediaStreamSummary>& summary,
                                    TrimAccuracy accuracy) {
    const std::string e = lowerExtension(input);
    const bool audioOnly = isAudioOnly(input, summary);
    // A stream copy keeps the input's container, because its codecs are known to fit there.
    // Re-encoding yields AAC or MP3 sound and H.264 or MPEG-4 video, so the container must suit
    // those: "song.flac" becomes "m4a" and "clip.webm" becomes "mp4", while "clip.mkv" stays
    // "mkv".
    if (accuracy == TrimAccuracy::fastKeyframeCopy) {
        if (!e.empty()) return e;
        return audioOnly ? "m4a" : "mp4";
    }
    if (audioOnly) return e == "mp3" ? "mp3" : "m4a";
    return contains(compatibleVideoExtensions, e) ? e : "mp4";
}

std::vector<std::string> segmentExportArguments(const fs::path& input, const fs::path& output, const std::string& ext,
                                                const std::optional<MediaStreamSummary>& summary,
                                                const TrimRange& range, TrimAccuracy accuracy, VideoEncoder encoder) {
    const double start = range.startSeconds;
    // These two options must stay first and stay two: runExport inserts its progress options at
    // index 2, directly behind them.
    std::vector<std::string> args = {"-nostdin", "-y"};
    // ffmpeg gets a length, not an end time: a range from 10 to 25.5 gives "-t 15.500". Without an
    // end nothing is added and the export runs to the end of the input. The end must lie after the
    // start.
    const auto addLength = [&] {
        if (range.endSeconds) {
            args.push_back("-t");
            args.push_back(seconds3(*range.endSeconds - start));
        }
    };

    if (accuracy == TrimAccuracy::fastKeyframeCopy) {
        // With -ss ahead of -i and no decoding, the video can only begin at a keyframe, so the cut
        // may start earlier than asked. make_zero then shifts the timestamps so that the output
        // begins at zero.
        args.insert(args.end(), {"-ss", seconds3(start), "-i", FFmpegRunner::inputArgument(input)});
        addLength();
        args.insert(args.end(), {"-map_chapters", "-1", "-c", "copy", "-avoid_negative_ts", "make_zero"});
        // faststart moves the index to the front of the file, so a player can begin before it has
        // the whole; it applies to the MP4 family only.
        if (contains(fastStartCopyExtensions, ext)) args.insert(args.end(), {"-movflags", "+faststart"});
        args.push_back(output.string());
        return args;
    }

    // A start of 10 splits into a quick seek to 7 and an exact 3 seconds of decoding. A start of 2
    // gives no quick seek and an offset of 2; a start of exactly 3 also has no quick seek, as the
    // difference is not above zero.
    const double preSeek = start - SegmentExport::preSeekSeconds > 0 ? start - SegmentExport::preSeekSeconds : 0;
    const double offset = start - preSeek;
    if (preSeek > 0) args.insert(args.end(), {"-ss", seconds3(preSeek)});
    args.insert(args.end(), {"-i", FFmpegRunner::inputArgument(input)});
    // Placed behind -i, this -ss decodes and discards up to the exact point. It counts from the
    // position of the first seek, hence the remainder and not the full start.
    if (offset > 0) args.insert(args.end(), {"-ss", seconds3(offset)});
    addLength();

    // Takes the first audio stream and drops pictures such as cover art. The encoder argument
    // plays no part on this path.
    if (isAudioOnly(input, summary)) {
        args.insert(args.end(), {"-map_chapters", "-1", "-map", "0:a:0", "-vn"});
        if (ext == "mp3") {
            args.insert(args.end(), {"-c:a", "libmp3lame", "-q:a", "0"});
        } else {
            args.insert(args.end(), {"-c:a", "aac", "-b:a", "256k"});
        }
        args.push_back(output.string());
        return args;
    }

    args.insert(args.end(), {"-map_chapters", "-1", "-map", "0:v:0"});
    // Without a summary it is unknown whether there is sound, so audio is requested with a
    // trailing "?", which lets ffmpeg carry on when the stream is absent.
    if (!summary || summary->hasAudio) {
        args.insert(args.end(), {"-map", "0:a:0?", "-c:a", "aac", "-b:a", "192k"});
    } else {
        args.push_back("-an");
    }
    // Only the video codec options differ between the two encoders, so a second attempt keeps the
    // same range, streams and container.
    if (encoder == VideoEncoder::preferred) {
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p"});
    } else {
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p"});
    }
    if (contains(fastStartEncodeExtensions, ext)) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(output.string());
    return args;
}

// The test for a taken name and the rename are one step. Checking first and renaming afterwards
// would leave a gap in which another process could create the file.
void moveNoReplace(const fs::path& from, const fs::path& to) {
    if (renameNoReplace(from.c_str(), to.c_str()) == 0) return;
    throw fs::filesystem_error("could not move the result into place", from, to,
                               std::error_code(errno, std::generic_category()));
}

// The extension has a purpose beyond looks: no argument names a format, so ffmpeg picks the
// container from this name.
HeldTemporary exportTemporary(const fs::path& folder, const std::string& ext) {
    return HeldTemporary::file(folder, "trim", "." + ext);
}

void writeSegment(const fs::path& ffmpeg, const fs::path& input, const fs::path& temporary, const std::string& ext,
                  const std::optional<MediaStreamSummary>& summary, const TrimRange& range, TrimAccuracy accuracy,
                  bool checkDuration, std::stop_token token) {
    // Copies and audio exports would repeat the very same arguments, so a second attempt could not
    // help them.
    const bool videoEncode = accuracy == TrimAccuracy::frameAccurate && !isAudioOnly(input, summary);
    std::optional<double> written;
    try {
        written = runExport(ffmpeg,
                            segmentExportArguments(input, temporary, ext, summary, range, accuracy,
                                                   VideoEncoder::preferred),
                            checkDuration, token);
    } catch (const std::exception& error) {
        if (!videoEncode || !shouldFallBack(error, token)) throw;
        // "-y" lets this run write over whatever the first one left in the temporary. An error
        // here goes to the caller; there is no third attempt.
        written = runExport(ffmpeg,
                            segmentExportArguments(input, temporary, ext, summary, range, accuracy,
                                                   VideoEncoder::fallback),
                            checkDuration, token);
    }
    checkResult(temporary, written, checkDuration, token);
}

fs::path exportSegment(const fs::path& ffmpeg, const fs::path& input, const fs::path& destination,
                       const std::string& ext, const std::optional<MediaStreamSummary>& summary,
                       const TrimRange& range, TrimAccuracy accuracy, const std::optional<fs::path>& ffprobe,
                       std::stop_token token) {
    // The temporary lies in the destination's folder, so the final move is a rename and not a
    // copy. ffprobe is not run: its presence only turns the duration check on.
    const HeldTemporary temporary = exportTemporary(destination.parent_path(), ext);
    writeSegment(ffmpeg, input, temporary.path(), ext, summary, range, accuracy, ffprobe.has_value(),
                 std::move(token));
    moveNoReplace(temporary.path(), destination);
    return destination;
}

}  // namespace tavro::MediaEditor
