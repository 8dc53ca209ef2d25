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

QPushButton* smallButton(const QString& identifier, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(identifier);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    return button;
}

}  // namespace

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

LibraryItemContext LibraryView::itemContext() const {
    return LibraryItemContext{window_, model_, window_.thumbnails(), options_.fillJobMenu};
}

// --- Building

void LibraryView::buildHeader(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    title_ = new WorkspaceTitle(QStringLiteral("Library"), std::size_t{0}, this);
    title_->setObjectName(QStringLiteral("library-title"));
    row->addWidget(title_, 1);

    thumbnailSize_ = picker(QStringLiteral("library-thumbnail-size"), QStringLiteral("Thumbnail size"), this);
    for (const LibraryThumbnailSize size : allLibraryThumbnailSizes) thumbnailSize_->addItem(qs(rawValue(size)));
    thumbnailSize_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(thumbnailSize_, &QComboBox::activated, this, [this](int index) {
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
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        if (options_.fillOrganizationMenu) options_.fillOrganizationMenu(*menu, marked_);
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
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        window_.updateViewState([&](MainWindowState& s) { s.query = text.toStdString(); });
    });
    row->addWidget(search_, 1);

    kind_ = picker(QStringLiteral("library-kind"), QStringLiteral("Kind"), this);
    for (const LibraryKind kind : allLibraryKinds) kind_->addItem(menuLabel(kind));
    kind_->setFixedWidth(LibraryMetrics::kKindPickerWidth);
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
    order_->setFixedWidth(LibraryMetrics::kOrderPickerWidth);
    connect(order_, &QComboBox::activated, this, [this](int index) {
        const LibraryOrder order = allLibraryOrders.at(static_cast<std::size_t>(index));
        window_.updateViewState([order](MainWindowState& s) { s.libraryOrder = order; });
    });
    row->addWidget(order_);

    category_ = picker(QStringLiteral("category-filter"), QStringLiteral("Category filter"), this);
    category_->setFixedWidth(LibraryMetrics::kCategoryPickerWidth);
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
    list_ = new LazyItemArea;
    list_->setObjectName(QStringLiteral("library-list"));
    list_->setAccessibleName(QStringLiteral("Library"));
    grid_ = new LazyItemArea;
    grid_->setObjectName(QStringLiteral("library-grid"));
    grid_->setAccessibleName(QStringLiteral("Library"));
    for (QWidget* page : {empty_, noMatch_, static_cast<QWidget*>(list_), static_cast<QWidget*>(grid_)})
        content_->addWidget(page);
    connect(list_, &LazyItemArea::widthChanged, this, [this] { layOutList(true); });
    connect(grid_, &LazyItemArea::widthChanged, this, [this] { layOutGrid(true); });
    column->addWidget(content_, 1);
}

// --- Refreshing

void LibraryView::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    shown_ = window_.libraryJobs();
    marked_.clear();
    for (const JobSummary& job : shown_) {
        if (window_.isLibraryMarked(job)) marked_.push_back(job);
    }
    refreshControls();
    QWidget* page = nullptr;
    if (model_.state().libraryJobs.empty())
        page = empty_;
    else if (shown_.empty())
        page = noMatch_;
    else if (window_.libraryLayout() == LibraryLayout::grid)
        page = grid_;
    else
        page = list_;
    content_->setCurrentWidget(page);
    if (page == list_) layOutList();
    if (page == grid_) layOutGrid();
    refreshing_ = false;
}

