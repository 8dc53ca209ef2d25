/*
 * Turns a parsed manifest into a list of offered formats and, for one selection, into a download
 * plan of init and media pieces. plan() lists the formats, chooses a video and an audio one, finds
 * the representation behind each, and hands it to expand(), which branches on the kind of
 * addressing. Formats and representations are joined by list order or by the "kind:id" string that
 * formats() builds, so those two conventions must change together with the lookups. Faults end the
 * work by throwing EngineError, and a plan comes back only if it has at least one media piece.
 */
#include "core/dash/dash_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/dash/dash_manifest_reader.h"
#include "core/hls/hls_parser.h"
#include "core/hls/reference_resolver.h"
#include "core/model/engine_error.h"
#include "core/hls/track_picker.h"
#include "core/util/large_pages.h"
#include "core/util/text.h"

namespace tavro::DashParser {
namespace {

// Marked noreturn, so callers can end a branch or a whole non-void function with it, as expand()
// does, and code after a failed check may rely on the check.
[[noreturn]] void fail(std::string message) { throw EngineError::badManifest(std::move(message)); }

[[noreturn]] void overflow(std::string_view label) { fail(std::string(label) + " overflow"); }

// Shared by the three addressings that can list many segments, so each reports the same limit
// under its own label.
std::string capExceeded(std::string_view label) {
    return std::string(label) + " exceeded " + std::to_string(DashLimits::maxSegments) + " segments";
}

// Sums here start from manifest numbers, which can lie near the 64-bit limit. Signed overflow is
// undefined in C++, so the builtin tests for it and the label says which value ran over.
std::int64_t add(std::int64_t a, std::int64_t b, std::string_view label) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) overflow(label);
    return result;
}

// Prefix, "_", the index zero-padded to at least six digits, "." and the
// extension; written by hand, since a plan names up to 100,000 pieces.
std::string segmentName(std::string_view prefix, std::int64_t index, std::string_view extension) {
    // As "%06lld" writes it: zeros after the sign up to six characters.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, index);
    const std::size_t count = static_cast<std::size_t>(written.ptr - digits);
    const std::size_t sign = index < 0 ? 1 : 0;
    const std::size_t zeros = count < 6 ? 6 - count : 0;
    // The string is made at its final size and filled with '0', so the padding is already in place
    // and the code below only has to step over it.
    std::string name(prefix.size() + 1 + zeros + count + 1 + extension.size(), '0');
    char* at = name.data();
    at = std::copy(prefix.begin(), prefix.end(), at);
    *at++ = '_';
    // The sign goes first and the pointer then skips the zeros. For index -7, count is 2 and zeros
    // is 4, which gives "-00007", six characters with the sign included.
    at = std::copy(digits, digits + sign, at) + zeros;
    at = std::copy(digits + sign, digits + count, at);
    *at++ = '.';
    std::copy(extension.begin(), extension.end(), at);
    return name;
}

std::string initName(std::string_view prefix) { return std::string(prefix) + "_init.mp4"; }

// Common constructor for the pieces of all addressings. Without a range the piece stands for the
// whole resource, and expectedBytes is set only where the manifest itself gives a size.
PlannedSegment piece(SharedText url, std::optional<HlsByteRange> range, std::string name,
                     std::optional<std::int64_t> expectedBytes = std::nullopt) {
    PlannedSegment segment;
    segment.url = std::move(url);
    segment.byteRange = range;
    segment.outputName = std::move(name);
    segment.mediaSequence = 0;
    segment.expectedBytes = expectedBytes;
    return segment;
}

// The kind view points at string literals, so it stays valid after the manifest is gone.
struct Classification {
    bool hasVideo = false;
    bool hasAudio = false;
    std::string_view kind;
};

// The representation's MIME type outranks the set's content type, which is the source of the text
// only when there is no MIME type. Anything that is neither video nor audio is called "text", with
// both flags false.
Classification classify(const DashAdaptationSet& set, const DashRepresentation& representation) {
    const std::string s = text::lowercased(representation.mimeType ? *representation.mimeType
                                                                   : set.contentType.value_or(""));
    // Looked at even when a MIME type is present, so "application/mp4" inside an audio set still
    // counts as audio.
    const bool setIsAudio = set.contentType && *set.contentType == "audio";
    Classification c;
    // A stated height is enough to make it video, whatever the MIME type says.
    c.hasVideo = s.find("video") != std::string::npos || representation.height.has_value();
    const bool saysAudio = s.find("audio") != std::string::npos;
    c.kind = c.hasVideo ? "video" : (saysAudio || setIsAudio ? "audio" : "text");
    // Both flags can be true: "audio/mp4" with a height is video that has audio. The set's type
    // alone adds audio only when there is no video, so "video/mp4" in an audio set stays without
    // it.
    c.hasAudio = saysAudio || (!c.hasVideo && setIsAudio);
    return c;
}

