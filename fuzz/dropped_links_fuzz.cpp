// Dropped bytes are outside input: whatever a drag carries, the uri-list
// scan finds views inside the bytes and stops counting one past its limit,
// and the drop's validation refuses or classifies without fault. A drop it
// accepts as one link is a link the paste gate accepts in the same form;
// a batch has at least two rows, all usable links.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/window/dropped_link_review.h"
#include "app/window/uri_list_items.h"
#include "core/model/capture_job.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t limit = size == 0 ? 0 : data[0] % 8;

    const tavro::UriListItems list = tavro::scanUriList(bytes, limit);
    require(list.count <= limit + 1);
    require(list.overLimit(limit) ? list.items.empty() : list.items.size() == list.count);
    for (const auto item : list.items) {
        require(!item.empty() && item.front() != '#');
        require(item.data() >= bytes.data() && item.data() + item.size() <= bytes.data() + bytes.size());
        require(item.find('\n') == std::string_view::npos);
    }

    // The same bytes as the texts of a drop: split at a NUL into items.
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (start <= size) {
        const std::size_t end = std::min(bytes.find('\0', start), size);
        texts.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    const auto review = tavro::DroppedLinkReview::validated(texts);
    if (!review) return 0;
    require(texts.size() <= tavro::DroppedLinkLimits::maxItems);
    if (const auto* single = std::get_if<tavro::DroppedLinkReview::Single>(&review->value)) {
        const auto job = tavro::CaptureJob::fromPastedURL(single->url);
        require(job && job->source.url == single->url);
    } else {
        const auto& batch = std::get<tavro::DroppedLinkReview::Batch>(review->value).batch;
        require(batch.rows().size() >= 2 && batch.rows().size() <= tavro::PastedDownloadBatch::maximumLinks);
        for (const auto& row : batch.rows()) require(row.kind.has_value());
    }
    return 0;
}
