/*
 * Fills menus for one job or for a set of marked jobs, choosing entries from the job's fields and
 * the model's state at that moment. The functions append and do not clear, so a caller that
 * refills a menu empties it first. Whether an entry is enabled is settled while filling; a later
 * change shows up at the next fill. The single-job entries go through item(), while the Organize
 * menu, which carries lists of jobs, connects its own.
 */
#include "app/window/job_menus.h"

#include <QAction>
#include <QPointer>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/style/symbol_icons.h"
#include "app/window/job_actions.h"
#include "app/window/main_window.h"
#include "core/queue/local_playback.h"

namespace tavro {
namespace {

using Purpose = DownloadOrganizationDraft::Purpose;
using State = JobSummary::State;

// One item; `run` gets the actions and the job as they were when the menu
// was filled.
template <typename Run>
QAction* item(QMenu& menu, const QString& text, const QString& identifier, const JobActions& actions,
              const JobSummary& job, Run run, bool enabled = true) {
    QAction* action = menu.addAction(text);
    action->setObjectName(identifier);
    action->setEnabled(enabled);
    // The menu is the context of the connection, so the handler goes with it. The action belongs
    // to the menu too, and clearing the menu for a refill deletes it together with its copy of the
    // job.
    QObject::connect(action, &QAction::triggered, &menu, [actions, job, run] {
        // Tested here because JobActions::model() dereferences the window unchecked.
        if (actions.isValid()) run(actions, job);
    });
    return action;
}

bool trimmable(const JobSummary& job) {
    // Trimming takes the kinds of media the players know by extension.
    return JobActions::offersPlay(job) && LocalPlayback::isPlayable(*job.path);
}

}  // namespace

// Presence of a field decides most entries. A finished job with a revision and a trimmable file
// but no links gets Properties, Assign category, Play, Trim and Reveal, in that order.
void fillJobContextMenu(QMenu& menu, const JobSummary& job, MainWindow& window) {
    const JobActions actions(window);
    const AppModel& model = window.model();
    item(menu, QStringLiteral("Properties"), QStringLiteral("job-properties"), actions, job,
         [](const JobActions& a, const JobSummary& j) { a.properties(j); });
    // Both organising entries need a revision of the job. A finished job can still change its
    // category, but has no queue left to move to.
    if (job.desktopRevision && isUnfinished(job.state))
        item(menu, QStringLiteral("Move to queue\u2026"), QStringLiteral("job-move-to-queue"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.openOrganization(Purpose::assignQueue, {j}); });
    if (job.desktopRevision)
        item(menu, QStringLiteral("Assign category\u2026"), QStringLiteral("job-assign-category"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.openOrganization(Purpose::assignCategory, {j}); });
    if (job.webpageURL()) {
        item(menu, QStringLiteral("Open webpage"), QStringLiteral("job-open-webpage"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.openWebpage(j); });
        item(menu, QStringLiteral("Copy webpage URL"), QStringLiteral("job-copy-webpage"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.copyWebpageURL(j); });
    }
    if (job.streamURL())
        item(menu, QStringLiteral("Copy video URL"), QStringLiteral("job-copy-video"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.copyVideoURL(j); });
    if (JobActions::offersPlay(job)) {
        // Play stays visible but greyed while the job's file is being checked.
        item(menu, QStringLiteral("Play"), QStringLiteral("job-play"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.play(j); },
             model.state().checkingJobIds.count(job.jobId) == 0);
        if (trimmable(job))
            item(menu, QStringLiteral("Trim / Split Chapters\u2026"), QStringLiteral("job-trim"), actions, job,
                 [](const JobActions& a, const JobSummary& j) { a.trim(j); });
    }
    // A path is enough here, so a file that needs a retry can still be revealed although Play and
    // Trim are left out for it.
    if (job.path)
        item(menu, QStringLiteral("Reveal in File Manager"), QStringLiteral("job-reveal"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.reveal(j); });
    // Both kinds of retry run the same redownload command and differ in the label; when both
    // apply, the entry reads "Retry subtitles".
    const bool subtitles = job.needsSubtitleRetry();
    if (job.needsRetry() || subtitles) {
        menu.addSeparator();
        item(menu, subtitles ? QStringLiteral("Retry subtitles") : QStringLiteral("Redownload"),
             QStringLiteral("job-redownload"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.redownload(j); });
        item(menu, QStringLiteral("Remove"), QStringLiteral("job-remove"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.remove(j); });
    }
}

// Meant for unfinished jobs. Held ones get their own set of entries and leave early; the rest end
// with "Cancel download", which is added without a further look at the state.
void fillTransferOperations(QMenu& menu, const JobSummary& job, MainWindow& window) {
    const JobActions actions(window);
    const AppModel& model = window.model();
    if (const auto primary = actions.primaryAction(job)) {
        QAction* action = item(menu, QString::fromStdString(primary->label), QStringLiteral("job-primary"), actions,
                               job, [](const JobActions& a, const JobSummary& j) { a.runPrimaryAction(j); },
                               primary->enabled);
        // A QMenu shows this tooltip only when its toolTipsVisible property is on, which is left
        // to the owner of the menu.
        if (primary->block) action->setToolTip(DisplayText::text(*primary->block));
    }
    if (job.state == State::paused)
        item(menu, QStringLiteral("Restart\u2026"), QStringLiteral("job-restart"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.askRestart(j); });
    if (isHeld(job.state)) {
        // Busy greys the schedule, clear and cancel entries below, and through primaryAction() the
        // start entry as well. The move entries ask the model themselves.
        const bool busy = model.heldActionBusy(job.jobId);
        const QString schedule =
            job.state == State::scheduled ? QStringLiteral("Change time\u2026") : QStringLiteral("Schedule\u2026");
        item(menu, schedule, QStringLiteral("job-schedule"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.schedule(j); }, !busy);
        // Greyed, not left out, when the job lacks its capture or its revision.
        item(menu, QStringLiteral("Edit destination\u2026"), QStringLiteral("job-edit-destination"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.openOrganization(Purpose::destination, {j}); },
             job.capture.has_value() && job.desktopRevision.has_value());
        if (job.state == State::scheduled)
            item(menu, QStringLiteral("Clear time"), QStringLiteral("job-clear-time"), actions, job,
                 [](const JobActions& a, const JobSummary& j) { a.clearTime(j); }, !busy);
        // The two directions are asked for separately, so a job may be free to move down while up
        // is greyed.
        item(menu, QStringLiteral("Move saved download up"), QStringLiteral("job-move-saved-up"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.moveWaiting(j, true); },
             model.canMoveWaiting(job.jobId, true));
        item(menu, QStringLiteral("Move saved download down"), QStringLiteral("job-move-saved-down"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.moveWaiting(j, false); },
             model.canMoveWaiting(job.jobId, false));
        item(menu, QStringLiteral("Cancel saved link"), QStringLiteral("job-cancel-saved"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.cancelSaved(j); }, !busy);
        // Held jobs have a cancel command of their own, so they must not fall through to the one
        // for downloads.
        return;
    }
    if (job.state == State::queued) {
        item(menu, QStringLiteral("Move queue item up"), QStringLiteral("job-move-queued-up"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.moveQueued(j, true); },
             model.canMoveQueued(job.jobId, true));
        item(menu, QStringLiteral("Move queue item down"), QStringLiteral("job-move-queued-down"), actions, job,
             [](const JobActions& a, const JobSummary& j) { a.moveQueued(j, false); },
             model.canMoveQueued(job.jobId, false));
    }
    item(menu, QStringLiteral("Cancel download"), QStringLiteral("job-cancel"), actions, job,
         [](const JobActions& a, const JobSummary& j) { a.cancel(j); });
}

void fillTransferJobMenu(QMenu& menu, const JobSummary& job, MainWindow& window) {
    // Adds at least Properties, so the divider that follows has an entry above it.
    fillJobContextMenu(menu, job, window);
    menu.addSeparator();
    fillTransferOperations(menu, job, window);
}

QString organizationMenuTitle() { return QStringLiteral("Organize"); }
QString organizationMenuSymbol() { return QStringLiteral("folder.badge.gearshape"); }

// The two entries that need no job come first and are the whole menu when nothing is marked. With
// 3 marked in a transfer list, a divider, "Move 3 marked to queue…", "Assign category to 3
// marked…" and "Clear marks" follow.
void fillOrganizationMenu(QMenu& menu, const std::vector<JobSummary>& marked, bool allowQueueAssignment,
                          MainWindow& window) {
    const JobActions actions(window);
    const auto add = [&](const QString& text, const QString& identifier, Purpose purpose,
                         std::vector<JobSummary> jobs, bool enabled) {
        QAction* action = menu.addAction(text);
        action->setObjectName(identifier);
        action->setEnabled(enabled);
        // The handler keeps the list as it was at filling. Its captures are const, so
        // openOrganization() receives a copy and a second trigger sends the same jobs again.
        QObject::connect(action, &QAction::triggered, &menu, [actions, purpose, jobs = std::move(jobs)] {
            if (actions.isValid()) actions.openOrganization(purpose, jobs);
        });
    };
    add(QStringLiteral("Named queues\u2026"), QStringLiteral("organize-queues"), Purpose::queues, {}, true);
    add(QStringLiteral("Categories and routing\u2026"), QStringLiteral("organize-categories"), Purpose::categories, {},
        true);
    const std::size_t count = marked.size();
    if (count == 0) return;
    menu.addSeparator();
    // 100 marks still pass; at 101 the assignments stay visible but greyed, and the note below
    // says why.
    const bool withinLimit = count <= OrganizationMenuLimits::maxMarked;
    const QString n = QString::number(count);
    if (allowQueueAssignment)
        add(QStringLiteral("Move %1 marked to queue\u2026").arg(n), QStringLiteral("organize-assign-queue"),
            Purpose::assignQueue, marked, withinLimit);
    add(QStringLiteral("Assign category to %1 marked\u2026").arg(n), QStringLiteral("organize-assign-category"),
        Purpose::assignCategory, marked, withinLimit);
    if (!withinLimit) {
        // The number is written out in this sentence and has to change together with maxMarked.
        QAction* note = menu.addAction(QStringLiteral("Mark 100 or fewer items to change their organization."));
        note->setObjectName(QStringLiteral("organize-limit-note"));
        note->setEnabled(false);
    }
    QAction* clear = menu.addAction(QStringLiteral("Clear marks"));
    clear->setObjectName(QStringLiteral("organize-clear-marks"));
    // This entry does not go through JobActions, so it needs its own weak pointer and its own
    // test.
    QPointer<MainWindow> target(&window);
    QObject::connect(clear, &QAction::triggered, &menu, [target, allowQueueAssignment] {
        if (!target) return;
        // Empties the marks as they are at the click, including those set after the menu was
        // filled.
        target->updateViewState([&](MainWindowState& s) {
            if (allowQueueAssignment)
                s.markedTransferRevisions.clear();
            else
                s.markedLibraryRevisions.clear();
        });
    });
}

}  // namespace tavro
