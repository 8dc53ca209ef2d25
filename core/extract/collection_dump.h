#pragma once
// Reading the extractor's flat dump of a playlist or channel into preview
// entries. The dump is outside input: its size, its shape and every link in
// it are checked, and an entry that fails a check is left out rather than
// failing the preview. Titles and links come back as plain text; nothing
// here turns them into paths.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/collection_item.h"
#include "core/util/url.h"

namespace tavro {

namespace CollectionPreviewLimits {
inline constexpr std::size_t maximumEntries = 100;
// What the extractor may print, and what the reader accepts.
inline constexpr std::int64_t maximumDumpBytes = 4'194'304;
inline constexpr double timeoutSeconds = 60;
inline constexpr std::size_t maximumLinkBytes = 8192;
// In user-perceived characters.
inline constexpr std::size_t maximumTitleCharacters = 512;
inline constexpr std::string_view defaultTitle = "Video";
}  // namespace CollectionPreviewLimits

namespace CollectionPreviewMessages {
inline constexpr std::string_view notACollection = "This source did not return a collection of up to 100 videos.";
inline constexpr std::string_view live = "Only finished video collections can be previewed.";
inline constexpr std::string_view badURL = "Choose an HTTP or HTTPS collection URL.";
inline constexpr std::string_view needsExtractor = "Collection preview needs the installed page extractor.";
}  // namespace CollectionPreviewMessages

namespace CollectionDump {

// The `live_status` values of a collection that cannot be previewed and of
// entries that are left out.
bool isLiveState(std::string_view liveStatus);

// The link as an entry may carry it: an absolute http or https URL with a
// host and without user name, password or fragment, of at most 8192 bytes.
bool isAcceptableLink(std::string_view text);

// Whether the collection URL itself may be handed to the extractor: the same
// rules as a link, whatever its length.
bool isAcceptableCollectionURL(const Url& url);

// The entries of `dump`, in order, without duplicates of a link. Throws
// EngineError unsupported (too large, not an object with an "entries" array
// of at most 100 objects or nulls), EngineError live (a live, upcoming or
// just-ended collection) and JsonDecodeError (not JSON).
std::vector<CollectionItem> items(std::string_view dump);

}  // namespace CollectionDump
}  // namespace tavro
