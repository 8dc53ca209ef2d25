/*
 * Asks ffprobe about one local file and reduces the JSON it prints to a few plain values. runProbe
 * builds the command and returns the text; the parse functions read that text, each parsing it
 * from the start, so one run can serve two of them. The small helpers treat a missing or wrongly
 * typed member as absent, which lets the parsers skip odd entries and keep going. No state is kept
 * between calls.
 */
#include "core/media/media_probe.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "core/media/ffmpeg_runner.h"
#include "core/media/media_process.h"
#include "core/model/engine_error.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"

namespace tavro::MediaEditor {

namespace {

namespace fs = std::filesystem;

// Takes a time written as a JSON number or as text, since ffprobe prints times as strings such as
// "12.500000". Null stands for a missing member, so the result of member() can be passed in
// directly.
std::optional<double> parseFiniteTimestamp(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) {
        const double number = value->get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    std::string text = text::trimmed(value->get_ref<const std::string&>());
    // from_chars accepts a minus sign but no plus. One plus is dropped: "+1.5" reads as 1.5, while
    // "++1.5" still fails.
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty()) return std::nullopt;
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that does not fit, so "12.5s" would pass as 12.5
    // without the end check. It also accepts "inf" and "nan", which the last test rejects.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
    return number;
}

// The pointer leads into `object` and is valid only while that document lives. A member holding
// JSON null gives a non-null pointer, so callers still check the type.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An array whose elements are all objects; anything else reads as empty.
std::vector<const Json*> objectList(const Json& top, const char* key) {
    std::vector<const Json*> list;
    const Json* array = member(top, key);
    if (array == nullptr || !array->is_array()) return list;
    for (const auto& element : *array) {
        // One element of another type discards the whole list, including what was collected before
        // it: [{}, 3] gives an empty list.
        if (!element.is_object()) return {};
        list.push_back(&element);
    }
    return list;
}

bool isAttachedPicture(const Json& stream) {
    const Json* disposition = member(stream, "disposition");
    const Json* flag = disposition ? member(*disposition, "attached_pic") : nullptr;
    if (flag == nullptr || !flag->is_number()) return false;
    // Integers are compared in their own signedness, so a large unsigned value is not converted
    // first. A JSON true is not a number and was already turned down above.
    if (flag->is_number_integer()) return flag->is_number_unsigned() ? flag->get<std::uint64_t>() == 1 : flag->get<std::int64_t>() == 1;
    const double value = flag->get<double>();
    // The fraction is cut off before comparing: 1.9 counts as set, 0.9 and 2.0 do not.
    return std::isfinite(value) && std::trunc(value) == 1.0;
}

std::string cleanDisplayTitle(const std::string& raw, std::int64_t index) {
    std::u32string kept;
    for (char32_t c : text::scalars(raw)) {
        // Control characters are removed, not replaced by a space: "One", a line break and "Two"
        // become "OneTwo".
        if (c < 0x20 || c == 0x7F) continue;
        kept.push_back(c);
    }
    std::string title = text::trimmed(text::fromScalars(kept));
    // Indexes count from 0 but the shown number from 1, so an untitled chapter at index 0 is
    // "Chapter 1". A title of nothing but blanks or control characters ends here too.
    if (title.empty()) title = "Chapter " + std::to_string(index + 1);
    return title;
}

Json parseTop(std::string_view json, const char* topLevelMessage) {
    Json top = parseJson(json);
    // An array ends in the caller's sentence; any other top level that is not an object, such as a
    // bare number, ends in a JsonDecodeError.
    if (top.is_array()) throw EngineError::remux(topLevelMessage);
    if (!top.is_object())
        throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, {}, "ffprobe output is not a JSON object or array");
    return top;
}

// ffprobe's JSON for `sections` ("-show_streams", "-show_chapters") and the format.
std::string runProbe(const fs::path& media, const fs::path& ffprobe, std::initializer_list<const char*> sections,
                     std::stop_token token) {
    // With an error code exists() does not throw; a check that fails returns false and is reported
    // as a missing file.
    std::error_code ignored;
    if (!fs::exists(media, ignored)) {
        throw EngineError::unsupported("The selected media file could not be found.");
    }
    // "quiet" keeps ffprobe's log off standard error, where too much text would fail the run.
    std::vector<std::string> arguments{"-v", "quiet", "-print_format", "json"};
    arguments.insert(arguments.end(), sections.begin(), sections.end());
    // The format section is requested whatever the sections, because the length and the demuxer
    // name are read from it.
    arguments.insert(arguments.end(), {"-show_format", FFmpegRunner::inputArgument(media)});
    return MediaProcess::run(ffprobe, arguments, InspectionLimits::timeoutSeconds, InspectionLimits::maximumOutputBytes,
                             std::nullopt, std::move(token));
}

}  // namespace

