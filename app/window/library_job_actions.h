#pragma once
// What the library's rows and cards need around them, and what their tool
// buttons do. The buttons call the model directly; the job menu (the same
// for a row's context menu and a card's menu button) is filled by whoever
// builds the job menus, handed in.
//
// Play shows the file in the in-app player only when it is media that
// player takes; anything else is revealed in the file manager. Nothing
// downloaded is ever handed to the desktop's opener from here, so a file
// that only carries a media-sounding name cannot run.

#include <QPoint>
#include <QString>
#include <functional>

#include "core/model/job_summary.h"

class QMenu;
class QWidget;

namespace tavro {

class AppModel;
class JobThumbCache;
class MainWindow;

using FillJobMenu = std::function<void(QMenu& menu, const JobSummary& job)>;

struct LibraryItemContext {
    MainWindow& window;
    AppModel& model;
    JobThumbCache& thumbnails;
    FillJobMenu fillJobMenu;
};

namespace LibraryJobActions {
void play(AppModel& model, const JobSummary& job);
void reveal(AppModel& model, const JobSummary& job);
void redownload(AppModel& model, const JobSummary& job);
void remove(AppModel& model, const JobSummary& job);
void properties(AppModel& model, const JobSummary& job);
}  // namespace LibraryJobActions

// The job menu at `globalPosition`, filled by the context's menu filler;
// it deletes itself when closed. Null when nothing filled it.
QMenu* popUpJobMenu(const LibraryItemContext& context, const JobSummary& job, QWidget* parent,
                    const QPoint& globalPosition);

// The mark check box of a job: "library-mark-" and the job id, spoken as
// "Mark " and the title, disabled for a job without a desktop revision.
QWidget* makeLibraryMark(MainWindow& window, const JobSummary& job, QWidget* parent);

}  // namespace tavro
