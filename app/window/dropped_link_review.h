#pragma once
// What a drop of links becomes once every item was read as a text: exactly
// one usable link (the window opens the single-link review) or a batch of
// usable links (the window opens the batch sheet with it). A drop is
// all-or-nothing: one line that is not a usable link, too many texts, lines
// or bytes, and the whole drop is refused.
//
// Pure and without Qt, so the fuzz target runs it on any bytes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/planning/pasted_download_batch.h"

namespace tavro {

namespace DroppedLinkLimits {
// Items (texts) in one drop; one more is refused before anything is read.
inline constexpr std::size_t maxItems = 100;
// UTF-8 bytes of all texts of one drop together; the line feeds that join
// them for parsing are not counted.
inline constexpr std::size_t maxBytes = 819'300;
// How long the window waits for a drop's items before giving up.
inline constexpr std::chrono::seconds readTimeout{8};
}  // namespace DroppedLinkLimits

struct DroppedLinkReview {
    // The one link of the drop, in the absolute form the job records as its
    // source (surrounding white space removed).
    struct Single {
        std::string url;
        bool operator==(const Single&) const = default;
    };
    // Several usable links, duplicates kept as duplicate rows.
    struct Batch {
        PastedDownloadBatch batch;
        bool operator==(const Batch&) const = default;
    };

    std::variant<Single, Batch> value;

    // Absent when the texts cannot be reviewed: more than maxItems texts,
    // more than maxBytes in total, no line at all or more than the batch's
    // 100 lines once joined, or any line that is not one pasted link.
    static std::optional<DroppedLinkReview> validated(std::span<const std::string> texts);

    bool operator==(const DroppedLinkReview&) const = default;
};

}  // namespace tavro