// The first matching reason wins, so a manifest that is both dynamic and protected is reported as
// live. Both formats() and plan() call this before they touch a period, which lets the rest read
// only the first one.
void refuseUnsupported(const DashMPD& mpd) {
    if (mpd.isDynamic) throw EngineError::live("dynamic MPD");
    if (isProtected(mpd)) throw EngineError::drm("ContentProtection");
    if (mpd.periods.size() >= 2) throw EngineError::unsupported("multi-period DASH is unsupported");
}

// Height-limit choices are mapped by position, since a format is exactly one
// representation listed in the same order.
const DashRepresentation& representationByPosition(const DashPeriod& period, const std::vector<Format>& formats,
                                                   const Format& chosen, bool video) {
    // Walks sets and representations in the same nested order as formats(), so all[i] is the
    // source of formats[i]. Filtering or sorting in either place would pair a format with the
    // wrong representation.
    std::vector<const DashRepresentation*> all;
    for (const DashAdaptationSet& set : period.adaptationSets) {
        for (const DashRepresentation& r : set.representations) all.push_back(&r);
    }
    // Both lists must come from the same period. Unequal sizes mean the positions no longer
    // correspond, and the index into `all` below could run past its end.
    if (all.size() != formats.size()) fail("DASH representation mapping is incomplete");
    const DashRepresentation* found = nullptr;
    int matches = 0;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const Format& f = formats[i];
        const bool fits = video ? f.hasVideo : (f.hasAudio && !f.hasVideo);
        // Compares whole formats, not just ids, and counts every hit instead of stopping at the
        // first. Two entries equal in all compared fields therefore end in the error below rather
        // than in a silent choice of one.
        if (f == chosen && fits) {
            found = all[i];
            ++matches;
        }
    }
    if (matches != 1) fail("DASH selected representation is ambiguous or missing");
    return *found;
}

// The value in decimal, its digits left-padded with zeros to `width` (a
// longer value is not cut), appended to `out`.
void appendPaddedDecimal(std::string& out, std::int64_t value, std::optional<std::int64_t> width) {
    // The longest 64-bit value, the sign and 19 digits, takes 20 characters, so to_chars cannot
    // run out of room.
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::string_view digits = value < 0 ? text.substr(1) : text;
    if (value < 0) out += '-';
    // The sign does not count towards the width: -7 with width 3 becomes "-007". This differs from
    // segmentName(), where the sign takes one of the six places.
    if (width && *width > static_cast<std::int64_t>(digits.size())) {
        out.append(static_cast<std::size_t>(*width) - digits.size(), '0');
    }
    out += digits;
}

std::string paddedDecimal(std::int64_t value, std::optional<std::int64_t> width) {
    std::string result;
    appendPaddedDecimal(result, value, width);
    return result;
}

// A zero-padding width from its digits: 1 to 32, else none (the plain number).
std::optional<std::int64_t> widthFromDigits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int width = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
    // Requiring the parse to stop at the last digit rejects input such as "5x", which from_chars
    // alone would read as 5.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (width < DashLimits::minTemplateWidth || width > DashLimits::maxTemplateWidth) return std::nullopt;
    return width;
}

// The width is taken from the group at index 2, so a regex used with replaceTokenMatches() has to
// capture the digits there. A missing or unmatched group means no padding.
std::optional<std::int64_t> widthOf(const Regex::Match& match) {
    if (match.groups.size() < 3 || !match.groups[2]) return std::nullopt;
    return widthFromDigits(*match.groups[2]);
}

// One identifier between two dollar signs: its name and its optional
// "%0<digits>d" width, read the way the manifest reader validates templates.
struct Token {
    TemplateVariable variable = TemplateVariable::number;
    std::optional<std::int64_t> width;  // none: no width, or one outside 1 to 32
};

