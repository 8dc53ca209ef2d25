/*
 * Turns the text of a DASH manifest into a DashMPD whose representations already hold their
 * inherited values. parse opens the XML and hands its root to read, which goes down through
 * periods and adaptation sets to representations, passing the resolved base URL and addressing of
 * one level to the next. An addressing element is first read into a patch, which records just what
 * that element states, and is then merged over a copy of the parent's description. Completeness is
 * checked at the representation, since a higher level may leave fields for a lower one to fill.
 * Structural errors and bad attributes end the read with EngineError badManifest, while an
 * unreadable duration merely counts as absent.
 */
#include "core/dash/dash_manifest_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "core/dash/dash_xml.h"
#include "core/hls/hls_parser.h"
#include "core/model/engine_error.h"
#include "core/util/large_pages.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace tavro {

// The spelling is case-sensitive and is the text between the dollar signs of a template. The
// pattern in validateTemplateTokens and the list in fromRawValue repeat this set, so a new
// variable has to be added in all three places.
std::string_view rawValue(DashParser::TemplateVariable variable) {
    switch (variable) {
        case DashParser::TemplateVariable::representationID: return "RepresentationID";
        case DashParser::TemplateVariable::number: return "Number";
        case DashParser::TemplateVariable::time: return "Time";
        case DashParser::TemplateVariable::bandwidth: return "Bandwidth";
    }
    return "";
}

// Inverts rawValue by comparing against its result for each variable, so the spellings are not
// written out a second time here.
template <>
std::optional<DashParser::TemplateVariable> fromRawValue<DashParser::TemplateVariable>(std::string_view raw) {
    using V = DashParser::TemplateVariable;
    for (V v : {V::representationID, V::number, V::time, V::bandwidth}) {
        if (rawValue(v) == raw) return v;
    }
    return std::nullopt;
}

