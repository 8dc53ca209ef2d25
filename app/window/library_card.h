#pragma once
// One job of the library's grid: a thumbnail as wide as the card with the
// job's mark on its corner, the title (two lines, always reserved, so the
// cards of a grid row line up), the category, the file status with its
// badge, and Play, Reveal and the retry button before the job menu. A
// marked card is drawn in the selection colour with an accent border.

#include "app/window/library_item.h"
#include "app/window/library_options.h"
#include "core/model/download_workspace.h"

class QToolButton;

namespace tavro {

class JobThumb;

class LibraryCard final : public LibraryItem {
public:
    LibraryCard(const LibraryItemContext& context, const JobSummary& job, int width, LibraryThumbnailSize size,
                bool marked, QWidget* parent = nullptr);

    bool isMarked() const { return marked_; }
    JobThumb* thumbnail() const { return thumb_; }
    QToolButton* menuButton() const { return menuButton_; }
    // The height of a card of `job`; a grid row is as high as its highest.
    static int heightFor(const JobSummary& job, const DownloadWorkspace& workspace, LibraryThumbnailSize size);
    // The same from what it depends on: whether the card names its category.
    static int heightFor(bool namedCategory, LibraryThumbnailSize size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool marked_;
    JobThumb* thumb_ = nullptr;
    QToolButton* menuButton_ = nullptr;
};

}  // namespace tavro
