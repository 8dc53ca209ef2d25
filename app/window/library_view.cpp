/*
 * Shows the library page and keeps it in step with the model and the window's view state. Controls
 * do not change the page themselves: they write to the window or the model, whose change signals
 * lead back to refresh. That rebuilds the filtered jobs if their inputs changed, collects the
 * marked ones, updates the controls, picks a page and lays it out, in that order, since each step
 * reads the results of the one before. Both item areas get rectangles for the whole library but
 * make widgets through callbacks, which hold a shared snapshot of the shown jobs.
 */
#include "app/window/library_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/style/picker_width.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/empty_state_page.h"
#include "app/window/job_tool_button.h"
#include "app/window/lazy_item_area.h"
#include "app/window/library_card.h"
#include "app/window/library_group_header.h"
#include "app/window/library_presentation.h"
#include "app/window/library_row.h"
#include "app/window/main_window.h"
#include "app/window/main_window_lists.h"
#include "app/window/workspace_title.h"

namespace tavro {
namespace {

namespace Texts {
inline const QString noFileToReveal = QStringLiteral("No selected library item has a retained local file to reveal.");
}

QComboBox* picker(const QString& identifier, const QString& label, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(identifier);
    combo->setAccessibleName(label);
    return combo;
}

// A button with its font at nine tenths of the usual size, so 10 points become 9.
QPushButton* smallButton(const QString& identifier, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(identifier);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    return button;
}

}  // namespace

// The build functions run in the order their parts appear from top to bottom. The signals are
// connected and refresh is called only after the last of them, because refresh touches the
// controls and pages they create.
LibraryView::LibraryView(MainWindow& window, LibraryViewOptions options, QWidget* parent)
    : QWidget(parent), window_(window), model_(window.model()), options_(std::move(options)) {
    setObjectName(QStringLiteral("library-view"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(MainWindowMetrics::kLibrarySpacing);
    buildHeader(column);
    buildToolbar(column);
    buildFilterRow(column);
    buildMarkedBar(column);
    feedback_ = new QLabel(this);
    feedback_->setObjectName(QStringLiteral("library-recheck-feedback"));
    feedback_->setFont(TavroVisualStyle::caption());
    feedback_->setTextFormat(Qt::PlainText);
    feedback_->setWordWrap(true);
    TavroVisualStyle::tintSecondary(*feedback_);
    column->addWidget(feedback_);
    buildContent(column);

    connect(&model_, &AppModel::changed, this, [this] { refresh(); });
    connect(&window_, &MainWindow::viewStateChanged, this, [this] { refresh(); });
    refresh();
}

// The context holds references to the window, the model and the thumbnail cache, but its own copy
// of the menu filler. Item callbacks can therefore keep a context after this call returns.
LibraryItemContext LibraryView::itemContext() const {
    return LibraryItemContext{window_, model_, window_.thumbnails(), options_.fillJobMenu};
}

// --- Building

void LibraryView::buildHeader(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The zero stands only until the first refresh sets the number of shown jobs.
    title_ = new WorkspaceTitle(QStringLiteral("Library"), std::size_t{0}, this);
    title_->setObjectName(QStringLiteral("library-title"));
    row->addWidget(title_, 1);

    thumbnailSize_ = picker(QStringLiteral("library-thumbnail-size"), QStringLiteral("Thumbnail size"), this);
    for (const LibraryThumbnailSize size : allLibraryThumbnailSizes) thumbnailSize_->addItem(qs(rawValue(size)));
    thumbnailSize_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(thumbnailSize_, &QComboBox::activated, this, [this](int index) {
        // Entries were added in the order of the array, so the picker's index is also the array's.
        // The handler listens to activated, which Qt emits for a user's choice and not when
        // refreshControls sets the index.
        window_.setLibraryThumbnailSize(allLibraryThumbnailSizes.at(static_cast<std::size_t>(index)));
    });
    row->addWidget(thumbnailSize_);

    layout_ = new QPushButton(this);
    layout_->setObjectName(QStringLiteral("library-layout"));
    layout_->setFlat(true);
    connect(layout_, &QPushButton::clicked, this, [this] {
        window_.setLibraryLayout(window_.libraryLayout() == LibraryLayout::list ? LibraryLayout::grid
                                                                                : LibraryLayout::list);
    });
    row->addWidget(layout_);

    organize_ = new QToolButton(this);
    organize_->setObjectName(QStringLiteral("organize-downloads"));
    organize_->setText(QStringLiteral("Organize"));
    organize_->setIcon(symbolIcon(QStringLiteral("folder.badge.gearshape")));
    organize_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    organize_->setAutoRaise(true);
    organize_->setAccessibleName(QStringLiteral("Organize downloads"));
    organize_->setToolTip(QStringLiteral("Manage queues and category routing"));
    organize_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(organize_);
    // The menu is emptied and filled each time it opens, so it reflects the jobs marked at that
    // moment and not those marked when the view was built.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        if (options_.fillOrganizationMenu) options_.fillOrganizationMenu(*menu, markedJobs());
    });
    organize_->setMenu(menu);
    organize_->setVisible(static_cast<bool>(options_.fillOrganizationMenu));
    row->addWidget(organize_);
    column->addLayout(row);
}

void LibraryView::buildToolbar(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("library-search"));
    search_->setPlaceholderText(QStringLiteral("Search title, source or file path"));
    search_->setAccessibleName(QStringLiteral("Search title, source or file path"));
    search_->setClearButtonEnabled(true);
    // textEdited reports typing but not setText, so the text refreshControls puts in does not come
    // back as a new query.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        window_.updateViewState([&](MainWindowState& s) { s.query = text.toStdString(); });
    });
    row->addWidget(search_, 1);

    kind_ = picker(QStringLiteral("library-kind"), QStringLiteral("Kind"), this);
    for (const LibraryKind kind : allLibraryKinds) kind_->addItem(menuLabel(kind));
    fitPickerToEntries(*kind_, LibraryMetrics::kKindPickerWidth);
    connect(kind_, &QComboBox::activated, this, [this](int index) {
        const LibraryKind kind = allLibraryKinds.at(static_cast<std::size_t>(index));
        window_.updateViewState([kind](MainWindowState& s) { s.libraryKind = kind; });
    });
    row->addWidget(kind_);

    AppModel* model = &model_;
    MainWindow* window = &window_;
    recheckFiles_ = new JobToolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Recheck files"),
                                      [model] { model->recheckFiles(); }, this);
    recheckFiles_->setObjectName(QStringLiteral("library-recheck-files"));
    row->addWidget(recheckFiles_);
    recheckFolder_ = new JobToolButton(QStringLiteral("folder.badge.plus"), QStringLiteral("Recheck a folder\u2026"),
                                       [model] { model->recheckFolder(); }, this);
    recheckFolder_->setObjectName(QStringLiteral("library-recheck-folder"));
    row->addWidget(recheckFolder_);
    auto* clearHistory = new JobToolButton(
        QStringLiteral("trash"),
        QStringLiteral("Clear library \u2014 remove saved and failed entries; keep downloaded files"),
        [window] { window->requestConfirmation(WorkspaceConfirmation{WorkspaceConfirmation::ClearHistory{}}); },
        this);
    clearHistory->setObjectName(QStringLiteral("library-clear-history"));
    row->addWidget(clearHistory);
    auto* clearFailed = new JobToolButton(
        QStringLiteral("xmark.bin"),
        QStringLiteral("Clear failed \u2014 remove attention entries and incomplete downloads; keep saved files"),
        [window] { window->requestConfirmation(WorkspaceConfirmation{WorkspaceConfirmation::ClearFailed{}}); }, this);
    clearFailed->setObjectName(QStringLiteral("library-clear-failed"));
    row->addWidget(clearFailed);
    column->addLayout(row);
}

