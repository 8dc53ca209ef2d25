// The little of the model's state that the window's views write directly:
// the status line (the shown tab is the scenes'). Every other change goes
// through a command.

#include "app/model/app_model.h"

namespace tavro {

void AppModel::setStatus(std::string text) {
    if (state_.status == text) return;
    state_.status = std::move(text);
    announce();
}

}  // namespace tavro