// None means the text is not an identifier, and appendToken() then puts it out unchanged. That
// differs from a token with an empty width, which is replaced by its plain number.
std::optional<Token> readToken(std::string_view inner) {
    for (const TemplateVariable variable : {TemplateVariable::representationID, TemplateVariable::number,
                                            TemplateVariable::time, TemplateVariable::bandwidth}) {
        const std::string_view name = rawValue(variable);
        // The name has only to be a prefix here. What follows it must then be empty or a full
        // width format, so a longer word that starts with a known name is still refused.
        if (!inner.starts_with(name)) continue;
        const std::string_view format = inner.substr(name.size());
        if (format.empty()) return Token{variable, std::nullopt};
        // No width is recognised on the representation id.
        if (variable == TemplateVariable::representationID) return std::nullopt;
        // Four characters is the shortest form with a digit, as in "%05d"; "%0d" is refused.
        if (format.size() < 4 || !format.starts_with("%0") || !format.ends_with('d')) return std::nullopt;
        // Drops "%0" in front and "d" behind: "%012d" has five characters, so two are taken from
        // position 2, giving "12".
        const std::string_view digits = format.substr(2, format.size() - 3);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        return Token{variable, widthFromDigits(digits)};
    }
    return std::nullopt;
}

// Reads a template once from the left, as the manifest reader validates it:
// the text between tokens goes to `literal`, each pair of dollar signs with
// what is between them to `token` (read as an identifier, or none). "$$"
// where a token would start is a dollar, never the closing "$" of an
// identifier and the next one; a "$" without a partner is text.
template <class Literal, class TokenFound>
void readTemplate(std::string_view templateText, const Literal& literal, const TokenFound& token) {
    std::size_t i = 0;
    while (i < templateText.size()) {
        const std::size_t dollar = templateText.find('$', i);
        if (dollar == std::string_view::npos) break;
        literal(templateText.substr(i, dollar - i));
        if (dollar + 1 < templateText.size() && templateText[dollar + 1] == '$') {
            literal("$");
            i = dollar + 2;
            continue;
        }
        const std::size_t close = templateText.find('$', dollar + 1);
        if (close == std::string_view::npos) {
            // The text before this dollar has already been passed on. Moving i onto the dollar
            // makes the tail below start with it, so nothing is lost or written twice.
            i = dollar;
            break;
        }
        const std::string_view written = templateText.substr(dollar, close + 1 - dollar);
        // The reader gets the text without its dollars, while `written` keeps them, so an unknown
        // identifier can be copied out exactly as it stood.
        token(readToken(written.substr(1, written.size() - 2)), written);
        i = close + 1;
    }
    // When the template ends with a token, i equals the size and substr returns an empty view,
    // which adds nothing.
    literal(templateText.substr(std::min(i, templateText.size())));
}

// Appends what a token stands for: its value (padded as it asks), the
// representation id, or, for anything else and an identifier without a
// value, the token as written.
void appendToken(std::string& out, const std::optional<Token>& token, std::string_view written,
                 std::string_view representationId, std::optional<std::int64_t> number,
                 std::optional<std::int64_t> time, std::int64_t bandwidth) {
    std::optional<std::int64_t> value;
    if (token) {
        switch (token->variable) {
            // Returns at once because the id is text and takes no padding.
            case TemplateVariable::representationID: out.append(representationId); return;
            case TemplateVariable::number: value = number; break;
            case TemplateVariable::time: value = time; break;
            case TemplateVariable::bandwidth: value = bandwidth; break;
        }
    }
    if (value) {
        appendPaddedDecimal(out, *value, token->width);
    } else {
        out.append(written);
    }
}

// A media template read once for one representation: runs of text with the
// representation's id and bandwidth already in place, and the places of the
// number and the time, so that each of up to 100,000 segments only writes
// its two numbers.
class MediaTemplate {
public:
    // For id "v1", the template "$RepresentationID$/$Number%05d$.m4s" becomes two parts: "v1/"
    // with a number slot of width 5, then ".m4s" without a slot. Filling in number 42 gives
    // "v1/00042.m4s".
    MediaTemplate(std::string_view templateText, std::string_view representationId, std::int64_t bandwidth) {
        // The callbacks write to parts_.back(), so one part must exist before reading starts.
        parts_.emplace_back();
        readTemplate(
            templateText, [&](std::string_view text) { parts_.back().text.append(text); },
            [&](const std::optional<Token>& token, std::string_view written) {
                if (token && (token->variable == TemplateVariable::number || token->variable == TemplateVariable::time)) {
                    parts_.back().slot = token->variable;
                    parts_.back().width = token->width;
                    // A slot closes its part, and later text goes into a new one. The last part
                    // therefore never has a slot, and two adjacent tokens leave a part with empty
                    // text between them.
                    parts_.emplace_back();
                } else {
                    appendToken(parts_.back().text, token, written, representationId, std::nullopt, std::nullopt,
                                bandwidth);
                }
            });
    }