void LibraryView::buildFilterRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    order_ = picker(QStringLiteral("library-order"), QStringLiteral("Order"), this);
    for (const LibraryOrder order : allLibraryOrders) order_->addItem(menuLabel(order));
    fitPickerToEntries(*order_, LibraryMetrics::kOrderPickerWidth);
    connect(order_, &QComboBox::activated, this, [this](int index) {
        const LibraryOrder order = allLibraryOrders.at(static_cast<std::size_t>(index));
        window_.updateViewState([order](MainWindowState& s) { s.libraryOrder = order; });
    });
    row->addWidget(order_);

    category_ = picker(QStringLiteral("category-filter"), QStringLiteral("Category filter"), this);
    fitPickerToEntries(*category_, LibraryMetrics::kCategoryPickerWidth);
    // Positions 0 and 1 are the fixed entries "All categories" and "Uncategorized", without data;
    // from 2 on, each entry carries its category's id. The id goes into the filter because names
    // may repeat and positions shift when the workspace changes. Position 0 leaves the filter as
    // constructed.
    connect(category_, &QComboBox::activated, this, [this](int index) {
        const QVariant data = category_->itemData(index);
        DownloadCategoryFilter filter;
        if (index == 1)
            filter = DownloadCategoryFilter::uncategorized();
        else if (index > 1)
            filter = DownloadCategoryFilter::named(data.toString().toStdString());
        window_.updateViewState([&](MainWindowState& s) { s.categoryFilter = filter; });
    });
    row->addWidget(category_);
    row->addStretch(1);

    review_ = new QPushButton(this);
    review_->setObjectName(QStringLiteral("library-review"));
    connect(review_, &QPushButton::clicked, this, [this] { review(); });
    row->addWidget(review_);
    column->addLayout(row);
}

