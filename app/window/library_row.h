#pragma once
// One job of the library's list: its mark, thumbnail, file-check badge,
// title, category, subtitle warning and file status, then the tool buttons
// its state offers. A double click anywhere opens the job's properties; the
// context menu is the job menu. The row keeps no state: the list makes it
// afresh whenever the job, the marks or the model change.

#include "app/window/library_item.h"
#include "core/model/download_workspace.h"

namespace tavro {

class LibraryRow final : public LibraryItem {
public:
    LibraryRow(const LibraryItemContext& context, const JobSummary& job, QWidget* parent = nullptr);

    // The height the list gives a row of `job`: room for every line it
    // shows, and at least 44.
    static int heightFor(const JobSummary& job, const DownloadWorkspace& workspace);
    // The same from what it depends on: whether the row names its category,
    // and whether it offers a subtitle retry.
    static int heightFor(bool namedCategory, bool subtitleRetry);
};

}  // namespace tavro