    // The template with `number` and `time` filled in, into `out`.
    void fill(std::string& out, std::int64_t number, std::int64_t time) const {
        // The caller passes the same buffer for each segment, so the previous reference has to be
        // removed first.
        out.clear();
        for (const Part& part : parts_) {
            out.append(part.text);
            if (part.slot) {
                appendPaddedDecimal(out, *part.slot == TemplateVariable::number ? number : time, part.width);
            }
        }
    }

private:
    struct Part {
        std::string text;                         // written as it is
        std::optional<TemplateVariable> slot;     // then the number or the time
        std::optional<std::int64_t> width;
    };
    std::vector<Part> parts_;
};

struct TimelineElement {
    std::int64_t start = 0;  // ticks
    std::int64_t count = 0;  // segments
};

// Where timeline element i starts and how many segments it stands for, given
// the time the elements before it reached; throws the expansion's errors.
TimelineElement timelineElement(const DashTemplate& t, std::size_t i, std::int64_t time,
                                std::optional<double> periodDuration) {
    const DashTimelineS& s = t.timeline[i];
    // Refusing d below 1 also protects the division by d at the end and makes time move forward
    // with each segment. The only negative repeat accepted is -1.
    if (s.d < 1 || s.r < -1) fail("invalid SegmentTimeline entry");
    // A declared t replaces the running time; without one the element begins where the previous
    // one ended.
    if (s.t) {
        if (*s.t < 0) fail("SegmentTimeline t must be non-negative");
        time = *s.t;
    }
    // r counts the repeats after the first segment, so r=0 is one segment and r=4 is five.
    if (s.r >= 0) return {time, s.r + 1};
    std::int64_t end = 0;
    // With r=-1 the element runs up to the start of the next one, or to the end of the period if
    // it is the last. The next t must be explicit, since its default would depend on the count
    // being worked out here.
    if (i + 1 < t.timeline.size()) {
        if (!t.timeline[i + 1].t) fail("SegmentTimeline r=-1 requires the next S element to declare t");
        end = *t.timeline[i + 1].t;
    } else {
        if (!periodDuration || !(*periodDuration > 0)) fail("SegmentTimeline r=-1 requires period duration or next S@t");
        const double product = *periodDuration * static_cast<double>(t.timescale);
        // The literal is 2 to the power 63, one past the largest 64-bit value. Converting a double
        // at or above it would be undefined, so the range is tested before the cast. Rounding
        // cannot cross the limit, because doubles that large are already whole numbers.
        if (!std::isfinite(product) || product < 0 || product >= 9223372036854775808.0) {
            fail("SegmentTimeline period duration overflow");
        }
        end = static_cast<std::int64_t>(std::round(product));
    }
    // Keeps the span at 1 or more, so an open repeat yields at least one segment.
    if (time >= end) fail("SegmentTimeline end does not follow start");
    const std::int64_t span = end - time;
    // Rounds up so that a partial last segment is included: a span of 10 with d=4 gives (10 + 3) /
    // 4 = 3 segments.
    return {time, add(span, s.d - 1, "SegmentTimeline repeat span") / s.d};
}

// The number of segments a timeline lists, counted before any is made so that
// the list is allocated once. A fault stops the count early; the expansion
// then meets it again and reports it in its place.
std::size_t countTimeline(const DashTemplate& t, std::optional<double> periodDuration) {
    std::int64_t time = 0;
    std::int64_t total = 0;
    try {
        for (std::size_t i = 0; i < t.timeline.size(); ++i) {
            const TimelineElement element = timelineElement(t, i, time, periodDuration);
            // Written as a subtraction so that a huge count cannot overflow the sum. The total
            // stays at or below maxSegments, which also bounds the memory reserved from it.
            if (element.count > DashLimits::maxSegments - total) break;
            total += element.count;
            std::int64_t span = 0;
            // Moves to the end of this element in one step, where the expansion adds d once per
            // segment. Both arrive at the same time for the next element.
            if (__builtin_mul_overflow(element.count, t.timeline[i].d, &span) ||
                __builtin_add_overflow(element.start, span, &time)) {
                break;
            }
        }
    } catch (const EngineError&) {
    }
    return static_cast<std::size_t>(total);
}

