/*
 * Carries out what a library item's controls ask for: small functions that forward a job to the
 * model, the job's context menu, and the check box that marks it. Play and reveal do nothing for a
 * job without a path.
 */
#include "app/window/library_job_actions.h"

#include <QCheckBox>
#include <QMenu>
#include <QPointer>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/window/main_window.h"

namespace tavro {

namespace LibraryJobActions {

void play(AppModel& model, const JobSummary& job) {
    // As every Play button: the model picks the player (or reveals).
    if (job.path) model.play(*job.path, job.title);
}

void reveal(AppModel& model, const JobSummary& job) {
    if (job.path) model.revealInFileManager(*job.path);
}

void redownload(AppModel& model, const JobSummary& job) { model.redownload(job.jobId); }

void remove(AppModel& model, const JobSummary& job) { model.removeLibraryJob(job.jobId); }

void properties(AppModel& model, const JobSummary& job) { model.inspect(job); }

}  // namespace LibraryJobActions

QMenu* popUpJobMenu(const LibraryItemContext& context, const JobSummary& job, QWidget* parent,
                    const QPoint& globalPosition) {
    // Calling an empty std::function would throw, so a context without a filler gives no menu.
    if (!context.fillJobMenu) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("job-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    context.fillJobMenu(*menu, job);
    if (menu->isEmpty()) {
        // A menu that was never shown is never closed, so WA_DeleteOnClose would not free it.
        delete menu;
        return nullptr;
    }
    // popup returns at once, unlike exec, so the caller gets a menu that is still open.
    menu->popup(globalPosition);
    return menu;
}

QWidget* makeLibraryMark(MainWindow& window, const JobSummary& job, QWidget* parent) {
    auto* mark = new QCheckBox(parent);
    mark->setObjectName(QStringLiteral("library-mark-") + QString::fromStdString(job.jobId));
    mark->setAccessibleName(QStringLiteral("Mark ") + DisplayText::text(job.title));
    // Set before the signal is connected, so showing the present mark does not write it back to
    // the window.
    mark->setChecked(window.isLibraryMarked(job));
    mark->setEnabled(job.desktopRevision.has_value());
    // The box may outlive the window; the guarded pointer turns null then and the toggle is
    // ignored.
    QPointer<MainWindow> owner(&window);
    QObject::connect(mark, &QCheckBox::toggled, mark, [owner, job](bool marked) {
        if (owner) owner->setLibraryMarked(job, marked);
    });
    return mark;
}

}  // namespace tavro
