/*
 * Dresses a tool button as a fixed square that shows its symbol alone, and routes each click to
 * the callback it was given.
 */
#include "app/window/job_tool_button.h"

#include "app/style/symbol_icons.h"

namespace tavro {

JobToolButton::JobToolButton(const QString& systemImage, const QString& label, std::function<void()> action,
                             QWidget* parent)
    : QToolButton(parent), systemImage_(systemImage), action_(std::move(action)) {
    setAutoRaise(true);
    setIcon(symbolIcon(systemImage_));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFixedSize(JobToolButtonMetrics::kSide, JobToolButtonMetrics::kSide);
    setIconSize(QSize(JobToolButtonMetrics::kSide - 6, JobToolButtonMetrics::kSide - 6));
    setToolTip(label);
    setAccessibleName(label);
    // An empty action leaves the click without effect; calling an empty std::function would throw.
    connect(this, &QToolButton::clicked, this, [this] {
        if (action_) action_();
    });
}

}  // namespace tavro
