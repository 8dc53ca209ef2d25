// What the batch sheet asks of the model beyond one link's submission.

#include "app/model/app_model.h"

namespace tavro {

namespace {

constexpr std::string_view restoringLibrary =
    "The download library is still loading. Remaining selections are preserved; choose Continue in a moment.";
constexpr std::string_view anotherSubmission =
    "Another link is still being submitted. Remaining selections are preserved; choose Continue when it is done.";

}  // namespace

std::optional<std::string> AppModel::submissionBusyMessage() const {
    if (state_.isRestoringLibrary) return std::string(restoringLibrary);
    if (state_.isSubmittingURL) return std::string(anotherSubmission);
    return std::nullopt;
}

}  // namespace tavro
