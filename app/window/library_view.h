#pragma once
// The Library tab: the finished and failed downloads the model lists,
// narrowed by the window's search text, kind, category and order, shown as
// a list grouped by source or as a grid of cards. Above them: the title
// with the count, the layout and thumbnail-size choices, the Organize menu,
// the search, the file rechecks, the two clearing actions, the order and
// category pickers and the review button; below those, while anything is
// marked, the bar that reveals, redownloads or removes the marked items,
// and the last recheck's sentence.
//
// All its state but the built widgets is the window's (MainWindowState and
// the persisted layout and thumbnail size); the view reads it and the model
// on every change and writes it only through the window. It holds the
// model's library rather than a copy: what it shows are positions in it
// (ShownLibrary), derived again only when the library or the search and
// filters changed. Rows and cards are built only while they can be seen,
// and read their own rows then, so opening a large library costs one pass
// over its items and a screenful of widgets, and a download's progress
// elsewhere costs it nothing.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/model_job_list.h"
#include "app/window/library_job_actions.h"
#include "app/window/library_options.h"
#include "app/window/shown_library.h"
#include "app/window/workspace_filters.h"
#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"
#include "core/model/library_grouping.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tavro {

class AppModel;
class JobToolButton;
class LazyItemArea;
class MainWindow;
class WorkspaceTitle;

struct LibraryViewOptions {
    // The per-job menu of rows and cards (their context menu and the card's
    // menu button); absent: no menu.
    FillJobMenu fillJobMenu;
    // The Organize menu over the marked items; absent: no Organize button.
    std::function<void(QMenu& menu, const std::vector<JobSummary>& marked)> fillOrganizationMenu;
};

class LibraryView final : public QWidget {
public:
    LibraryView(MainWindow& window, LibraryViewOptions options, QWidget* parent = nullptr);

    // What the tab shows and which of it is marked, as of the last refresh
    // (copies, made when asked).
    std::vector<JobSummary> shownJobs() const;
    std::vector<JobSummary> markedJobs() const;
    std::size_t shownCount() const { return shown_->size(); }

    // The marked-items bar's actions and the tab's own, as the buttons run
    // them.
    void revealMarked();
    void redownloadMarked();
    void removeMarked();
    void review();
    void resetSearchAndFilters();

    WorkspaceTitle* title() const { return title_; }
    QLineEdit* searchField() const { return search_; }
    QComboBox* kindPicker() const { return kind_; }
    QComboBox* orderPicker() const { return order_; }
    QComboBox* categoryPicker() const { return category_; }
    QComboBox* thumbnailSizePicker() const { return thumbnailSize_; }
    QPushButton* layoutButton() const { return layout_; }
    QToolButton* organizeButton() const { return organize_; }
    JobToolButton* recheckFilesButton() const { return recheckFiles_; }
    JobToolButton* recheckFolderButton() const { return recheckFolder_; }
    QPushButton* reviewButton() const { return review_; }
    QWidget* markedBar() const { return markedBar_; }
    QLabel* markedCount() const { return markedCount_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* redownloadButton() const { return redownload_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* feedbackLine() const { return feedback_; }
    QStackedWidget* content() const { return content_; }
    QWidget* emptyState() const { return empty_; }
    QWidget* noMatchState() const { return noMatch_; }
    LazyItemArea* listArea() const { return list_; }
    LazyItemArea* gridArea() const { return grid_; }

    // Rebuilds from the model and the window's state; called on every
    // change of either.
    void refresh();

private:
    void buildHeader(QVBoxLayout* column);
    void buildToolbar(QVBoxLayout* column);
    void buildFilterRow(QVBoxLayout* column);
    void buildMarkedBar(QVBoxLayout* column);
    void buildContent(QVBoxLayout* column);
    void refreshShown();
    void refreshControls();
    // Lays the rows or cards out again, unless nothing they show changed
    // since the last time (a download's progress elsewhere changes the
    // model, not the library).
    void layOutList(bool force = false);
    void layOutGrid(bool force = false);
    struct LayoutInputs {
        std::uint64_t shownRevision = 0;
        std::vector<std::string> marked;
        std::set<std::string> checking;
        DownloadWorkspace workspace;
        std::set<std::string> expanded;
        LibraryThumbnailSize size = LibraryThumbnailSize::medium;
        int width = 0;
        bool operator==(const LayoutInputs&) const = default;
    };
    LayoutInputs layoutInputs(int width) const;
    LibraryItemContext itemContext() const;

    // What the shown items were derived from: the model's library and the
    // search and filters.
    struct ShownInputs {
        ModelJobList library;
        std::string query;
        LibraryKind kind = LibraryKind::all;
        DownloadCategoryFilter category;
        LibraryOrder order = LibraryOrder::defaultOrder;
        bool same(const ShownInputs& other) const;
    };
    struct ListItems;

    MainWindow& window_;
    AppModel& model_;
    LibraryViewOptions options_;
    std::optional<ShownInputs> shownFrom_;
    // The list's and the grid's items hold the one they were laid out from,
    // so their positions stay good until they are laid out again.
    std::shared_ptr<const ShownLibrary> shown_;
    std::uint64_t shownRevision_ = 0;
    // The shown rows that are marked, in the shown order.
    std::vector<JobSummary> marked_;
    bool refreshing_ = false;
    std::optional<LayoutInputs> listLaidOut_;
    std::optional<LayoutInputs> gridLaidOut_;

    WorkspaceTitle* title_ = nullptr;
    QComboBox* thumbnailSize_ = nullptr;
    QPushButton* layout_ = nullptr;
    QToolButton* organize_ = nullptr;
    QLineEdit* search_ = nullptr;
    QComboBox* kind_ = nullptr;
    JobToolButton* recheckFiles_ = nullptr;
    JobToolButton* recheckFolder_ = nullptr;
    QComboBox* order_ = nullptr;
    QComboBox* category_ = nullptr;
    QPushButton* review_ = nullptr;
    QWidget* markedBar_ = nullptr;
    QLabel* markedCount_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* redownload_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLabel* feedback_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* noMatch_ = nullptr;
    LazyItemArea* list_ = nullptr;
    LazyItemArea* grid_ = nullptr;
};

// Puts the Library tab's view into the window's library container.
LibraryView* installLibraryView(MainWindow& window, LibraryViewOptions options);

}  // namespace tavro
