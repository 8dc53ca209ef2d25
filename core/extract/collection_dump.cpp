/*
 * Reads a dump in two stages: checks on the whole, which throw, then checks on single entries,
 * which skip. items() tests the size before parsing and the type of each entry before looking
 * inside it, so the helpers can search entries as objects. For each entry the possible links are
 * listed in order of preference and the first acceptable one wins. That link then serves as id, as
 * address and as the key that finds duplicates.
 */
#include "core/extract/collection_dump.h"

#include <array>
#include <set>

#include "core/model/engine_error.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"

namespace tavro::CollectionDump {
namespace {

// A finished stream, which yt-dlp marks "was_live", is not in this list and so stays in the
// preview.
constexpr std::array<std::string_view, 3> liveStates = {"is_live", "is_upcoming", "post_live"};

[[noreturn]] void notACollection() {
    throw EngineError::unsupported(std::string(CollectionPreviewMessages::notACollection));
}

// The type is tested before the value is taken, so a missing key, a null or the text "true" all
// read as false instead of throwing.
bool isTrue(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool hasLiveState(const Json& object) {
    const auto it = object.find("live_status");
    return it != object.end() && it->is_string() && isLiveState(it->get_ref<const std::string&>());
}

bool isLive(const Json& object) { return isTrue(object, "is_live") || hasLiveState(object); }

// yt-dlp hands its own extractor data along in a fragment of the entry's
// link (feed items carry their id this way); it is not part of the address
// and would make every such item look like a link with a fragment.
std::string withoutSmuggledData(std::string link) {
    // Other fragments stay in the link, and isAcceptableLink then refuses it.
    const auto marker = link.find("#__youtubedl_smuggle=");
    if (marker != std::string::npos) link.erase(marker);
    return link;
}

// The entry's "url", the first format's "url", its "webpage_url": the texts
// among them, in that order.
std::vector<std::string> candidateLinks(const Json& entry) {
    std::vector<std::string> candidates;
    const auto take = [&](const Json& object, const char* key) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_string())
            candidates.push_back(withoutSmuggledData(text::trimmed(it->get_ref<const std::string&>())));
    };
    take(entry, "url");
    const auto formats = entry.find("formats");
    if (formats != entry.end() && formats->is_array() && !formats->empty()) {
        // One format that is not an object rules out the whole list, even when the first one has a
        // usable link.
        bool allObjects = true;
        for (const auto& format : *formats) allObjects = allObjects && format.is_object();
        if (allObjects) take(formats->front(), "url");
    }
    take(entry, "webpage_url");
    return candidates;
}

// The default stands in for a missing title or one that is not text; an empty text is kept as it
// is.
std::string titleOf(const Json& entry) {
    const auto it = entry.find("title");
    const std::string title =
        it != entry.end() && it->is_string() ? it->get<std::string>() : std::string(CollectionPreviewLimits::defaultTitle);
    // A character takes at least one byte, so 512 bytes can't hold more than 512 characters and
    // need no counting. A title of 600 bytes may still be only 300 characters, so beyond that the
    // graphemes decide.
    if (title.size() <= CollectionPreviewLimits::maximumTitleCharacters) return title;  // bytes bound characters
    return text::graphemePrefix(title, CollectionPreviewLimits::maximumTitleCharacters);
}

}  // namespace

bool isLiveState(std::string_view liveStatus) {
    for (auto state : liveStates) {
        if (liveStatus == state) return true;
    }
    return false;
}

bool isAcceptableCollectionURL(const Url& url) {
    const std::string scheme = url.lowercasedScheme();
    return (scheme == "http" || scheme == "https") && url.host && !url.host->empty() && !url.user && !url.password &&
           !url.fragment;
}

bool isAcceptableLink(std::string_view text) {
    // Checked before parsing, so an overlong text costs no more than a comparison.
    if (text.empty() || text.size() > CollectionPreviewLimits::maximumLinkBytes) return false;
    const auto url = Url::parse(text);
    return url && isAcceptableCollectionURL(*url);
}

std::vector<CollectionItem> items(std::string_view dump) {
    if (dump.size() > static_cast<std::size_t>(CollectionPreviewLimits::maximumDumpBytes)) notACollection();
    const Json document = parseJson(dump);

    if (!document.is_object()) notACollection();
    const auto entries = document.find("entries");
    // The limit counts raw entries, including nulls, duplicates and live ones: 101 entries are
    // refused even if half of them are null.
    if (entries == document.end() || !entries->is_array() ||
        entries->size() > CollectionPreviewLimits::maximumEntries) {
        notACollection();
    }
    for (const auto& entry : *entries) {
        if (!entry.is_object() && !entry.is_null()) notACollection();
    }
    // Comes after the shape checks, so a live page without a proper "entries" array is reported as
    // not being a collection.
    if (isLive(document)) throw EngineError::live(std::string(CollectionPreviewMessages::live));

    std::vector<CollectionItem> found;
    std::set<std::string> seen;
    for (const auto& entry : *entries) {
        if (entry.is_null()) continue;
        std::optional<std::string> link;
        for (auto& candidate : candidateLinks(entry)) {
            if (isAcceptableLink(candidate)) {
                link = std::move(candidate);
                break;
            }
        }
        // A live entry is dropped before its link is noted as seen, so a later entry with the same
        // link that is not live can still be listed.
        if (!link || isLive(entry)) continue;
        // Links are compared as exact text, and the first entry with a link supplies the title.
        if (!seen.insert(*link).second) continue;
        found.push_back(CollectionItem{.id = *link, .url = *link, .title = titleOf(entry)});
    }
    return found;
}

}  // namespace tavro::CollectionDump
