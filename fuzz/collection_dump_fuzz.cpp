// Reads arbitrary bytes as the extractor's flat dump of a collection. Every
// entry it gives must keep the preview's bounds; anything else must be one of
// the reader's declared failures.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/extract/collection_dump.h"
#include "core/model/engine_error.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view dump(reinterpret_cast<const char*>(data), size);
    try {
        const auto items = tavro::CollectionDump::items(dump);
        require(items.size() <= tavro::CollectionPreviewLimits::maximumEntries);
        for (const auto& item : items) {
            require(item.id == item.url);
            require(tavro::CollectionDump::isAcceptableLink(item.url));
            require(tavro::text::graphemeCount(item.title) <= tavro::CollectionPreviewLimits::maximumTitleCharacters);
            for (const auto& other : items) require(&other == &item || other.url != item.url);
        }
    } catch (const tavro::EngineError&) {
    } catch (const tavro::JsonDecodeError&) {
    }
    return 0;
}
