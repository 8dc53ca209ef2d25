#pragma once
// A pending single-link review: made by the link intake, presented by the
// main window as the review sheet. A fresh id per draft, so a new draft
// replaces a sheet already shown.

#include <optional>
#include <string>

#include "core/util/crypto.h"

namespace tavro {

struct DownloadReviewDraft {
    std::string id;
    // The link the sheet reviews.
    std::string url;
    // The link field's text the review came from; after a submission from
    // the sheet the window clears the field only while it still holds it.
    std::optional<std::string> draft;
    // The sheet asks for the reported file size as soon as it opens.
    bool checkFileSize = false;

    static DownloadReviewDraft make(std::string url, std::optional<std::string> draft, bool checkFileSize) {
        return {makeUuid(), std::move(url), std::move(draft), checkFileSize};
    }
    bool operator==(const DownloadReviewDraft&) const = default;
};

}  // namespace tavro