// Expects expandTemplate() to have checked that media is present and the timescale is positive;
// both are used here without another test.
std::vector<PlannedSegment> expandTimeline(const DashRepresentation& representation, const DashTemplate& t,
                                           ReferenceResolver& references, std::string_view prefix,
                                           std::int64_t startIndex, std::optional<double> periodDuration) {
    std::vector<PlannedSegment> media;
    media.reserve(countTimeline(t, periodDuration));
    // Comes after reserve(), because the vector has no storage to speak of before it.
    adviseLargePages(media);
    const MediaTemplate mediaTemplate(*t.media, representation.id, representation.bandwidth);
    std::string reference;  // each piece's reference, in one buffer
    std::int64_t time = 0;
    std::int64_t produced = 0;
    for (std::size_t i = 0; i < t.timeline.size(); ++i) {
        const TimelineElement element = timelineElement(t, i, time, periodDuration);
        time = element.start;
        // Tested before the element's loop, so an enormous repeat fails at once instead of filling
        // memory first. With 99,990 segments produced, an element of 11 is refused and one of 10
        // passes.
        if (element.count > DashLimits::maxSegments || element.count > DashLimits::maxSegments - produced) {
            fail(capExceeded("SegmentTimeline"));
        }
        for (std::int64_t k = 0; k < element.count; ++k) {
            // Numbers run on across timeline elements because they are based on the overall total,
            // not on k. The output index uses the same total but starts from its own base.
            const std::int64_t number = add(t.startNumber, produced, "SegmentTemplate number");
            const std::int64_t index = add(startIndex, produced, "SegmentTemplate output index");
            mediaTemplate.fill(reference, number, time);
            media.push_back(piece(references.resolve(reference), std::nullopt, segmentName(prefix, index, "m4s")));
            // Also runs after an element's last segment, which leaves the start of the next
            // element in `time` if that one declares no t.
            time = add(time, t.timeline[i].d, "SegmentTimeline time");
            ++produced;
        }
    }
    return media;
}

// Used when there is no timeline: the segments are equally long and only their count has to be
// derived. The caller must have checked media and timescale.
std::vector<PlannedSegment> expandByDuration(const DashRepresentation& representation, const DashTemplate& t,
                                             ReferenceResolver& references, std::string_view prefix,
                                             std::int64_t startIndex, std::optional<double> periodDuration) {
    if (!t.duration) fail("SegmentTemplate missing timeline and duration");
    if (*t.duration < 1) fail("SegmentTemplate duration must be positive");
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!periodDuration || !(*periodDuration > 0) || !std::isfinite(*periodDuration)) {
        fail("SegmentTemplate duration with no period length");
    }
    const double segmentSeconds = static_cast<double>(*t.duration) / static_cast<double>(t.timescale);
    if (!(segmentSeconds > 0) || !std::isfinite(segmentSeconds)) fail("invalid SegmentTemplate duration");
    // Rounds up so that the end of the period is covered. A duration of 4000 at timescale 1000 is
    // 4 seconds, and a 10-second period then gives 2.5, so three segments.
    const double exact = std::ceil(*periodDuration / segmentSeconds);
    // The limits are checked while the value is still a double, which keeps the cast and the
    // reserve below within 1 to maxSegments. A result below 1 is reported with the same message as
    // one that is too large.
    if (!std::isfinite(exact) || exact < 1 || exact > static_cast<double>(DashLimits::maxSegments)) {
        fail(capExceeded("SegmentTemplate"));
    }
    const auto count = static_cast<std::int64_t>(exact);
    std::vector<PlannedSegment> media;
    media.reserve(static_cast<std::size_t>(count));
    adviseLargePages(media);
    const MediaTemplate mediaTemplate(*t.media, representation.id, representation.bandwidth);
    std::string reference;  // each piece's reference, in one buffer
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t number = add(t.startNumber, k, "SegmentTemplate number");
        std::int64_t time = 0;
        // Time is counted in ticks from zero, while the number starts at startNumber. With
        // startNumber 1 and duration 4000, k=2 gives number 3 and time 8000.
        if (__builtin_mul_overflow(k, *t.duration, &time)) overflow("SegmentTemplate time");
        const std::int64_t index = add(startIndex, k, "SegmentTemplate output index");
        mediaTemplate.fill(reference, number, time);
        media.push_back(piece(references.resolve(reference), std::nullopt, segmentName(prefix, index, "m4s")));
    }
    return media;
}

