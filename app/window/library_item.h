#pragma once
// What a library row and a library card have in common: the job they show,
// a double click that opens its properties, the job menu on a context click,
// and the parts both build alike (the title's font, the file-check badge,
// the tool buttons wired to LibraryJobActions). Which tool buttons an item
// carries, in what order, and its layout, sizes and colours stay with the
// row and the card; which buttons a job's state offers is LibraryJobButtons'.

#include <QFont>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <optional>
#include <vector>

#include "app/window/library_job_actions.h"

class QLabel;

namespace tavro {

class JobToolButton;
struct FileCheckBadge;

class LibraryItem : public QWidget {
public:
    const JobSummary& job() const { return job_; }

protected:
    LibraryItem(const LibraryItemContext& context, const JobSummary& job, QWidget* parent);

    enum class Tool {
        retry,       // "Redownload" or "Retry subtitles", when the job needs either
        remove,      // offered with retry
        play,        // with a file and no retry due; disabled while the file is being checked
        reveal,      // with a file
        properties,  // always
    };

    static QFont titleFont();

    const LibraryItemContext& context() const { return context_; }
    // The job's thumbnail file, if it has one.
    std::optional<QString> thumbnailPath() const;
    // The badge's symbol at `side` in the badge's colour, with its word as the
    // spoken name and its help as the tool tip.
    QLabel* makeBadge(const FileCheckBadge& badge, int side);
    // The buttons of `tools` the job offers, in that order, each named
    // "library-" and its action and wired to it.
    std::vector<JobToolButton*> makeTools(std::initializer_list<Tool> tools, bool checking);

    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    LibraryItemContext context_;
    JobSummary job_;
};

}  // namespace tavro
