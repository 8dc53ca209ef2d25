// What the single-link review asks of the model besides a submission and a
// quality check: the reported size of a plain file, and the folder answers
// the destination views share.

#include <stop_token>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"

namespace tavro {

void AppModel::pastedFileSize(const std::string& text, std::stop_token caller,
                              std::function<void(std::optional<std::int64_t>)> done) {
    auto queue = queue_;
    inBackground(
        [queue, text, caller, model = stop_.get_token()] {
            // Either side ends the request: the sheet that stops its check,
            // or the model going (which waits for its pool).
            std::stop_source request;
            const std::stop_callback byCaller(caller, [&request] { request.request_stop(); });
            const std::stop_callback byModel(model, [&request] { request.request_stop(); });
            return queue->pastedFileSize(text, request.get_token());
        },
        [done = std::move(done)](std::optional<std::int64_t> size) {
            if (done) done(size);
        });
}

FolderStatusCache& AppModel::folderStatus() {
    if (!folderStatus_) {
        folderStatus_ = std::make_unique<FolderStatusCache>(
            options_.storageDetector ? *options_.storageDetector : DestinationStorageDetector::system());
    }
    return *folderStatus_;
}

}  // namespace tavro
