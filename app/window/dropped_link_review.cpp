/*
 * Checks the texts of a drop against the limits, joins them into one paste for the batch parser
 * and sorts the parsed rows into one link, a batch or a refusal.
 */
#include "app/window/dropped_link_review.h"

#include "core/model/capture_job.h"

namespace tavro {

std::optional<DroppedLinkReview> DroppedLinkReview::validated(std::span<const std::string> texts) {
    if (texts.size() > DroppedLinkLimits::maxItems) return std::nullopt;
    std::size_t total = 0;
    for (const auto& text : texts) {
        // Compared before adding, so no sum can wrap.
        if (text.size() > DroppedLinkLimits::maxBytes - total) return std::nullopt;
        // total stays at most maxBytes, so the subtraction above cannot wrap below zero.
        total += text.size();
    }

    std::string joined;
    joined.reserve(total + texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined.push_back('\n');
        joined += texts[i];
    }

    std::optional<PastedDownloadBatch> batch;
    try {
        batch.emplace(joined);
    } catch (const PastedDownloadBatch::ValidationError&) {
        return std::nullopt;
    }
    for (const auto& row : batch->rows()) {
        if (!row.kind) return std::nullopt;
    }
    // Rows are counted, not texts: one text holding two links on two lines becomes a batch.
    if (batch->rows().size() == 1) {
        const auto job = CaptureJob::fromPastedURL(batch->rows().front().url);
        if (!job) return std::nullopt;
        return DroppedLinkReview{Single{job->source.url}};
    }
    return DroppedLinkReview{Batch{std::move(*batch)}};
}

}  // namespace tavro
