/*
 * Builds a warning box with two buttons, of which only the restart button leads to the given
 * action.
 */
#include "app/sheets/restart_download_alert.h"

#include <QPushButton>

#include "app/sheets/display_text.h"

namespace tavro {

QMessageBox* restartDownloadAlert(QWidget* parent, const JobSummary& job, std::function<void()> action) {
    auto* alert = new QMessageBox(parent);
    alert->setObjectName(QStringLiteral("restart-alert"));
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    const QString title = QString::fromUtf8(RestartAlertTexts::title);
    alert->setWindowTitle(title);
    alert->setText(title);
    alert->setAccessibleName(title);
    alert->setInformativeText(QStringLiteral("Start ") + DisplayText::text(job.title) +
                              QStringLiteral(" from the beginning. This replaces unfinished output."));
    QPushButton* restart = alert->addButton(QString::fromUtf8(RestartAlertTexts::confirm), QMessageBox::DestructiveRole);
    restart->setObjectName(QStringLiteral("restart-confirm"));
    QPushButton* keep = alert->addButton(QString::fromUtf8(RestartAlertTexts::keep), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("restart-keep"));
    // Enter and Escape both land on keeping the download paused, so losing the unfinished output
    // takes a deliberate choice.
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    // The action is stored in the connection and goes away with the alert. An empty function is
    // skipped, since calling it would throw std::bad_function_call.
    QObject::connect(restart, &QPushButton::clicked, alert, [action = std::move(action)] {
        if (action) action();
    });
    return alert;
}

}  // namespace tavro