// Holds the checks that both expansions depend on, so neither should be called around it. One
// resolver serves the init piece and all media pieces, as they share a base URL.
DashExpansion expandTemplate(const DashRepresentation& representation, const DashTemplate& t, const Url& baseURL,
                             std::string_view prefix, std::int64_t startIndex, std::optional<double> periodDuration) {
    if (!t.media || t.media->empty()) fail("SegmentTemplate missing media for " + representation.id);
    if (t.timescale < 1) fail("SegmentTemplate timescale must be positive");
    if (t.startNumber < 0) fail("SegmentTemplate startNumber must be non-negative");
    DashExpansion expansion;
    ReferenceResolver references(baseURL);
    if (t.initialization) {
        // An init piece has no number or time, so those identifiers stay in the reference as
        // written; only the id and the bandwidth are filled in.
        const std::string reference =
            substitute(*t.initialization, representation.id, std::nullopt, std::nullopt, representation.bandwidth);
        expansion.inits.push_back(piece(references.resolve(reference), std::nullopt, initName(prefix)));
    }
    // A timeline takes precedence: if it has entries, the template's duration is not looked at.
    expansion.media = t.timeline.empty()
                          ? expandByDuration(representation, t, references, prefix, startIndex, periodDuration)
                          : expandTimeline(representation, t, references, prefix, startIndex, periodDuration);
    return expansion;
}

// The references are listed in full, so they are only resolved, with no template substitution.
// Their order in the manifest decides the output index.
DashExpansion expandList(const DashRepresentation& representation, const DashSegmentList& list, const Url& baseURL,
                         std::string_view prefix, std::int64_t startIndex) {
    if (list.media.empty()) fail("SegmentList has no media segments for " + representation.id);
    if (static_cast<std::int64_t>(list.media.size()) > DashLimits::maxSegments) fail(capExceeded("SegmentList"));
    DashExpansion expansion;
    ReferenceResolver references(baseURL);
    if (list.initialization) {
        expansion.inits.push_back(piece(references.resolve(*list.initialization), std::nullopt, initName(prefix)));
    }
    expansion.media.reserve(list.media.size());
    adviseLargePages(expansion.media);
    for (std::size_t i = 0; i < list.media.size(); ++i) {
        const std::int64_t index = add(startIndex, static_cast<std::int64_t>(i), "SegmentList output index");
        expansion.media.push_back(piece(references.resolve(list.media[i]), std::nullopt, segmentName(prefix, index, "m4s")));
    }
    return expansion;
}

// Yields exactly one media piece, and at most one init piece cut from a byte range. The baseURL
// argument serves only to resolve sourceURL; it is never taken as the media address itself.
DashExpansion expandBase(const DashRepresentation& representation, const DashSegmentBase& base, const Url& baseURL,
                         std::string_view prefix, std::int64_t startIndex) {
    std::optional<SharedText> source;
    if (base.sourceURL && !base.sourceURL->empty()) source = HlsParser::resolve(*base.sourceURL, baseURL).toString();
    // For media the representation's own base URL comes before the source URL, but the init piece
    // below prefers the source. When both are given, the two pieces can point at different
    // resources.
    const std::optional<SharedText> mediaURL =
        representation.baseURL ? std::optional<SharedText>(representation.baseURL->toString()) : source;
    if (!mediaURL) fail("SegmentBase requires BaseURL");
    DashExpansion expansion;
    if (base.initializationRange) {
        expansion.inits.push_back(piece(source ? *source : *mediaURL, base.initializationRange, initName(prefix),
                                        base.initializationRange->length));
    }
    if (base.indexRange) {
        // A length of 0 marks the range as open-ended: the index resolution
        // replaces it by the subsegments the index lists.
        const std::int64_t mediaOffset = add(base.indexRange->offset, base.indexRange->length, "SegmentBase index range");
        expansion.media.push_back(piece(*mediaURL, HlsByteRange{0, mediaOffset}, segmentName(prefix, startIndex, "bin"), 0));
    } else {
        expansion.media.push_back(piece(*mediaURL, std::nullopt, segmentName(prefix, startIndex, "bin")));
    }
    return expansion;
}

}  // namespace

// Gives one format per representation of the first period, text ones included, in manifest order.
// representationByPosition() relies on that order and on nothing being left out. No periods gives
// an empty list, which plan() treats as an error.
std::vector<Format> formats(const DashMPD& mpd) {
    refuseUnsupported(mpd);
    std::vector<Format> result;
    if (mpd.periods.empty()) return result;
    for (const DashAdaptationSet& set : mpd.periods.front().adaptationSets) {
        for (const DashRepresentation& representation : set.representations) {
            const Classification c = classify(set, representation);
            Format format;
            // The kind prefix, as in "video:v1", is taken off again by findRepresentation(), so
            // the two must agree on the separator.
            format.id = std::string(c.kind) + ":" + representation.id;
            format.kind = MediaKind::dash;
            format.height = representation.height;
            format.width = representation.width;
            format.bandwidth = representation.bandwidth;
            // The codec string is not split, so a format with both video and audio carries the
            // same text in both fields.
            if (c.hasVideo) format.videoCodec = representation.codecs;
            if (c.hasAudio) format.audioCodec = representation.codecs;
            format.hasAudio = c.hasAudio;
            format.hasVideo = c.hasVideo;
            format.language = set.language;
            result.push_back(std::move(format));
        }
    }
    return result;
}

