#include <exception>
#include <utility>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "core/model/engine_error.h"

namespace tavro {

namespace {

// An edit that failed in an unexpected way is worded like a failed save, so
// the sheet never shows an internal text.
constexpr std::string_view workspaceSaveFailed = "Could not save the download workspace. The selection was kept.";

}  // namespace

void AppModel::reviewDownloadControls(std::function<void(DownloadControlsReview)> done) {
    auto queue = queue_;
    inBackground(
        [queue] {
            DownloadControlsReview review;
            try {
                review.batch = queue->reviewDownloadControls();
            } catch (const DownloadControlBatch::ValidationError& refusal) {
                review.refusal = refusal;
            } catch (const std::exception&) {
                review.refusal = DownloadControlBatch::ValidationError::empty;
            }
            return review;
        },
        [done = std::move(done)](DownloadControlsReview review) mutable {
            if (done) done(std::move(review));
        });
}

void AppModel::editWorkspace(const DownloadWorkspaceEdit& edit, const std::string& expectedRevision,
                             CommandResult done) {
    auto queue = queue_;
    inBackground(
        [queue, edit, expectedRevision]() -> std::optional<std::string> {
            try {
                const auto refusal = queue->editWorkspace(edit, expectedRevision);
                if (refusal) return refusal->message();
                return std::nullopt;
            } catch (const EngineError& error) {
                return error.message();
            } catch (const std::exception&) {
                return std::string(workspaceSaveFailed);
            }
        },
        [this, done = std::move(done)](std::optional<std::string> refusal) mutable {
            // Refused or not, the lists show the queue's workspace afterwards,
            // so a stale sheet learns of the newer revision.
            refresh([done = std::move(done), refusal = std::move(refusal)] {
                if (done) done(refusal);
            });
        });
}

}  // namespace tavro