void LibraryView::buildMarkedBar(QVBoxLayout* column) {
    // The bar is a widget of its own, not just a layout, so that refreshControls can hide it whole
    // when nothing is marked.
    markedBar_ = new QWidget(this);
    markedBar_->setObjectName(QStringLiteral("library-marked-bar"));
    auto* row = new QHBoxLayout(markedBar_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(LibraryMetrics::kMarkedBarSpacing);
    markedCount_ = new QLabel(markedBar_);
    markedCount_->setObjectName(QStringLiteral("library-marked-count"));
    markedCount_->setFont(TavroVisualStyle::metadata());
    TavroVisualStyle::tintSecondary(*markedCount_);
    row->addWidget(markedCount_);
    reveal_ = smallButton(QStringLiteral("library-marked-reveal"), QStringLiteral("Reveal"), markedBar_);
    connect(reveal_, &QPushButton::clicked, this, [this] { revealMarked(); });
    row->addWidget(reveal_);
    redownload_ = smallButton(QStringLiteral("library-marked-redownload"), QStringLiteral("Redownload"), markedBar_);
    connect(redownload_, &QPushButton::clicked, this, [this] { redownloadMarked(); });
    row->addWidget(redownload_);
    remove_ = smallButton(QStringLiteral("library-marked-remove"), QStringLiteral("Remove"), markedBar_);
    connect(remove_, &QPushButton::clicked, this, [this] { removeMarked(); });
    row->addWidget(remove_);
    row->addStretch(1);
    column->addWidget(markedBar_);
}

void LibraryView::buildContent(QVBoxLayout* column) {
    content_ = new QStackedWidget(this);
    content_->setObjectName(QStringLiteral("library-content-stack"));
    const EmptyStateLook look{.symbolSide = 36};
    empty_ = makeEmptyStatePage(QStringLiteral("library-empty"), QStringLiteral("film"),
                                QStringLiteral("Nothing saved yet"),
                                QStringLiteral("Finished videos and files appear here. Verified badges appear only "
                                               "after a successful file check."),
                                nullptr, look);
    auto* reset = new QPushButton(QStringLiteral("Reset search and filters"));
    reset->setObjectName(QStringLiteral("library-reset-filters"));
    connect(reset, &QPushButton::clicked, this, [this] { resetSearchAndFilters(); });
    noMatch_ = makeEmptyStatePage(QStringLiteral("library-no-match"), QStringLiteral("magnifyingglass"),
                                  QStringLiteral("No matching items"),
                                  QStringLiteral("Try another search or choose All to see saved and failed items."),
                                  reset, look);
    // Made without a parent; adding it to the stack below gives it one.
    list_ = new LazyItemArea;
    list_->setObjectName(QStringLiteral("library-list"));
    list_->setAccessibleName(QStringLiteral("Library"));
    grid_ = new LazyItemArea;
    grid_->setObjectName(QStringLiteral("library-grid"));
    grid_->setAccessibleName(QStringLiteral("Library"));
    for (QWidget* page : {empty_, noMatch_, static_cast<QWidget*>(list_), static_cast<QWidget*>(grid_)})
        content_->addWidget(page);
    // A new width moves every rectangle, so the layout is forced. Both functions return at once
    // when their page is not the current one, so a hidden area costs nothing here.
    connect(list_, &LazyItemArea::widthChanged, this, [this] { layOutList(true); });
    connect(grid_, &LazyItemArea::widthChanged, this, [this] { layOutGrid(true); });
    column->addWidget(content_, 1);
}

// --- Refreshing

void LibraryView::refresh() {
    // Changing controls and pages below can set off signals. A refresh asked for while one is
    // running is dropped, not queued, which keeps this from calling itself.
    if (refreshing_) return;
    refreshing_ = true;
    // Must come first: it makes shown_ on the first run, and everything below dereferences it.
    refreshShown();
    // Rebuilt from the shown jobs, so a marked job that the search or filter hides is not in
    // marked_, and the bar's count and actions leave it out. The mark itself stays in the view
    // state.
    marked_.clear();
    // Marks are few: only the rows whose ids carry one are unpacked.
    const auto& marks = window_.viewState().markedLibraryRevisions;
    for (std::size_t position = 0; !marks.empty() && position < shown_->size(); ++position) {
        if (!marks.contains(shown_->jobId(position))) continue;
        JobSummary job = shown_->job(position);
        // A matching id is only a first sieve; the window decides on the full job whether the mark
        // holds for it.
        if (window_.isLibraryMarked(job)) marked_.push_back(std::move(job));
    }
    refreshControls();
    QWidget* page = nullptr;
    if (model_.state().libraryJobs.empty())
        page = empty_;
    else if (shown_->empty())
        page = noMatch_;
    else if (window_.libraryLayout() == LibraryLayout::grid)
        page = grid_;
    else
        page = list_;
    // An area out of sight lets go of items that no longer show what is
    // shown (and of the library they hold); it is laid out again when it
    // comes back.
    for (auto [area, laidOut] : {std::pair{list_, &listLaidOut_}, std::pair{grid_, &gridLaidOut_}}) {
        // Keeps the page about to be shown, an area with no layout, and one laid out from the
        // current revision. Switching between list and grid without a change to the jobs therefore
        // keeps both areas' items.
        if (area == page || !*laidOut || (*laidOut)->shownRevision == shownRevision_) continue;
        area->setItems({}, 0, {}, {});
        // Forgetting the inputs makes the next layout differ from them, so the emptied area is
        // filled again when it returns.
        laidOut->reset();
    }
    // Has to precede the layout calls, which do nothing for a page that is not current.
    if (content_->currentWidget() != page) content_->setCurrentWidget(page);
    if (page == list_) layOutList();
    if (page == grid_) layOutGrid();
    refreshing_ = false;
}

// Compares everything the shown jobs are built from. An input added to the filter must be added
// here too, or changing it would leave the old jobs on show.
bool LibraryView::ShownInputs::same(const ShownInputs& other) const {
    return library.sameRows(other.library) && query == other.query && kind == other.kind &&
           category == other.category && order == other.order;
}

void LibraryView::refreshShown() {
    const MainWindowState& state = window_.viewState();
    ShownInputs inputs{model_.state().libraryJobs, state.query, state.libraryKind, state.categoryFilter,
                       state.libraryOrder};
    // Most signals concern something else, such as marks or an open group; then the snapshot and
    // its revision stay as they are.
    if (shown_ && shownFrom_ && shownFrom_->same(inputs)) return;
    // A new object replaces the old one rather than changing it, because callbacks in the list and
    // the grid may still hold the old one and index into it.
    shown_ = std::make_shared<const ShownLibrary>(ShownLibrary::of(
        inputs.library, LibraryFilter{inputs.category, inputs.kind, inputs.query, inputs.order}));
    shownFrom_ = std::move(inputs);
    // Layouts store this number and compare it instead of the jobs, so it has to rise with every
    // new snapshot.
    ++shownRevision_;
}

// Unpacks every shown job, so the cost grows with the library. The layouts avoid it and unpack one
// job at a time.
std::vector<JobSummary> LibraryView::shownJobs() const {
    std::vector<JobSummary> jobs;
    jobs.reserve(shown_->size());
    for (std::size_t position = 0; position < shown_->size(); ++position) jobs.push_back(shown_->job(position));
    return jobs;
}

std::vector<JobSummary> LibraryView::markedJobs() const { return marked_; }

void LibraryView::refreshControls() {
    const MainWindowState& state = window_.viewState();
    const AppModelState& model = model_.state();
    const LibraryLayout layout = window_.libraryLayout();
    const bool grid = layout == LibraryLayout::grid;

    title_->setCount(shown_->size());
    {
        // Signals stay blocked while the code, not the user, moves the picker. The same holds for
        // the blocks below.
        const QSignalBlocker block(thumbnailSize_);
        const auto size = window_.libraryThumbnailSize();
        for (std::size_t i = 0; i < allLibraryThumbnailSizes.size(); ++i)
            if (allLibraryThumbnailSizes[i] == size) thumbnailSize_->setCurrentIndex(static_cast<int>(i));
    }
    thumbnailSize_->setVisible(grid);
    layout_->setText(grid ? QStringLiteral("Show list") : QStringLiteral("Show grid"));
    layout_->setIcon(symbolIcon(grid ? QStringLiteral("list.bullet") : QStringLiteral("square.grid.2x2")));
    layout_->setAccessibleName(layout_->text());

    // Setting the text moves the cursor to the end. While the user types, the query already equals
    // the text, so this is skipped and the cursor stays in place.
    if (search_->text().toStdString() != state.query) {
        const QSignalBlocker block(search_);
        search_->setText(QString::fromStdString(state.query));
    }
    {
        const QSignalBlocker block(kind_);
        for (std::size_t i = 0; i < allLibraryKinds.size(); ++i)
            if (allLibraryKinds[i] == state.libraryKind) kind_->setCurrentIndex(static_cast<int>(i));
    }
    recheckFiles_->setEnabled(!model.isRecheckingFiles);
    recheckFolder_->setEnabled(!model.isRecheckingFiles);

    {
        const QSignalBlocker block(order_);
        for (std::size_t i = 0; i < allLibraryOrders.size(); ++i)
            if (allLibraryOrders[i] == state.libraryOrder) order_->setCurrentIndex(static_cast<int>(i));
    }
    order_->setToolTip(grid ? QStringLiteral("Order of Library cards") : QStringLiteral("Order within each source group"));
    {
        const QSignalBlocker block(category_);
        // Rebuilt on each refresh, since categories can be added, renamed or removed. The two
        // fixed entries must come first and in this order, as the handler tells them apart by
        // position.
        category_->clear();
        category_->addItem(QStringLiteral("All categories"));
        category_->addItem(QStringLiteral("Uncategorized"));
        int current = state.categoryFilter.kind == DownloadCategoryFilter::Case::uncategorized ? 1 : 0;
        for (const DownloadCategory& entry : model.workspace.categories) {
            category_->addItem(DisplayText::text(entry.name), QString::fromStdString(entry.id));
            // The entry just added is the last, so its position is the count less one; the first
            // category lands at 2. That is why a named filter with a position below 2 has found no
            // match.
            if (state.categoryFilter.kind == DownloadCategoryFilter::Case::named && state.categoryFilter.id == entry.id)
                current = category_->count() - 1;
        }
        // A named filter whose category is gone stays in force; the picker
        // then shows none of its entries as chosen.
        if (state.categoryFilter.kind == DownloadCategoryFilter::Case::named &&
            current < 2)
            current = -1;
        category_->setCurrentIndex(current);
    }
    category_->setVisible(!model.workspace.categories.empty());

    if (marked_.empty()) {
        review_->setText(QStringLiteral("Library actions\u2026"));
        review_->setToolTip(QStringLiteral("Review the current Library results."));
    } else {
        review_->setText(QStringLiteral("Review %1 marked\u2026").arg(marked_.size()));
        review_->setToolTip(QStringLiteral("Review only the marked items."));
    }
    // Matches the guard in review, which does nothing when no job is shown.
    review_->setEnabled(!shown_->empty());

    markedBar_->setVisible(!marked_.empty());
    markedCount_->setText(QStringLiteral("%1 marked:").arg(marked_.size()));
    const bool running = state.isRunningMarkedAction;
    // Reveal needs at least one marked job with a path, and Redownload at least one that needs a
    // retry; the actions skip the other jobs. The retry test is the one redownloadMarked uses, so
    // the button is enabled only when there is something to send.
    const bool anyPath =
        std::any_of(marked_.begin(), marked_.end(), [](const JobSummary& j) { return j.path.has_value(); });
    const bool anyRetry = std::any_of(marked_.begin(), marked_.end(), [](const JobSummary& j) { return j.needsRetry(); });
    reveal_->setEnabled(!running && anyPath);
    redownload_->setEnabled(!running && anyRetry);
    remove_->setEnabled(!running);

    feedback_->setText(DisplayText::text(model.fileRecheckFeedback));
    feedback_->setAccessibleName(feedback_->text());
    feedback_->setVisible(!model.fileRecheckFeedback.empty());
}

// Gathers what a layout and its items depend on, for comparison with the last one. The list and
// the grid share it, so it holds inputs that matter to just one of them, such as the open groups.
// State that alters an item but is missing here would not cause a new layout.
LibraryView::LayoutInputs LibraryView::layoutInputs(int width) const {
    LayoutInputs inputs;
    inputs.shownRevision = shownRevision_;
    for (const JobSummary& job : marked_) inputs.marked.push_back(job.jobId);
    inputs.checking = model_.state().checkingJobIds;
    inputs.workspace = model_.state().workspace;
    inputs.expanded = window_.viewState().expandedLibraryGroups;
    inputs.size = window_.libraryThumbnailSize();
    inputs.width = width;
    return inputs;
}

// The grouped list as laid out: each group's header (no job) followed,
// while the group is open, by its jobs (positions in the shown rows).
struct LibraryView::ListItems {
    // The largest value stands for "no job", as it cannot be an index into the shown rows.
    static constexpr std::size_t header = static_cast<std::size_t>(-1);
    struct Entry {
        std::size_t group = 0;
        std::size_t position = header;
    };
    std::shared_ptr<const ShownLibrary> shown;
    std::vector<Entry> entries;
};

// Stacks headers and rows from the top and hands the area their rectangles, a key for each and a
// way to make each widget. Without force it stops when nothing the layout depends on has changed.
void LibraryView::layOutList(bool force) {
    if (content_->currentWidget() != list_) return;
    const int width = list_->viewportWidth();
    LayoutInputs inputs = layoutInputs(width);
    // An area that was never laid out, or was emptied, holds no inputs and so never compares
    // equal.
    if (!force && listLaidOut_ == inputs) return;
    listLaidOut_ = std::move(inputs);
    const DownloadWorkspace& workspace = model_.state().workspace;
    const std::set<std::string>& expanded = window_.viewState().expandedLibraryGroups;
    auto items = std::make_shared<ListItems>();
    items->shown = shown_;
    const ShownLibrary& shown = *shown_;
    std::vector<QRect> rects;
    int y = 0;
    const int headerHeight = LibraryGroupHeader::fixedHeight();
    for (std::size_t g = 0; g < shown.groups.size(); ++g) {
        // Entries and rectangles grow together: the callbacks find an entry by its rectangle's
        // index. With headers of 30 and an open group of two rows of 62, the header lies at 0, the
        // rows at 30 and 92, and the next header at 154.
        items->entries.push_back({g, ListItems::header});
        rects.emplace_back(0, y, width, headerHeight);
        y += headerHeight;
        if (!expanded.contains(shown.groups[g].group.id)) continue;
        for (const std::uint32_t position : shown.groups[g].rows) {
            // The height comes from flags in the packed row, so no job is unpacked for it. They
            // must mean the same as what the LibraryRow constructor tests, or lines would be cut
            // off or leave a gap.
            const int height =
                LibraryRow::heightFor(shown.namesCategory(position, workspace), shown.rows[position].subtitleRetry);
            items->entries.push_back({g, position});
            rects.emplace_back(0, y, width, height);
            y += height;
        }
    }
    const LibraryItemContext context = itemContext();
    MainWindow* window = &window_;
    // Both callbacks share these entries and, through them, the snapshot they index. A later
    // refresh can replace shown_ without making their positions wrong.
    std::shared_ptr<const ListItems> laidOut = std::move(items);
    list_->setItems(
        std::move(rects), y,
        [laidOut](std::size_t index) {
            const ListItems::Entry& entry = laidOut->entries[index];
            return QString::fromStdString(entry.position != ListItems::header
                                              ? LibraryOutlineRow::jobKey(laidOut->shown->jobId(entry.position))
                                              : LibraryOutlineRow::groupKey(laidOut->shown->groups[entry.group].group.id));
        },
        [laidOut, context, window](std::size_t index, QWidget* canvas) -> QWidget* {
            // The job is unpacked here, when its widget is made, and not during the layout.
            const ListItems::Entry& entry = laidOut->entries[index];
            if (entry.position != ListItems::header)
                return new LibraryRow(context, laidOut->shown->job(entry.position), canvas);
            const ShownLibrary::Group& group = laidOut->shown->groups[entry.group];
            const bool open = window->viewState().expandedLibraryGroups.contains(group.group.id);
            auto* header = new LibraryGroupHeader(group.group, group.rows.size(), open, canvas);
            // The canvas is the connection's context, so it ends with the canvas. The id is
            // copied, which frees the click from the snapshot the group lives in.
            QObject::connect(header, &QAbstractButton::clicked, canvas, [window, id = group.group.id] {
                window->updateViewState([&](MainWindowState& s) {
                    // erase returns 0 when the group was closed, and then it is added; otherwise
                    // erasing has closed it. The change to the view state brings the new layout.
                    if (!s.expandedLibraryGroups.erase(id)) s.expandedLibraryGroups.insert(id);
                });
            });
            return header;
        });
}

// Places the cards row by row, left to right. There are no group headers, so a card's index is its
// position in the shown jobs and the callbacks need no table of entries.
void LibraryView::layOutGrid(bool force) {
    if (content_->currentWidget() != grid_) return;
    LayoutInputs inputs = layoutInputs(grid_->viewportWidth());
    if (!force && gridLaidOut_ == inputs) return;
    gridLaidOut_ = std::move(inputs);
    const LibraryThumbnailSize size = window_.libraryThumbnailSize();
    const LibraryGridGeometry geometry = LibraryGridGeometry::of(grid_->viewportWidth(), size);
    const DownloadWorkspace& workspace = model_.state().workspace;
    const ShownLibrary& shown = *shown_;
    const auto columns = static_cast<std::size_t>(geometry.columns);
    // A card is one of two heights: with its category's name or without.
    const int plain = LibraryCard::heightFor(false, size);
    const int named = LibraryCard::heightFor(true, size);
    std::vector<QRect> rects;
    rects.reserve(shown.size());
    int y = LibraryMetrics::kGridPadding;
    for (std::size_t first = 0; first < shown.size(); first += columns) {
        // The last row may be short: 7 cards in 3 columns make rows of 3, 3 and 1.
        const std::size_t last = std::min(shown.size(), first + columns);
        int height = 0;
        // One named category makes the whole row tall, so that its cards end on the same line.
        for (std::size_t i = first; i < last; ++i)
            height = std::max(height, shown.namesCategory(i, workspace) ? named : plain);
        for (std::size_t i = first; i < last; ++i) {
            const int column = static_cast<int>(i - first);
            // With cards 188 wide the columns start at 8, 206 and 404. The last ends at 592, which
            // leaves the padding of 8 in a width of 600.
            rects.emplace_back(LibraryMetrics::kGridPadding + column * (geometry.cardWidth + LibraryMetrics::kGridGap),
                               y, geometry.cardWidth, height);
        }
        y += height + LibraryMetrics::kGridGap;
    }
    const LibraryItemContext context = itemContext();
    const int width = geometry.cardWidth;
    MainWindow* window = &window_;
    // The loop leaves a gap after the last row, which is swapped for the bottom padding. Two rows
    // of 200 bring y to 8 + 210 + 210 = 428, and the total height is 426.
    grid_->setItems(
        std::move(rects), y - LibraryMetrics::kGridGap + LibraryMetrics::kGridPadding,
        [laidOut = shown_](std::size_t index) { return QString::fromStdString(laidOut->jobId(index)); },
        [laidOut = shown_, context, window, width, size](std::size_t index, QWidget* canvas) -> QWidget* {
            const JobSummary job = laidOut->job(index);
            return new LibraryCard(context, job, width, size, window->isLibraryMarked(job), canvas);
        });
}

// --- Actions

void LibraryView::revealMarked() {
    // Paths are collected before any is revealed, so the status message appears only when no
    // marked job has a file on disk.
    std::vector<std::string> present;
    for (const JobSummary& job : marked_) {
        std::error_code error;
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // absent.
        if (job.path && std::filesystem::exists(*job.path, error)) present.push_back(*job.path);
    }
    if (present.empty()) {
        model_.setStatus(Texts::noFileToReveal.toStdString());
        return;
    }
    for (const std::string& path : present) model_.revealInFileManager(path);
}

// Sends the ids of the marked jobs that need a retry as one batch. The function given to the
// window holds copies of the ids, so later changes to the marks do not alter the batch, and it
// passes the window's finished callback on to the model.
void LibraryView::redownloadMarked() {
    std::vector<std::string> ids;
    for (const JobSummary& job : marked_) {
        if (job.needsRetry()) ids.push_back(job.jobId);
    }
    if (ids.empty()) return;
    AppModel* model = &model_;
    window_.runMarkedBatch([model, ids](std::function<void()> finished) { model->redownloadBatch(ids, finished); });
}

void LibraryView::removeMarked() {
    if (marked_.empty()) return;
    // The confirmation carries a copy of the marked jobs, so it names those marked when Remove was
    // pressed, whatever is marked by the time it is answered.
    window_.requestConfirmation(WorkspaceConfirmation{WorkspaceConfirmation::RemoveMarkedLibrary{markedJobs()}});
}

// Passes every shown job to the window's libraryReview, marked or not; no narrowing to the marks
// happens here.
void LibraryView::review() {
    if (shown_->empty()) return;
    window_.requestWorkspaceReview(window_.libraryReview(shownJobs()));
}

void LibraryView::resetSearchAndFilters() {
    // All three are reset in one update, so the view state passes through no half-reset filter.
    // Order, layout and marks are left alone.
    window_.updateViewState([](MainWindowState& s) {
        s.query.clear();
        s.libraryKind = LibraryKind::all;
        s.categoryFilter = DownloadCategoryFilter::all();
    });
}

// The window's content slot becomes the view's parent and so owns it; the returned pointer is only
// for access. The slot must already have a layout, since it is used without a test.
LibraryView* installLibraryView(MainWindow& window, LibraryViewOptions options) {
    QWidget* slot = window.libraryContent();
    auto* view = new LibraryView(window, std::move(options), slot);
    slot->layout()->addWidget(view);
    return view;
}

}  // namespace tavro