namespace {

// The representation a format id names, found in place.
const DashRepresentation* findRepresentation(std::string_view formatId, const DashPeriod& period, bool video) {
    // Everything after the first colon-separated piece, so an id may itself contain colons:
    // "audio:en:1" gives "en:1". An id without a colon leaves this empty.
    std::string bareId;
    {
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        while (start <= formatId.size()) {
            const std::size_t colon = formatId.find(':', start);
            const std::size_t end = colon == std::string_view::npos ? formatId.size() : colon;
            // Empty pieces are dropped, so "video:a::b" is rebuilt as "a:b". The comparisons with
            // the full prefixed id further down still find such a representation.
            if (end > start) pieces.push_back(formatId.substr(start, end - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (i > 1) bareId += ':';
            bareId += pieces[i];
        }
    }
    for (const DashAdaptationSet& set : period.adaptationSets) {
        for (const DashRepresentation& r : set.representations) {
            if (r.id == bareId || "video:" + r.id == formatId || "audio:" + r.id == formatId) {
                if (classify(set, r).hasVideo == video) return &r;
                break;  // the rest of this set is not searched
            }
        }
    }
    // The second pass ignores the kind. It is needed when plan() has no audio-only candidate and
    // takes its audio choice from all formats, where the chosen one may be video and so fails the
    // first pass.
    for (const DashAdaptationSet& set : period.adaptationSets) {
        for (const DashRepresentation& r : set.representations) {
            if (r.id == bareId) return &r;
        }
    }
    return nullptr;
}

}  // namespace

// Returns a copy, timeline included, that does not depend on the period. plan() uses the pointer
// lookup instead to avoid that cost.
std::optional<DashRepresentation> representation(std::string_view formatId, const DashPeriod& period, bool video) {
    const DashRepresentation* found = findRepresentation(formatId, period, video);
    if (!found) return std::nullopt;
    return *found;
}

// Chooses formats first and expands them afterwards, so a selection that cannot be met fails
// before any piece is built.
SegmentPlan plan(const DashMPD& mpd, const Selection& selection, const Url& baseURL) {
    refuseUnsupported(mpd);
    const std::vector<Format> all = formats(mpd);
    // A non-empty list also proves that a first period exists, which the call to front() further
    // down depends on.
    if (all.empty()) fail("DASH contains no representations");
    std::vector<Format> videoCandidates;
    std::vector<Format> audioCandidates;
    for (const Format& f : all) {
        if (f.hasVideo) videoCandidates.push_back(f);
        // Formats that hold both video and audio stay out of the audio candidates, so they are not
        // picked as a separate sound track beside a video.
        if (f.hasAudio && !f.hasVideo) audioCandidates.push_back(f);
    }
    std::optional<Format> video;
    std::optional<Format> audio;
    // Audio that accompanies a video is simply the first one listed; the selection is not
    // consulted for it.
    const auto firstAudio = [&]() -> std::optional<Format> {
        if (audioCandidates.empty()) return std::nullopt;
        return audioCandidates.front();
    };
    // Points into audioCandidates, which must not change from here until the value is copied.
    const Format* namedAudio = nullptr;
    if (selection.mode == Selection::Mode::format && selection.formatId) {
        // An audio format the listing offered can be chosen by its id too; it
        // is then downloaded alone.
        for (const Format& f : audioCandidates) {
            if (f.id == *selection.formatId) {
                namedAudio = &f;
                break;
            }
        }
    }
    if (namedAudio) {
        audio = *namedAudio;
    } else {
        switch (selection.mode) {
            case Selection::Mode::audioOnly:
                // With no audio-only format the picker gets the full list, so the audio track may
                // come from a format that also has video.
                audio = TrackPicker::pick(audioCandidates.empty() ? all : audioCandidates, selection);
                break;
            case Selection::Mode::heightLimit:
                // This mode requires video; it does not fall back to audio alone as the modes
                // below do.
                if (videoCandidates.empty()) fail("no video format with a reported height at or below requested limit");
                video = TrackPicker::pick(videoCandidates, selection);
                audio = firstAudio();
                break;
            case Selection::Mode::best:
            case Selection::Mode::height:
            case Selection::Mode::format:
                // Without video candidates the video stays unset, and the result is the first
                // audio format alone.
                if (!videoCandidates.empty()) video = TrackPicker::pick(videoCandidates, selection);
                audio = firstAudio();
                break;
        }
    }

    SegmentPlan result;
    // Video decides the reported format when both are chosen. The last fallback covers manifests
    // with neither, such as text only; those produce no pieces and fail at the end.
    result.format = video ? *video : (audio ? *audio : all.front());
    const DashPeriod& period = mpd.periods.front();
    // The period's own duration is preferred and the manifest's total stands in for it. Both may
    // be absent, which matters only to the addressings that need a length.
    const std::optional<double> periodDuration =
        period.duration ? period.duration : mpd.mediaPresentationDuration;
    const bool byPosition = selection.mode == Selection::Mode::heightLimit;
    const auto track = [&](const Format& chosen, bool wantVideo, std::string_view prefix,
                           std::vector<PlannedSegment>& into) {
        // Found in place: a representation carries its whole timeline.
        const DashRepresentation* found = byPosition ? &representationByPosition(period, all, chosen, wantVideo)
                                                     : findRepresentation(chosen.id, period, wantVideo);
        // A track that is not found is skipped without an error, so the other can still be
        // delivered. Only when both stay empty does the check at the end throw.
        if (!found) return;
        DashExpansion expansion =
            expand(*found, found->baseURL ? *found->baseURL : baseURL, prefix, DashNames::startIndex, periodDuration);
        // Init pieces of both tracks go into one list, while media goes to the track's own. Video
        // is run first, so its init piece comes before that of the audio.
        for (PlannedSegment& s : expansion.inits) result.initSegments.push_back(std::move(s));
        into = std::move(expansion.media);
    };
    if (video) track(*video, true, DashNames::videoPrefix, result.video);
    if (audio) track(*audio, false, DashNames::audioPrefix, result.audio);
    if (result.video.empty() && result.audio.empty()) fail("DASH produced no segments");
    return result;
}

// If several addressings are present, the first match in the order list, template, base is used
// and the others are ignored.
DashExpansion expand(const DashRepresentation& representation, const Url& baseURL, std::string_view prefix,
                     std::int64_t startIndex, std::optional<double> periodDuration) {
    if (representation.segmentList) {
        return expandList(representation, *representation.segmentList, baseURL, prefix, startIndex);
    }
    if (representation.segmentTemplate) {
        return expandTemplate(representation, *representation.segmentTemplate, baseURL, prefix, startIndex,
                              periodDuration);
    }
    if (representation.segmentBase) {
        return expandBase(representation, *representation.segmentBase, baseURL, prefix, startIndex);
    }
    fail("unknown DASH addressing for " + representation.id);
}

// One-off form of the template expansion; repeated filling goes through MediaTemplate. A number or
// time passed as none stays visible as its token: "$Number$" comes out as "$Number$".
std::string substitute(std::string_view templateText, std::string_view representationId,
                       std::optional<std::int64_t> number, std::optional<std::int64_t> time,
                       std::int64_t bandwidth) {
    std::string result;
    result.reserve(templateText.size() + 16);
    readTemplate(
        templateText, [&](std::string_view text) { result.append(text); },
        [&](const std::optional<Token>& token, std::string_view written) {
            appendToken(result, token, written, representationId, number, time, bandwidth);
        });
    return result;
}

// Writes the same value over each match, padded by the width that match captured. Text without a
// match is returned as an equal copy.
std::string replaceTokenMatches(std::string_view text, const Regex& regex, std::int64_t value) {
    const std::vector<Regex::Match> matches = regex.allMatches(text);
    if (matches.empty()) return std::string(text);
    std::string result(text);
    // Goes from the last match to the first, because the offsets refer to the original text.
    // Replacing the eight characters of "$Number$" by "7" shifts what follows by seven places, but
    // leaves all earlier offsets correct.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        // A match whose bounds are reversed or lie past the end is skipped, since the unsigned
        // length would wrap or replace() would throw.
        if (match->begin > match->end || match->end > result.size()) continue;
        const std::string replacement = paddedDecimal(value, widthOf(*match));
        result.replace(match->begin, match->end - match->begin, replacement);
    }
    return result;
}

}  // namespace tavro::DashParser