void LibraryView::refreshControls() {
    const MainWindowState& state = window_.viewState();
    const AppModelState& model = model_.state();
    const LibraryLayout layout = window_.libraryLayout();
    const bool grid = layout == LibraryLayout::grid;

    title_->setCount(shown_.size());
    {
        const QSignalBlocker block(thumbnailSize_);
        const auto size = window_.libraryThumbnailSize();
        for (std::size_t i = 0; i < allLibraryThumbnailSizes.size(); ++i)
            if (allLibraryThumbnailSizes[i] == size) thumbnailSize_->setCurrentIndex(static_cast<int>(i));
    }
    thumbnailSize_->setVisible(grid);
    layout_->setText(grid ? QStringLiteral("Show list") : QStringLiteral("Show grid"));
    layout_->setIcon(symbolIcon(grid ? QStringLiteral("list.bullet") : QStringLiteral("square.grid.2x2")));
    layout_->setAccessibleName(layout_->text());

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
        category_->clear();
        category_->addItem(QStringLiteral("All categories"));
        category_->addItem(QStringLiteral("Uncategorized"));
        int current = state.categoryFilter.kind == DownloadCategoryFilter::Case::uncategorized ? 1 : 0;
        for (const DownloadCategory& entry : model.workspace.categories) {
            category_->addItem(DisplayText::text(entry.name), QString::fromStdString(entry.id));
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
    review_->setEnabled(!shown_.empty());

    markedBar_->setVisible(!marked_.empty());
    markedCount_->setText(QStringLiteral("%1 marked:").arg(marked_.size()));
    const bool running = state.isRunningMarkedAction;
    const bool anyPath = std::any_of(marked_.begin(), marked_.end(), [](const JobSummary& j) { return j.path; });
    const bool anyRetry =
        std::any_of(marked_.begin(), marked_.end(), [](const JobSummary& j) { return j.needsRetry(); });
    reveal_->setEnabled(!running && anyPath);
    redownload_->setEnabled(!running && anyRetry);
    remove_->setEnabled(!running);

    feedback_->setText(DisplayText::text(model.fileRecheckFeedback));
    feedback_->setAccessibleName(feedback_->text());
    feedback_->setVisible(!model.fileRecheckFeedback.empty());
}

LibraryView::LayoutInputs LibraryView::layoutInputs(int width) const {
    LayoutInputs inputs;
    inputs.shown = shown_;
    for (const JobSummary& job : marked_) inputs.marked.push_back(job.jobId);
    inputs.checking = model_.state().checkingJobIds;
    inputs.workspace = model_.state().workspace;
    inputs.expanded = window_.viewState().expandedLibraryGroups;
    inputs.size = window_.libraryThumbnailSize();
    inputs.width = width;
    return inputs;
}

void LibraryView::layOutList(bool force) {
    if (content_->currentWidget() != list_) return;
    const int width = list_->viewportWidth();
    LayoutInputs inputs = layoutInputs(width);
    if (!force && listLaidOut_ == inputs) return;
    listLaidOut_ = std::move(inputs);
    const DownloadWorkspace& workspace = model_.state().workspace;
    const LibraryItemContext context = itemContext();
    MainWindow* window = &window_;
    std::vector<LazyItem> items;
    int y = 0;
    for (const LibraryOutlineRow& row : window_.libraryOutline(shown_)) {
        if (const auto* group = std::get_if<Completeness::SiteGroup>(&row.content)) {
            const int height = LibraryGroupHeader::fixedHeight();
            const bool expanded = window_.viewState().expandedLibraryGroups.contains(group->id);
            items.push_back({QString::fromStdString(row.id()), QRect(0, y, width, height),
                             [group = *group, expanded, window](QWidget* canvas) -> QWidget* {
                                 auto* header = new LibraryGroupHeader(group, expanded, canvas);
                                 QObject::connect(header, &QAbstractButton::clicked, canvas, [window, id = group.id] {
                                     window->updateViewState([&](MainWindowState& s) {
                                         if (!s.expandedLibraryGroups.erase(id)) s.expandedLibraryGroups.insert(id);
                                     });
                                 });
                                 return header;
                             }});
            y += height;
        } else {
            const JobSummary& job = std::get<JobSummary>(row.content);
            const int height = LibraryRow::heightFor(job, workspace);
            items.push_back({QString::fromStdString(row.id()), QRect(0, y, width, height),
                             [context, job](QWidget* canvas) -> QWidget* {
                                 return new LibraryRow(context, job, canvas);
                             }});
            y += height;
        }
    }
    list_->setItems(std::move(items), y);
}

void LibraryView::layOutGrid(bool force) {
    if (content_->currentWidget() != grid_) return;
    LayoutInputs inputs = layoutInputs(grid_->viewportWidth());
    if (!force && gridLaidOut_ == inputs) return;
    gridLaidOut_ = std::move(inputs);
    const LibraryThumbnailSize size = window_.libraryThumbnailSize();
    const LibraryGridGeometry geometry = LibraryGridGeometry::of(grid_->viewportWidth(), size);
    const DownloadWorkspace& workspace = model_.state().workspace;
    const LibraryItemContext context = itemContext();
    std::vector<LazyItem> items;
    int y = LibraryMetrics::kGridPadding;
    for (std::size_t first = 0; first < shown_.size(); first += static_cast<std::size_t>(geometry.columns)) {
        const std::size_t last = std::min(shown_.size(), first + static_cast<std::size_t>(geometry.columns));
        int height = 0;
        for (std::size_t i = first; i < last; ++i)
            height = std::max(height, LibraryCard::heightFor(shown_[i], workspace, size));
        for (std::size_t i = first; i < last; ++i) {
            const JobSummary& job = shown_[i];
            const int column = static_cast<int>(i - first);
            const QRect rect(LibraryMetrics::kGridPadding + column * (geometry.cardWidth + LibraryMetrics::kGridGap), y,
                             geometry.cardWidth, height);
            const bool marked = window_.isLibraryMarked(job);
            const int width = geometry.cardWidth;
            items.push_back({QString::fromStdString(job.jobId), rect,
                             [context, job, width, size, marked](QWidget* canvas) -> QWidget* {
                                 return new LibraryCard(context, job, width, size, marked, canvas);
                             }});
        }
        y += height + LibraryMetrics::kGridGap;
    }
    grid_->setItems(std::move(items), y - LibraryMetrics::kGridGap + LibraryMetrics::kGridPadding);
}

// --- Actions

void LibraryView::revealMarked() {
    std::vector<std::string> present;
    for (const JobSummary& job : marked_) {
        std::error_code error;
        if (job.path && std::filesystem::exists(*job.path, error)) present.push_back(*job.path);
    }
    if (present.empty()) {
        model_.setStatus(Texts::noFileToReveal.toStdString());
        return;
    }
    for (const std::string& path : present) model_.revealInFileManager(path);
}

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
    window_.requestConfirmation(WorkspaceConfirmation{WorkspaceConfirmation::RemoveMarkedLibrary{marked_}});
}

void LibraryView::review() {
    if (shown_.empty()) return;
    window_.requestWorkspaceReview(window_.libraryReview(shown_));
}

void LibraryView::resetSearchAndFilters() {
    window_.updateViewState([](MainWindowState& s) {
        s.query.clear();
        s.libraryKind = LibraryKind::all;
        s.categoryFilter = DownloadCategoryFilter::all();
    });
}

LibraryView* installLibraryView(MainWindow& window, LibraryViewOptions options) {
    QWidget* slot = window.libraryContent();
    auto* view = new LibraryView(window, std::move(options), slot);
    slot->layout()->addWidget(view);
    return view;
}

}  // namespace tavro
