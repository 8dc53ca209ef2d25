/*
 * Builds arguments for the extractor's command line and later recognises the files it produced.
 * Input that cannot be used mostly yields none, leaving the caller to choose something else, while
 * a height out of range throws. outputTemplate and isMediaResultName belong together: the first
 * asks for base name, dot and extension, and the second accepts names of that form, so a change to
 * one needs the other changed too.
 */
#include "core/extract/extractor_arguments.h"

#include <array>

#include "core/model/engine_error.h"
#include "core/model/probe_format_limits.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace tavro::ExtractorArguments {

namespace {

constexpr std::array<std::string_view, 2> microblogHosts{"x.com", "twitter.com"};

// The dot is part of the suffix, so a host that merely ends in the same letters does not match.
// The comparison is case-sensitive; the host must come in lower case.
bool isHostOrSubdomain(const std::string& host, std::string_view base) {
    return host == base || (host.size() > base.size() && host.ends_with("." + std::string(base)));
}

// The tool reads its output template with percent codes, where a doubled sign stands for a literal
// one: "50% off" becomes "50%% off".
std::string escapePercent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

}  // namespace

std::optional<std::string> pageArgument(const Url& pageURL) {
    const auto scheme = pageURL.lowercasedScheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!pageURL.host || pageURL.host->empty()) return std::nullopt;
    std::string text = pageURL.toString();
    // The serialised link must read back as the same link, so the tool sees
    // what we checked.
    auto reparsed = Url::parse(text);
    // Only the host is compared, in lower case, since it decides which server the tool contacts.
    if (!reparsed || reparsed->lowercasedHost() != pageURL.lowercasedHost()) return std::nullopt;
    return text;
}

std::vector<std::string> heightLimitSelector(std::int64_t height) {
    if (height < ProbeFormats::minimumHeight || height > ProbeFormats::maximumHeight)
        throw EngineError::badManifest("invalid explicit height limit");
    const std::string h = std::to_string(height);
    // The alternatives between slashes are tried from left to right: video merged with the best
    // audio, then a single file with both, then video alone. For 720 each of them carries
    // [height<=720], so a page with only taller formats matches nothing rather than exceeding the
    // limit.
    const std::string video = "bestvideo*[height>0][height<=" + h + "]";
    return {"-f", video + "+bestaudio/best[height>0][height<=" + h + "]/" + video};
}

std::optional<std::vector<std::string>> formatSelector(std::string_view formatId) {
    const std::string id = text::trimmed(formatId);
    // Tested after trimming, so only a space inside the id counts. An id of " 137 " gives
    // "137+bestaudio/137": merged with audio where possible, otherwise the format by itself.
    if (id.empty() || id == "page" || id.starts_with("-") || id.find(' ') != std::string::npos)
        return std::nullopt;
    return std::vector<std::string>{"-f", id + "+bestaudio/" + id};
}

std::string outputTemplate(const std::filesystem::path& outputDirectory, std::string_view baseName) {
    // The directory is escaped as well, because the whole path is read as a template. The
    // extension field is added afterwards; escaping it would double its percent sign and turn it
    // into literal text.
    return escapePercent((outputDirectory / std::string(baseName)).string()) + ".%(ext)s";
}

std::optional<Url> twitterStatusURLWithoutVideoIndex(const Url& pageURL) {
    const std::string host = pageURL.lowercasedHost();
    bool known = false;
    for (auto base : microblogHosts)
        if (isHostOrSubdomain(host, base)) known = true;
    if (!known) return std::nullopt;
    // Anchored at the end of the path: "/name/status/1/video/2" becomes "/name/status/1", while a
    // path that goes on after the number is left alone.
    static const Regex videoIndex(R"(\/video\/\d+$)");
    std::optional<Regex::Match> match;
    // A match that throws is treated like no match, so the caller simply goes without the shorter
    // link.
    try {
        match = videoIndex.firstMatch(pageURL.path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!match) return std::nullopt;
    // Copied whole, so everything but the path, such as a query, carries over.
    Url result = pageURL;
    result.path = pageURL.path.substr(0, match->begin);
    if (result.path.empty()) result.path = "/";
    if (!Url::parse(result.toString())) return std::nullopt;
    return result;
}

std::vector<std::string> candidateExtensions(const std::optional<MediaOutput>& output) {
    if (!output || !output->audio) return {"mp4", "mkv", "webm", "m4a", "mov", "ts", "flv", "mp3", "ogg", "opus"};
    switch (*output->audio) {
        case MediaOutput::Audio::original:
            return {"m4a", "opus", "ogg", "aac", "mp3", "flac", "wav", "alac", "mka", "weba"};
        case MediaOutput::Audio::mp3:
            return {"mp3"};
        case MediaOutput::Audio::m4a:
            return {"m4a"};
    }
    // Reached only by a value that none of the cases names; no extension is then a candidate.
    return {};
}

bool isMediaResultName(std::string_view fileName, std::string_view baseName) {
    // Asks for at least one character after the dot, so "page." is refused for "page". It also
    // keeps the index on the next line within the name.
    if (!fileName.starts_with(baseName) || fileName.size() <= baseName.size() + 1) return false;
    // Keeps "page2.mp4" from passing as a result of "page".
    if (fileName[baseName.size()] != '.') return false;
    const std::string_view extension = fileName.substr(baseName.size() + 1);
    // One plain extension only: "page.f137.mp4" is an unmerged part, and
    // "page.en.vtt" a subtitle.
    if (extension.find('.') != std::string_view::npos) return false;
    static constexpr std::array<std::string_view, 14> sideFiles{
        "part", "ytdl", "temp", "tmp", "jpg", "jpeg", "png", "webp", "vtt", "srt", "ass", "lrc", "json", "description"};
    // In lower case, so "page.JPG" is caught too. The list names what to refuse; an extension not
    // in it counts as media.
    const std::string lower = text::lowercased(extension);
    for (auto side : sideFiles)
        if (lower == side) return false;
    return true;
}

}  // namespace tavro::ExtractorArguments