MediaStreamSummary parseStreamSummary(std::string_view json) {
    const Json top = parseTop(json, "Could not inspect media streams.");
    MediaStreamSummary summary;
    std::optional<double> longestStream;
    for (const Json* stream : objectList(top, "streams")) {
        const bool attached = isAttachedPicture(*stream);
        const Json* type = member(*stream, "codec_type");
        if (type != nullptr && type->is_string()) {
            const std::string lowered = text::lowercased(type->get_ref<const std::string&>());
            // ffprobe lists a cover picture as a video stream; the flag keeps it from making a
            // music file look like a video.
            if (lowered == "video") {
                (attached ? summary.hasAttachedPic : summary.hasVideo) = true;
            } else if (lowered == "audio") {
                summary.hasAudio = true;
            }
        }
        // Every stream's length is considered, whatever its type. Lengths of 10, 12.5 and 3 leave
        // 12.5; zero and negative ones are ignored.
        const auto duration = parseFiniteTimestamp(member(*stream, "duration"));
        if (duration && *duration > 0 && (!longestStream || *duration >= *longestStream)) longestStream = duration;
    }
    const Json* format = member(top, "format");
    const auto formatDuration = format ? parseFiniteTimestamp(member(*format, "duration")) : std::nullopt;
    // A cover picture alone does not count as playable.
    if (!summary.hasVideo && !summary.hasAudio) {
        throw EngineError::unsupported("No playable video or audio streams were found in this file.");
    }
    // A positive container length wins even over a longer stream. When it is absent or 0, the
    // longest stream is used, and without one the duration stays empty.
    if (formatDuration && *formatDuration > 0) {
        summary.durationSeconds = formatDuration;
    } else {
        summary.durationSeconds = longestStream;
    }
    return summary;
}

std::vector<MediaChapter> parseChapters(std::string_view json) {
    const Json top = parseTop(json, "Could not inspect media chapters.");
    std::vector<MediaChapter> chapters;
    for (const Json* chapter : objectList(top, "chapters")) {
        const auto start = parseFiniteTimestamp(member(*chapter, "start_time"));
        if (!start) continue;
        const auto end = parseFiniteTimestamp(member(*chapter, "end_time"));
        // Chapters shorter than a tenth of a second are skipped along with reversed ones: 5.0 to
        // 5.05 is dropped, 5.0 to 5.5 stays.
        if (!end || *start < 0 || !(*start < *end) || *end - *start < 0.1) continue;
        const Json* tags = member(*chapter, "tags");
        const Json* title = tags ? member(*tags, "title") : nullptr;
        const std::string raw = title && title->is_string() ? title->get<std::string>() : std::string();
        // The id counts kept chapters, so skipped ones leave no gap: if the second of three is
        // dropped, the third gets id 1 and, when untitled, the name "Chapter 2".
        const auto id = static_cast<std::int64_t>(chapters.size());
        chapters.push_back({id, cleanDisplayTitle(raw, id), *start, *end});
    }
    return chapters;
}

std::string parseFormatName(std::string_view json) {
    const Json top = parseTop(json, "Could not inspect media streams.");
    const Json* format = member(top, "format");
    const Json* name = format ? member(*format, "format_name") : nullptr;
    return name && name->is_string() ? name->get<std::string>() : std::string();
}

bool isPlaylistFormat(std::string_view formatName) {
    std::size_t begin = 0;
    // For "mov,mp4" the parts begin at 0 and 4; then begin becomes 8, past the size of 7, and the
    // loop ends. An empty name is checked once as an empty part.
    while (begin <= formatName.size()) {
        std::size_t end = formatName.find(',', begin);
        if (end == std::string_view::npos) end = formatName.size();
        const std::string name = text::lowercased(text::trimmed(formatName.substr(begin, end - begin)));
        // Whole names are compared, so a longer name that merely contains "hls" does not match.
        if (name == "hls" || name == "concat" || name == "dash") return true;
        begin = end + 1;
    }
    return false;
}

MediaStreamSummary probeStreamsAndDuration(const fs::path& media, const fs::path& ffprobe, std::stop_token token) {
    return parseStreamSummary(runProbe(media, ffprobe, {"-show_streams"}, std::move(token)));
}

std::vector<MediaChapter> probeChapters(const fs::path& media, const fs::path& ffprobe, std::stop_token token) {
    return parseChapters(runProbe(media, ffprobe, {"-show_chapters"}, std::move(token)));
}

StreamsAndChapters probeStreamsAndChapters(const fs::path& media, const fs::path& ffprobe, std::stop_token token) {
    const std::string output = runProbe(media, ffprobe, {"-show_streams", "-show_chapters"}, std::move(token));
    // The summary is read first, so a file without playable streams throws before its chapters are
    // looked at.
    MediaStreamSummary summary = parseStreamSummary(output);
    return {std::move(summary), parseChapters(output)};
}

ProbedMedia probeMedia(const fs::path& media, const fs::path& ffprobe, std::stop_token token) {
    const std::string output = runProbe(media, ffprobe, {"-show_streams"}, std::move(token));
    return {parseStreamSummary(output), parseFormatName(output)};
}

}  // namespace tavro::MediaEditor
