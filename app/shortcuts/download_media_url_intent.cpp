/*
 * Checks a link, submits it to the model and turns the model's answer into a status sentence or a
 * thrown error.
 */
#include "app/shortcuts/download_media_url_intent.h"

#include "app/shortcuts/tavro_shortcut_error.h"
#include "core/model/capture_job.h"

namespace tavro {

namespace {

// For blank text start reaches end, so the result is empty.
std::string trimmed(const std::string& text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && isSpace(text[start])) ++start;
    while (end > start && isSpace(text[end - 1])) --end;
    return text.substr(start, end - start);
}

}  // namespace

void DownloadMediaURLIntent::validate() const {
    if (!CaptureJob::fromPastedURL(url)) throw TavroShortcutError::message(invalidLink);
}

std::string DownloadMediaURLIntent::perform(ShortcutModelPort& model) const {
    // The fields are public and may have changed since an earlier check.
    validate();
    const auto submission = model.enqueuePastedURL(url, saveForLater, mediaOutput(format));
    const std::string status = trimmed(submission.status);
    // Trimming first lets a status of only spaces or newlines fall back to a fixed sentence.
    if (!submission.accepted) throw TavroShortcutError::message(status.empty() ? notQueued : status);
    if (!status.empty()) return status;
    return saveForLater ? "Saved for later." : "Queued.";
}

}  // namespace tavro