namespace DashParser {
namespace {

// Upper bound passed for attributes that have no tighter limit; readDecimal has already refused
// what does not fit 64 bits.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

using Addressing = std::variant<DashTemplate, DashSegmentList, DashSegmentBase>;

// What one SegmentTemplate element states by itself. The numbers are optional, unlike in
// DashTemplate, so that mergeTemplate can tell "not written" (take the parent's) from a written
// value that happens to equal the default 1.
struct TemplatePatch {
    std::optional<std::string> initialization;
    std::optional<std::string> media;
    std::optional<std::int64_t> startNumber;
    std::optional<std::int64_t> timescale;
    std::optional<std::int64_t> duration;
    std::optional<std::vector<DashTimelineS>> timeline;  // never empty when present
};

// An absent media list means "inherit the parent's"; a present one replaces it.
struct SegmentListPatch {
    std::optional<std::string> initialization;
    std::optional<std::vector<std::string>> media;  // none without SegmentURL children
};

// Same fields as DashSegmentBase, but holding one element's own values before the parent's fill
// the gaps.
struct SegmentBasePatch {
    std::optional<HlsByteRange> initializationRange;
    std::optional<HlsByteRange> indexRange;
    std::optional<std::string> sourceURL;
};

// Being noreturn, it lets callers test an optional, call fail and dereference the value on the
// next line without an else.
[[noreturn]] void fail(std::string message) { throw EngineError::badManifest(std::move(message)); }

// Unicode separators, the ASCII controls TAB to CR and NEL: what BaseURL
// text and integer attributes are trimmed of, and what an id may not hold.
bool isSpaceOrLineBreak(char32_t c) {
    return text::isSeparator(c) || (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

// A byte of 0x80 or above answers false because it may belong to a multi-byte separator, which
// sends the caller to the slower path that decodes the text.
bool isPlainAsciiEdge(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && byte != ' ' && !(byte >= 0x09 && byte <= 0x0D);
}

std::string trimmedSpaces(std::string_view value) {
    // Every trimmed character other than ASCII white space is multi-byte, so
    // a value with plain ASCII at both ends (nearly every attribute) is
    // already trimmed.
    if (value.empty() || (isPlainAsciiEdge(value.front()) && isPlainAsciiEdge(value.back()))) {
        return std::string(value);
    }
    // Trimming works on decoded characters, so a multi-byte separator at an edge is dropped whole
    // and never cut in the middle.
    const std::u32string scalars = text::scalars(value);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isSpaceOrLineBreak(scalars[begin])) ++begin;
    while (end > begin && isSpaceOrLineBreak(scalars[end - 1])) --end;
    // Nothing was trimmed, so the original bytes are returned without encoding them again.
    if (begin == 0 && end == scalars.size()) return std::string(value);
    return text::fromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

// An optional single sign and one or more ASCII digits, nothing else.
std::optional<std::int64_t> readDecimal(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    // Catches both empty text and a lone sign.
    if (value.empty()) return std::nullopt;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Accumulate towards the negative side so INT64_MIN reads too.
    std::int64_t result = 0;
    for (char c : value) {
        const std::int64_t digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. The division truncates
        // toward zero: after the digits 922337203685477580, a next digit 8 gives the bound
        // -922337203685477580 and passes, reaching INT64_MIN exactly, while a 9 gives
        // -922337203685477579 and is refused.
        if (result < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        result = result * 10 - digit;
    }
    if (negative) return result;
    // INT64_MIN has no positive counterpart, so 9223372036854775808 is readable with a minus sign
    // and refused without one.
    if (result == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -result;
}

// Builds the label used in error messages, such as "S@d" for the d attribute of an S element.
std::string at(const XElement& node, std::string_view name) {
    return std::string(node.name()) + "@" + std::string(name);
}

std::optional<std::string> optionalAttribute(const XElement& node, std::string_view name) {
    const std::optional<std::string_view> value = node.attribute(name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// An absent attribute gives none and can be inherited; one that is written but empty is an error,
// so an empty string never hides a parent's value.
std::optional<std::string> optionalNonEmptyAttribute(const XElement& node, std::string_view name) {
    std::optional<std::string> value = optionalAttribute(node, name);
    if (value && value->empty()) fail(at(node, name) + " is empty");
    return value;
}

// Takes the attribute text already looked up, so that parseTimelinePatch can fetch several
// attributes in one call. An absent value gives none and leaves the decision to the caller; empty,
// unreadable or out-of-range text fails. Both bounds are inclusive.
std::optional<std::int64_t> integerValue(const XElement& node, std::string_view name,
                                         std::optional<std::string_view> value, std::int64_t minimum,
                                         std::int64_t maximum) {
    if (!value) return std::nullopt;
    // Nearly every number is plain ASCII, which needs no trimming.
    const bool plain = value->empty() || (isPlainAsciiEdge(value->front()) && isPlainAsciiEdge(value->back()));
    // Empty text also takes the direct path: readDecimal returns none for it and the next line
    // rejects it.
    const std::optional<std::int64_t> number = plain ? readDecimal(*value) : readDecimal(trimmedSpaces(*value));
    if (!number || *number < minimum || *number > maximum) fail("invalid " + at(node, name));
    return number;
}

std::optional<std::int64_t> optionalIntegerAttribute(const XElement& node, std::string_view name,
                                                     std::int64_t minimum, std::int64_t maximum) {
    return integerValue(node, name, node.attribute(name), minimum, maximum);
}

// Absent gives none, but a range that is present and unreadable fails the manifest instead of
// being dropped.
std::optional<HlsByteRange> optionalRangeAttribute(const XElement& node, std::string_view name) {
    const std::optional<std::string_view> value = node.attribute(name);
    if (!value) return std::nullopt;
    std::optional<HlsByteRange> range = parseDashRange(*value);
    if (!range) fail("invalid " + at(node, name));
    return range;
}

// Looks at the decoded characters of the whole id, not just its ends: the id is refused for a
// space in the middle as well, and is not trimmed into shape.
std::string requiredRepresentationID(const XElement& node) {
    const std::optional<std::string> id = optionalNonEmptyAttribute(node, "id");
    if (!id) fail("Representation missing valid id");
    for (char32_t c : text::scalars(*id)) {
        if (isSpaceOrLineBreak(c) || text::isWhitespace(c) || text::isControlOrFormat(c)) {
            fail("Representation missing valid id");
        }
    }
    return *id;
}

// Direct children only, in document order; deeper descendants of the same name are not found.
std::vector<XElement> childrenNamed(const XElement& node, std::string_view name) {
    std::vector<XElement> found;
    for (XElement child = node.firstChild(); child; child = child.nextSibling()) {
        if (child.name() == name) found.push_back(child);
    }
    return found;
}

bool hasChildNamed(const XElement& node, std::string_view name) {
    for (XElement child = node.firstChild(); child; child = child.nextSibling()) {
        if (child.name() == name) return true;
    }
    return false;
}

// Only the first BaseURL counts, even when it is empty and a second is not.
Url resolvedBase(const XElement& node, const Url& parent) {
    for (XElement child = node.firstChild(); child; child = child.nextSibling()) {
        if (child.name() != "BaseURL") continue;
        // The one place where element text is read, and so the one that can make the first pass in
        // parse give up with TextIncomplete.
        const std::string reference = trimmedSpaces(child.text());
        // An empty BaseURL behaves as if there were none: the parent's base carries on unchanged.
        if (reference.empty()) return parent;
        return HlsParser::resolve(reference, parent);
    }
    return parent;
}

// None means the element has no SegmentTimeline. One that is present but holds no S fails below,
// which lets mergeTemplate use an empty timeline to mean "there is none".
std::optional<std::vector<DashTimelineS>> parseTimelinePatch(const XElement& segmentTemplate) {
    const std::vector<XElement> timelines = childrenNamed(segmentTemplate, "SegmentTimeline");
    if (timelines.size() >= 2) fail("SegmentTemplate has multiple SegmentTimeline elements");
    if (timelines.empty()) return std::nullopt;
    // Counted first, so the list is made once at its size.
    std::size_t count = 0;
    // Must count by the same test as the filling loop below; otherwise the reserve would no longer
    // match the number of pushes and the list could move to new storage.
    for (XElement s = timelines.front().firstChild(); s; s = s.nextSibling()) count += s.name() == "S" ? 1 : 0;
    std::vector<DashTimelineS> entries;
    entries.reserve(count);
    // Called once the storage exists and before the first entry is written into it.
    adviseLargePages(entries);
    for (XElement s = timelines.front().firstChild(); s; s = s.nextSibling()) {
        if (s.name() != "S") continue;
        DashTimelineS entry;
        // The three texts come back in the order of the names given, so the names and the bindings
        // must be changed together.
        const auto [dText, rText, tText] = s.attributes<3>({"d", "r", "t"});
        const std::optional<std::int64_t> d = integerValue(s, "d", dText, 1, int64Max);
        if (!d) fail(std::string(s.name()) + " missing d");
        entry.d = *d;
        // Without r the entry stands for a single segment. With r="4" it stands for five, the
        // first and four repeats; -1 is stored as it is, since its real count depends on the next
        // entry or the end of the period.
        entry.r = integerValue(s, "r", rText, -1, 99999).value_or(0);
        entry.t = integerValue(s, "t", tText, 0, int64Max);
        entries.push_back(entry);
    }
    if (entries.empty()) fail("SegmentTimeline has no S elements");
    return entries;
}

// Zero is a valid startNumber, whereas timescale and duration start at 1. Nothing is defaulted
// here: a missing attribute stays unset for mergeTemplate to fill.
TemplatePatch parseTemplatePatch(const XElement& node) {
    TemplatePatch patch;
    patch.initialization = optionalNonEmptyAttribute(node, "initialization");
    patch.media = optionalNonEmptyAttribute(node, "media");
    patch.startNumber = optionalIntegerAttribute(node, "startNumber", 0, int64Max);
    patch.timescale = optionalIntegerAttribute(node, "timescale", 1, int64Max);
    patch.duration = optionalIntegerAttribute(node, "duration", 1, int64Max);
    patch.timeline = parseTimelinePatch(node);
    return patch;
}

// Field by field the patch wins, then the parent, then the default. With a parent of timescale
// 1000 and startNumber 5 and a child that writes just startNumber 1, the result is timescale 1000
// and startNumber 1. The parent pointer is null when no level above has a template.
DashTemplate mergeTemplate(const DashTemplate* parent, TemplatePatch patch) {
    if (patch.duration && patch.timeline) fail("SegmentTemplate cannot define duration and SegmentTimeline together");
    DashTemplate merged;
    merged.duration = patch.duration ? patch.duration : (parent ? parent->duration : std::nullopt);
    if (patch.timeline) {
        merged.timeline = std::move(*patch.timeline);
    } else if (parent) {
        // Copied rather than moved, because sibling elements inherit from the same parent.
        merged.timeline = parent->timeline;
    }
    // Duration and timeline are inherited separately, so a child that writes one under a parent
    // with the other ends up with both. That is refused; the child's choice does not replace the
    // parent's.
    if (merged.duration && !merged.timeline.empty()) {
        fail("inherited SegmentTemplate contains duration and SegmentTimeline");
    }
    merged.initialization = patch.initialization ? patch.initialization
                                                 : (parent ? parent->initialization : std::nullopt);
    merged.media = patch.media ? patch.media : (parent ? parent->media : std::nullopt);
    merged.startNumber = patch.startNumber.value_or(parent ? parent->startNumber : 1);
    merged.timescale = patch.timescale.value_or(parent ? parent->timescale : 1);
    return merged;
}

// Media entries keep document order. Unlike the attributes read elsewhere as optional, the media
// of a SegmentURL is required, and an empty one fails too.
SegmentListPatch parseSegmentListPatch(const XElement& node) {
    SegmentListPatch patch;
    const std::vector<XElement> inits = childrenNamed(node, "Initialization");
    if (inits.size() >= 2) fail("SegmentList has multiple Initialization elements");
    if (inits.size() == 1) patch.initialization = optionalNonEmptyAttribute(inits.front(), "sourceURL");
    for (XElement child = node.firstChild(); child; child = child.nextSibling()) {
        if (child.name() != "SegmentURL") continue;
        std::optional<std::string> media = optionalAttribute(child, "media");
        if (!media) fail("SegmentURL missing media");
        if (media->empty()) fail(at(child, "media") + " is empty");
        // The list is created at the first SegmentURL, so an element without any leaves it unset
        // and the parent's list is inherited.
        if (!patch.media) patch.media.emplace();
        patch.media->push_back(std::move(*media));
    }
    return patch;
}

// A child's media list replaces the parent's as a whole and is not appended to it: ten inherited
// entries and two of its own give two.
DashSegmentList mergeSegmentList(const DashSegmentList* parent, SegmentListPatch patch) {
    DashSegmentList merged;
    if (patch.media) {
        merged.media = std::move(*patch.media);
    } else if (parent) {
        merged.media = parent->media;
    }
    if (static_cast<std::int64_t>(merged.media.size()) > DashLimits::maxSegments) {
        fail("SegmentList exceeded " + std::to_string(DashLimits::maxSegments) + " segments");
    }
    merged.initialization = patch.initialization ? patch.initialization
                                                 : (parent ? parent->initialization : std::nullopt);
    return merged;
}

// The initialization range and source URL come from the Initialization child, the index range from
// the SegmentBase element itself. Without that child the first two stay unset and are inherited.
SegmentBasePatch parseSegmentBasePatch(const XElement& node) {
    SegmentBasePatch patch;
    const std::vector<XElement> inits = childrenNamed(node, "Initialization");
    if (inits.size() >= 2) fail("SegmentBase has multiple Initialization elements");
    if (inits.size() == 1) {
        patch.initializationRange = optionalRangeAttribute(inits.front(), "range");
        patch.sourceURL = optionalNonEmptyAttribute(inits.front(), "sourceURL");
    }
    patch.indexRange = optionalRangeAttribute(node, "indexRange");
    return patch;
}

// A child level refines its parent's description field by field but may
// never switch to another addressing mode.
std::optional<Addressing> resolveAddressing(const XElement& node, const std::optional<Addressing>& inherited) {
    // A default XElement tests as false, which below serves as the sign that this level has no
    // addressing element.
    XElement addressing;
    int count = 0;
    for (XElement child = node.firstChild(); child; child = child.nextSibling()) {
        const std::string_view name = child.name();
        if (name == "SegmentTemplate" || name == "SegmentList" || name == "SegmentBase") {
            ++count;
            addressing = child;
        }
    }
    // Two elements of the same kind are refused as well, since the count does not look at which of
    // the three names was met.
    if (count > 1) fail("multiple DASH addressing modes at " + std::string(node.name()));
    if (!addressing) return inherited;
    constexpr const char* modeChange = "DASH addressing mode changes below an inherited mode";
    if (addressing.name() == "SegmentTemplate") {
        const DashTemplate* parent = nullptr;
        if (inherited) {
            // get_if gives null when the inherited value is of another kind, which is exactly the
            // forbidden change of mode. With nothing inherited, parent stays null and the merge
            // starts from defaults.
            parent = std::get_if<DashTemplate>(&*inherited);
            if (!parent) fail(modeChange);
        }
        return Addressing{mergeTemplate(parent, parseTemplatePatch(addressing))};
    }
    if (addressing.name() == "SegmentList") {
        const DashSegmentList* parent = nullptr;
        if (inherited) {
            parent = std::get_if<DashSegmentList>(&*inherited);
            if (!parent) fail(modeChange);
        }
        return Addressing{mergeSegmentList(parent, parseSegmentListPatch(addressing))};
    }
    // The loop above accepted three names and two are handled, so what remains is SegmentBase.
    const DashSegmentBase* parent = nullptr;
    if (inherited) {
        parent = std::get_if<DashSegmentBase>(&*inherited);
        if (!parent) fail(modeChange);
    }
    SegmentBasePatch patch = parseSegmentBasePatch(addressing);
    DashSegmentBase merged;
    merged.initializationRange = patch.initializationRange ? patch.initializationRange
                                                           : (parent ? parent->initializationRange : std::nullopt);
    merged.indexRange = patch.indexRange ? patch.indexRange : (parent ? parent->indexRange : std::nullopt);
    merged.sourceURL = patch.sourceURL ? std::move(patch.sourceURL) : (parent ? parent->sourceURL : std::nullopt);
    return Addressing{std::move(merged)};
}

// Run on a representation's final addressing, not on the levels above it, which may be incomplete.
// Having no addressing passes, and so does a SegmentBase, whose fields are all optional at this
// stage. The id is used just for the messages.
void validateResolvedAddressing(const std::optional<Addressing>& addressing, const std::string& id) {
    if (!addressing) return;
    if (const auto* list = std::get_if<DashSegmentList>(&*addressing)) {
        if (list->media.empty()) fail("SegmentList has no media for " + id);
        return;
    }
    const auto* segmentTemplate = std::get_if<DashTemplate>(&*addressing);
    if (!segmentTemplate) return;
    if (!segmentTemplate->media || segmentTemplate->media->empty()) fail("SegmentTemplate missing media for " + id);
    if (segmentTemplate->timescale < 1 || segmentTemplate->startNumber < 0) {
        fail("invalid SegmentTemplate numbers for " + id);
    }
    // True when both sides agree, that is when duration and timeline are both present or both
    // absent; exactly one of them must describe the segment lengths.
    if (segmentTemplate->duration.has_value() == !segmentTemplate->timeline.empty()) {
        fail("SegmentTemplate requires exactly one of duration or SegmentTimeline for " + id);
    }
    using V = TemplateVariable;
    const std::set<V> used = validateTemplateTokens(*segmentTemplate->media, "SegmentTemplate@media",
                                                    {V::representationID, V::number, V::time, V::bandwidth});
    // Without a number or a time in the name, all segments of the representation would expand to
    // the same URL.
    if (!used.contains(V::number) && !used.contains(V::time)) {
        fail("SegmentTemplate media must contain $Number$ or $Time$ for " + id);
    }
    // One initialization section serves the whole representation, so the tokens that vary by
    // segment are not allowed in its name.
    if (segmentTemplate->initialization) {
        validateTemplateTokens(*segmentTemplate->initialization, "SegmentTemplate@initialization",
                               {V::representationID, V::bandwidth});
    }
}

// Resolves the set's own base, addressing and attributes once, then uses them as the parent values
// for each Representation child. The representations are added in document order.
DashAdaptationSet parseAdaptationSet(const XElement& node, const std::optional<Addressing>& inheritedAddressing,
                                     const Url& parentBase) {
    DashAdaptationSet set;
    set.contentType = optionalAttribute(node, "contentType");
    // The fallback depends on the attribute being absent: a contentType written as an empty string
    // is kept and mimeType is not consulted.
    if (!set.contentType) set.contentType = optionalAttribute(node, "mimeType");
    set.language = optionalAttribute(node, "lang");
    set.isProtected = hasChildNamed(node, "ContentProtection");
    const Url base = resolvedBase(node, parentBase);
    const std::optional<Addressing> addressing = resolveAddressing(node, inheritedAddressing);
    const std::optional<std::int64_t> width = optionalIntegerAttribute(node, "width", 1, int64Max);
    const std::optional<std::int64_t> height = optionalIntegerAttribute(node, "height", 1, int64Max);
    const std::optional<std::string> codecs = optionalNonEmptyAttribute(node, "codecs");
    const std::optional<std::string> mimeType = optionalNonEmptyAttribute(node, "mimeType");

    for (XElement child = node.firstChild(); child; child = child.nextSibling()) {
        if (child.name() != "Representation") continue;
        DashRepresentation representation;
        // Read first because the addressing checks below name the representation by this id.
        representation.id = requiredRepresentationID(child);
        const std::optional<std::int64_t> bandwidth = optionalIntegerAttribute(child, "bandwidth", 0, int64Max);
        if (!bandwidth) fail(std::string(child.name()) + " missing bandwidth");
        representation.bandwidth = *bandwidth;
        // A separate value for this representation even when it is purely inherited, so its
        // contents can be moved out below without emptying what the siblings inherit.
        std::optional<Addressing> own = resolveAddressing(child, addressing);
        validateResolvedAddressing(own, representation.id);
        const std::optional<std::int64_t> ownWidth = optionalIntegerAttribute(child, "width", 1, int64Max);
        representation.width = ownWidth ? ownWidth : width;
        const std::optional<std::int64_t> ownHeight = optionalIntegerAttribute(child, "height", 1, int64Max);
        representation.height = ownHeight ? ownHeight : height;
        const std::optional<std::string> ownCodecs = optionalNonEmptyAttribute(child, "codecs");
        representation.codecs = ownCodecs ? ownCodecs : codecs;
        const std::optional<std::string> ownMimeType = optionalNonEmptyAttribute(child, "mimeType");
        representation.mimeType = ownMimeType ? ownMimeType : mimeType;
        // The variant holds one kind at a time, so at most one of the three optional fields is
        // filled; without addressing all three stay empty.
        if (own) {
            if (auto* t = std::get_if<DashTemplate>(&*own)) {
                representation.segmentTemplate = std::move(*t);
            } else if (auto* l = std::get_if<DashSegmentList>(&*own)) {
                representation.segmentList = std::move(*l);
            } else if (auto* b = std::get_if<DashSegmentBase>(&*own)) {
                representation.segmentBase = std::move(*b);
            }
        }
        representation.baseURL = resolvedBase(child, base);
        // Records the representation's own child alone. A ContentProtection on the set is not
        // copied down, so a consumer has to look at both flags, as isProtected below does.
        representation.isProtected = hasChildNamed(child, "ContentProtection");
        set.representations.push_back(std::move(representation));
    }
    return set;
}

// A sign, digits, an optional fraction and an optional exponent; nothing else.
std::optional<double> readFloat(std::string_view value) {
    std::size_t i = 0;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" are readable while "."
    // and a bare sign are not.
    std::size_t digits = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i, ++digits;
    if (i < value.size() && value[i] == '.') {
        ++i;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        ++i;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i, ++exponentDigits;
        // An exponent mark needs digits after it: "1e3" reads as 1000, "1e" is refused.
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != value.size()) return std::nullopt;
    // strtod needs a terminating zero, which a view into the middle of the text does not have. The
    // grammar check above comes first because strtod by itself would also take leading spaces,
    // "inf" and hexadecimal.
    const std::string copy(value);
    return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

std::optional<double> parseDuration(std::string_view value) {
    if (!value.starts_with("PT")) return std::nullopt;
    std::string_view rest = value.substr(2);
    // Consumes the text up to and including the unit, so the calls below must run in the order H,
    // M, S. When the unit is missing the rest is left untouched for the next call.
    const auto take = [&rest](char unit) -> double {
        const std::size_t position = rest.find(unit);
        if (position == std::string_view::npos) return 0;
        const double number = readFloat(rest.substr(0, position)).value_or(0);
        rest.remove_prefix(position + 1);
        return number;
    };
    const double hours = take('H');
    const double minutes = take('M');
    const double seconds = take('S');
    return hours * 3600 + minutes * 60 + seconds;
}

// Reads "first-last" with both ends given and inclusive: "500-999" becomes length 500 at offset
// 500. Open ranges such as "500-" give none, and a second hyphen is refused, which also keeps out
// negative numbers.
std::optional<HlsByteRange> parseDashRange(std::string_view value) {
    const std::size_t hyphen = value.find('-');
    if (hyphen == std::string_view::npos || value.find('-', hyphen + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view firstText = value.substr(0, hyphen);
    const std::string_view lastText = value.substr(hyphen + 1);
    if (firstText.empty() || lastText.empty()) return std::nullopt;
    const std::optional<std::int64_t> first = readDecimal(firstText);
    const std::optional<std::int64_t> last = readDecimal(lastText);
    if (!first || !last || *first < 0 || *last < *first) return std::nullopt;
    std::int64_t length = 0;
    // The added 1 counts the last byte itself. It can overflow: "0-9223372036854775807" has a
    // length one beyond the 64-bit range and gives none.
    if (__builtin_sub_overflow(*last, *first, &length) || __builtin_add_overflow(length, 1, &length)) {
        return std::nullopt;
    }
    return HlsByteRange{length, *first};
}

// Scans the template for $...$ tokens, fails on the first that is malformed or not allowed, and
// returns the variables it met. In "$RepresentationID$/$Number%05d$.m4s" it finds RepresentationID
// and then Number with width 5. Nothing is substituted here; field serves the messages.
std::set<TemplateVariable> validateTemplateTokens(std::string_view templateText, std::string_view field,
                                                  const std::set<TemplateVariable>& allowed) {
    // Group 1 is the variable name, group 2 the width without its leading zero flag, unset when
    // the token has no format. Static, so the pattern is compiled once.
    static const Regex identifier("^(RepresentationID|Number|Time|Bandwidth)(?:%0([1-9][0-9]*)d)?$");
    const std::string label(field);
    std::set<TemplateVariable> used;
    std::size_t i = 0;
    while (i < templateText.size()) {
        if (templateText[i] != '$') {
            ++i;
            continue;
        }
        // "$$" stands for a literal dollar sign. It must be stepped over before the search for a
        // closing dollar, which would otherwise see an empty token.
        if (i + 1 < templateText.size() && templateText[i + 1] == '$') {
            i += 2;
            continue;
        }
        const std::size_t close = templateText.find('$', i + 1);
        if (close == std::string_view::npos) fail("unterminated DASH template token in " + label);
        const std::string_view inner = templateText.substr(i + 1, close - i - 1);
        std::optional<Regex::Match> match;
        try {
            match = identifier.firstMatch(inner);
        } catch (const std::exception&) {
            fail("invalid DASH template token in " + label);
        }
        // The match has to span the whole token, whatever the pattern engine lets its end anchor
        // accept.
        if (!match || match->begin != 0 || match->end != inner.size()) {
            fail("unsupported DASH template token in " + label);
        }
        const std::optional<TemplateVariable> variable = fromRawValue<TemplateVariable>(*match->groups.at(1));
        if (!variable || !allowed.contains(*variable)) fail("unsupported DASH template token in " + label);
        if (match->groups.size() > 2 && match->groups[2]) {
            // A width pads a number with zeros, which has no meaning for an id that is text.
            if (*variable == TemplateVariable::representationID) fail("invalid DASH template width in " + label);
            const std::string& digits = *match->groups[2];
            int width = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
            // from_chars reports a value too large for int as an error instead of wrapping, so an
            // overlong row of digits is refused like any width outside the limits.
            if (error != std::errc() || end != digits.data() + digits.size() ||
                width < DashLimits::minTemplateWidth || width > DashLimits::maxTemplateWidth) {
                fail("invalid DASH template width in " + label);
            }
        }
        used.insert(*variable);
        // Continues after the closing dollar, so that it is not taken for the start of another
        // token.
        i = close + 1;
    }
    return used;
}

// One flagged set or representation anywhere is enough to make the whole manifest count as
// protected; a manifest without periods is not.
bool isProtected(const DashMPD& mpd) {
    for (const DashPeriod& period : mpd.periods) {
        for (const DashAdaptationSet& set : period.adaptationSets) {
            if (set.isProtected) return true;
            for (const DashRepresentation& representation : set.representations) {
                if (representation.isProtected) return true;
            }
        }
    }
    return false;
}

namespace {

// Builds the result from the root down, working out base URL and addressing at a level before
// going into its children, which need both.
DashMPD read(const XElement& root, const Url& baseURL) {
    if (root.name() != "MPD") fail("root is not MPD");
    DashMPD mpd;
    const std::string type = optionalAttribute(root, "type").value_or("static");
    // Compared without regard to case; a missing type or any value other than "dynamic" makes the
    // manifest static.
    mpd.isDynamic = text::lowercased(type) == "dynamic";
    // An unreadable duration leaves the field empty and does not fail the manifest.
    if (const auto duration = root.attribute("mediaPresentationDuration")) {
        mpd.mediaPresentationDuration = parseDuration(*duration);
    }
    const Url base = resolvedBase(root, baseURL);
    // Nothing lies above the root, so any addressing mode may start here.
    const std::optional<Addressing> addressing = resolveAddressing(root, std::nullopt);
    for (XElement child = root.firstChild(); child; child = child.nextSibling()) {
        if (child.name() != "Period") continue;
        DashPeriod period;
        if (const auto duration = child.attribute("duration")) period.duration = parseDuration(*duration);
        // Covers a period duration that is missing and one that parseDuration could not read. It
        // stays empty when the manifest has none either.
        if (!period.duration) period.duration = mpd.mediaPresentationDuration;
        const Url periodBase = resolvedBase(child, base);
        const std::optional<Addressing> periodAddressing = resolveAddressing(child, addressing);
        for (XElement setNode = child.firstChild(); setNode; setNode = setNode.nextSibling()) {
            if (setNode.name() != "AdaptationSet") continue;
            period.adaptationSets.push_back(parseAdaptationSet(setNode, periodAddressing, periodBase));
        }
        mpd.periods.push_back(std::move(period));
    }
    return mpd;
}

}  // namespace

DashMPD parse(std::string_view text, const Url& baseURL) {
    // Read in place, first without the white space between elements (half
    // the memory for a long timeline); only a BaseURL of mixed content needs
    // it, and then the document is read again with it.
    try {
        // read stays inside the try because TextIncomplete can arise while the tree is walked, not
        // just while it is parsed. The document is a temporary that lives until read returns; the
        // records keep their own strings. The second pass starts over with a new DashMPD, so
        // nothing of a broken-off first pass remains, and other errors go straight to the caller.
        return read(XDocument::parse(text, false).root(), baseURL);
    } catch (const XDocument::TextIncomplete&) {
        return read(XDocument::parse(text, true).root(), baseURL);
    }
}

}  // namespace DashParser
}  // namespace tavro
