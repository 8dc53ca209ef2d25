/*
 * Makes a job from a pasted link, and converts jobs to and from JSON. fromPastedURL narrows the
 * text check by check and starts building a job only after the last one has passed; its title
 * comes from titleFromLink, which decodes and cleans the path component before cutting off the
 * extension. to_json and from_json list the same member names, so a new field needs a line in both
 * or it is lost on the way through JSON.
 */
#include "core/model/capture_job.h"

#include <algorithm>

#include "core/model/job_kind_guess.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"
#include "core/util/url.h"

namespace tavro {
namespace {

// A title from a link is shown, saved and sent to the protocol's clients,
// whose page titles are UTF-8 without control or format characters: the
// decoded component is cleaned to that form before it becomes one.
std::string displayableTitle(std::string_view decoded) {
    // Filtering goes by whole code points, since control and format characters beyond ASCII take
    // several bytes in UTF-8.
    std::u32string kept;
    for (char32_t c : text::scalars(decoded)) {
        if (!text::isControlOrFormat(c)) kept.push_back(c);
    }
    std::string title = text::fromScalars(kept);
    if (title.size() > PastedLinkLimits::maxTitleBytes) {
        // title[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx)
        // the cut lies inside a character and moves back to its start: a three-byte character at
        // bytes 4095 to 4097 moves the cut from 4096 to 4095 and goes as a whole.
        std::size_t cut = PastedLinkLimits::maxTitleBytes;
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
        title.resize(cut);
    }
    return title;
}

}  // namespace

std::string CaptureJob::titleFromLink(const Url& url) {
    const std::string component = displayableTitle(percentDecode(url.lastPathSegment()));
    // Tested after cleaning, so a component made up only of dropped characters also falls back to
    // the host; without a host the title is empty.
    if (component.empty() || component == "/") return url.host.value_or("");
    // Only the last extension goes: "clip.tar.gz" gives "clip.tar". A dot in first place starts
    // the name rather than an extension, so ".config" stays whole.
    const auto dot = component.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? component : component.substr(0, dot);
    return stem.empty() ? url.host.value_or("") : stem;
}

std::optional<CaptureJob> CaptureJob::fromPastedURL(std::string_view text) {
    const std::string trimmed = text::trimmed(text);
    // Measured before the text is decoded and parsed, so an overlong paste is turned away early.
    if (trimmed.size() > PastedLinkLimits::maxLinkBytes) return std::nullopt;
    const std::u32string scalars = text::scalars(trimmed);
    // The ends are already trimmed, so white space found here lies inside the text: two links on
    // separate lines give no job rather than a wrong one.
    if (std::any_of(scalars.begin(), scalars.end(), [](char32_t c) {
            return text::isWhitespace(c) || text::isNewline(c) || text::isControlOrFormat(c);
        })) {
        return std::nullopt;
    }
    const auto url = Url::parse(trimmed);
    if (!url || !url->isAbsolute()) return std::nullopt;
    const std::string absolute = url->toString();
    // The job stores the link as written back by the parser, whose length may differ from the
    // pasted text's, so the limit is applied to that form too.
    if (absolute.size() > PastedLinkLimits::maxLinkBytes) return std::nullopt;
    const std::string scheme = url->lowercasedScheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!url->host || url->host->empty()) return std::nullopt;
    // An empty user name, password or fragment is present all the same.
    if (url->user || url->password || url->fragment) return std::nullopt;

    CaptureJob job;
    job.version = 1;
    // A new id on each call: pasting the same link twice gives two distinct jobs.
    job.jobId = makeUuid();
    job.kind = JobKindGuess::kind(*url);
    job.pageUrl = absolute;
    job.pageTitle = titleFromLink(*url);
    job.source.url = absolute;
    // Set to a default Selection rather than left absent, because an absent one would leave the
    // choice to the download preferences.
    job.selection = Selection{};
    return job;
}

// Starts from a full copy, so a field added later is carried over as it is; one that can hold
// credentials needs its own line here.
CaptureJob CaptureJob::redacted() const {
    CaptureJob copy = *this;
    copy.pageUrl = Source::redactedURL(pageUrl);
    copy.source = source.redacted();
    return copy;
}

void to_json(nlohmann::json& j, const CaptureJob& job) {
    // Replaces whatever j held, so no earlier members survive beside the job's.
    j = Json::object();
    jsonfields::put(j, "version", job.version);
    jsonfields::put(j, "jobId", job.jobId);
    jsonfields::put(j, "kind", job.kind);
    jsonfields::put(j, "pageUrl", job.pageUrl);
    jsonfields::put(j, "pageTitle", job.pageTitle);
    jsonfields::put(j, "source", job.source);
    jsonfields::putOptional(j, "selection", job.selection);
    jsonfields::putOptional(j, "speedPreset", job.speedPreset);
    jsonfields::putOptional(j, "maxBytesPerSecond", job.maxBytesPerSecond);
    jsonfields::putOptional(j, "expectedBytes", job.expectedBytes);
    jsonfields::putOptional(j, "suggestedFilename", job.suggestedFilename);
    jsonfields::putOptional(j, "fileConnections", job.fileConnections);
    jsonfields::putOptional(j, "output", job.output);
    jsonfields::putOptional(j, "forceDownload", job.forceDownload);
    jsonfields::putOptional(j, "destination", job.destination);
    jsonfields::putOptional(j, "queueId", job.queueId);
    jsonfields::putOptional(j, "categoryId", job.categoryId);
}

void from_json(const nlohmann::json& j, CaptureJob& job) {
    requireObject(j, "CaptureJob");
    // Filled separately and moved into job at the end, so a read that throws leaves the caller's
    // job as it was.
    CaptureJob out;
    out.version = jsonfields::required<std::int64_t>(j, "version");
    out.jobId = jsonfields::required<std::string>(j, "jobId");
    out.kind = jsonfields::required<MediaKind>(j, "kind");
    out.pageUrl = jsonfields::required<std::string>(j, "pageUrl");
    out.pageTitle = jsonfields::required<std::string>(j, "pageTitle");
    out.source = jsonfields::required<Source>(j, "source");
    out.selection = jsonfields::optional<Selection>(j, "selection");
    out.speedPreset = jsonfields::optional<SpeedPreset>(j, "speedPreset");
    out.maxBytesPerSecond = jsonfields::optional<std::int64_t>(j, "maxBytesPerSecond");
    out.expectedBytes = jsonfields::optional<std::int64_t>(j, "expectedBytes");
    out.suggestedFilename = jsonfields::optional<std::string>(j, "suggestedFilename");
    out.fileConnections = jsonfields::optional<std::int64_t>(j, "fileConnections");
    out.output = jsonfields::optional<MediaOutput>(j, "output");
    out.forceDownload = jsonfields::optional<bool>(j, "forceDownload");
    out.destination = jsonfields::optional<DownloadDestination>(j, "destination");
    out.queueId = jsonfields::optional<std::string>(j, "queueId");
    out.categoryId = jsonfields::optional<std::string>(j, "categoryId");
    job = std::move(out);
}

}  // namespace tavro
