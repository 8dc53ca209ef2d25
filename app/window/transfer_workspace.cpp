/*
 * Builds one transfer list with its header, empty pages and inspector, for either saved or
 * downloading jobs, and keeps it in step with the model and the window's view state. Controls do
 * not change the widgets directly: they write to the view state or call the model, and the change
 * signals lead back to refresh(). That derives the shown jobs and then updates queue filter, rows
 * and header in that order. shown_ and selected_ point into listed_, so they hold only until the
 * next refresh. Both workspaces share the queue filter, the selection and the marks, but each has
 * its own query and order.
 */
#include "app/window/transfer_workspace.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <set>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/style/picker_width.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/empty_state_page.h"
#include "app/window/job_menus.h"
#include "app/window/link_intake.h"
#include "app/window/main_window.h"
#include "app/window/transfer_controls.h"
#include "app/window/transfer_details_pane.h"
#include "app/window/transfer_row.h"
#include "app/window/transfer_row_list.h"
#include "app/window/transfer_texts.h"
#include "app/window/workspace_title.h"

namespace tavro {
namespace {

using State = JobSummary::State;

// Part of the object names under which buildHeader finds the window's title row and header, so it
// must match the names used there.
QString suffixOf(bool saved) { return saved ? QStringLiteral("saved") : QStringLiteral("downloads"); }

// The layout is handed back through layoutOut so the caller can go on adding to it; the widget
// owns it.
QWidget* hrow(QWidget* parent, int spacing, QHBoxLayout** layoutOut) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    *layoutOut = layout;
    return widget;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TavroVisualStyle::metadata());
    TavroVisualStyle::tintSecondary(*label);
    return label;
}

// Runs `step` for each job in turn, then `finished`.
void eachInTurn(std::shared_ptr<const std::vector<JobSummary>> jobs, std::size_t index,
                std::function<void(const JobSummary&, std::function<void()>)> step, std::function<void()> finished) {
    if (index >= jobs->size()) {
        finished();
        return;
    }
    step((*jobs)[index], [jobs, index, step, finished] { eachInTurn(jobs, index + 1, step, finished); });
}

}  // namespace

// The widgets are built before the signals are connected, and the first refresh comes last,
// because refresh uses nearly all of them without checking for null.
TransferWorkspace::TransferWorkspace(MainWindow& window, bool saved)
    : QWidget(window.transferContent(saved)), window_(window), saved_(saved) {
    setObjectName(QStringLiteral("transfer-view-") + suffixOf(saved));
    buildHeader();
    buildContent();
    window.transferContent(saved)->layout()->addWidget(this);
    connect(&window.model(), &AppModel::changed, this, &TransferWorkspace::refresh);
    connect(&window, &MainWindow::viewStateChanged, this, &TransferWorkspace::refresh);
    refresh();
}

void TransferWorkspace::buildHeader() {
    using namespace TransferWorkspaceMetrics;
    const QString suffix = suffixOf(saved_);
    // The handlers below test this pointer before they use the window, which may be gone when they
    // run.
    QPointer<MainWindow> target(&window_);

    // The title row: the count of shown jobs, then the queue filter and the
    // Organize menu after the drop target.
    auto* titleRow = window_.findChild<QWidget*>(QStringLiteral("transfer-title-row-") + suffix);
    // May be null, so refresh checks it before setting the count.
    title_ = titleRow ? titleRow->findChild<WorkspaceTitle*>() : nullptr;
    queueFilter_ = new QComboBox(titleRow);
    queueFilter_->setObjectName(QStringLiteral("queue-filter"));
    queueFilter_->setAccessibleName(QStringLiteral("Queue filter"));
    fitPickerToEntries(*queueFilter_, kQueueFilterWidth);
    organize_ = new QToolButton(titleRow);
    organize_->setObjectName(QStringLiteral("organize-downloads"));
    organize_->setText(organizationMenuTitle());
    organize_->setIcon(symbolIcon(organizationMenuSymbol()));
    organize_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    organize_->setAutoRaise(true);
    organize_->setPopupMode(QToolButton::InstantPopup);
    organize_->setAccessibleName(QStringLiteral("Organize downloads"));
    organize_->setToolTip(QStringLiteral("Manage queues and category routing"));
    auto* organizeMenu = new QMenu(organize_);
    organize_->setMenu(organizeMenu);
    // Filled anew at each opening, so its entries fit the jobs marked at that moment.
    connect(organizeMenu, &QMenu::aboutToShow, this, [this, organizeMenu, target] {
        organizeMenu->clear();
        if (target) fillOrganizationMenu(*organizeMenu, markedJobs(), true, *target);
    });
    if (titleRow && titleRow->layout()) {
        titleRow->layout()->addWidget(queueFilter_);
        titleRow->layout()->addWidget(organize_);
    }
    // The activated signal comes only from a user's choice, so the index set in updateQueueFilter
    // does not come back here.
    connect(queueFilter_, &QComboBox::activated, this, [this, target](int index) {
        if (!target) return;
        const QString id = queueFilter_->itemData(index).toString();
        // The first two entries are told apart by position, since both carry an empty id; those
        // after them are looked up by the queue id in their data.
        const DownloadQueueFilter filter = index == 0   ? DownloadQueueFilter::all()
                                           : index == 1 ? DownloadQueueFilter::defaultQueue()
                                                        : DownloadQueueFilter::named(id.toStdString());
        target->updateViewState([&](MainWindowState& s) {
            // Another filter can hide marked jobs, so the marks are dropped. Choosing the current
            // entry again leaves them alone.
            if (!(s.queueFilter == filter)) s.markedTransferRevisions.clear();
            s.queueFilter = filter;
        });
    });

    auto* header = window_.findChild<QWidget*>(QStringLiteral("transfer-header-") + suffix);
    auto* headerLayout = header ? static_cast<QVBoxLayout*>(header->layout()) : nullptr;
    auto* rows = new QWidget(header);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(kHeaderPadding, 0, kHeaderPadding, 12);
    rowsLayout->setSpacing(9);

    // The search row.
    QHBoxLayout* searchLayout = nullptr;
    QWidget* searchRow = hrow(rows, kRowSpacing, &searchLayout);
    search_ = new QLineEdit(searchRow);
    search_->setObjectName(saved_ ? QStringLiteral("saved-search") : QStringLiteral("downloads-search"));
    search_->setPlaceholderText(saved_ ? QStringLiteral("Search saved links") : QStringLiteral("Search downloads"));
    search_->setAccessibleName(search_->placeholderText());
    search_->setClearButtonEnabled(true);
    order_ = new QComboBox(searchRow);
    order_->setObjectName(saved_ ? QStringLiteral("saved-order") : QStringLiteral("downloads-order"));
    order_->setAccessibleName(QStringLiteral("Display order"));
    order_->addItem(saved_ ? QStringLiteral("Saved order") : QStringLiteral("Queue order"),
                    static_cast<int>(LibraryOrder::defaultOrder));
    order_->addItem(QStringLiteral("Title A\u2013Z"), static_cast<int>(LibraryOrder::titleAscending));
    order_->addItem(QStringLiteral("Title Z\u2013A"), static_cast<int>(LibraryOrder::titleDescending));
    fitPickerToEntries(*order_, kOrderWidth);
    review_ = new QPushButton(searchRow);
    review_->setObjectName(saved_ ? QStringLiteral("saved-review") : QStringLiteral("downloads-review"));
    searchLayout->addWidget(search_, 1);
    searchLayout->addWidget(order_);
    searchLayout->addWidget(review_);
    rowsLayout->addWidget(searchRow);
    const bool saved = saved_;
    // Sent for edits by the user and not for setText, so updateHeader can write the query back
    // without a loop.
    connect(search_, &QLineEdit::textEdited, this, [target, saved](const QString& text) {
        if (!target) return;
        target->updateViewState([&](MainWindowState& s) {
            std::string& query = saved ? s.savedQuery : s.downloadQuery;
            // Compared before the assignment: only a query that really changed drops the marks.
            if (query != text.toStdString()) s.markedTransferRevisions.clear();
            query = text.toStdString();
        });
    });
    connect(order_, &QComboBox::activated, this, [this, target, saved](int index) {
        if (!target) return;
        const auto order = static_cast<LibraryOrder>(order_->itemData(index).toInt());
        // The marks stay, because a new order hides no job.
        target->updateViewState([&](MainWindowState& s) { (saved ? s.savedOrder : s.downloadOrder) = order; });
    });
    connect(review_, &QPushButton::clicked, this, [this] { review(); });

    // The marked bar.
    QHBoxLayout* markedLayout = nullptr;
    markedBar_ = hrow(rows, kMarkedSpacing, &markedLayout);
    markedBar_->setObjectName(QStringLiteral("marked-bar-") + suffix);
    markedLabel_ = secondaryLabel({}, markedBar_);
    markedLabel_->setObjectName(QStringLiteral("marked-count-") + suffix);
    markedLayout->addWidget(markedLabel_);
    // Each label is also the key in markedButtons_ and the action name that runMarked compares
    // with. Changing a text here means changing it in updateHeader and runMarked too.
    const QStringList labels = saved_ ? QStringList{QStringLiteral("Start"), QStringLiteral("Cancel")}
                                      : QStringList{QStringLiteral("Pause"), QStringLiteral("Resume"),
                                                    QStringLiteral("Cancel")};
    for (const QString& label : labels) {
        auto* button = new QPushButton(label, markedBar_);
        // For example "marked-pause-downloads" or "marked-start-saved".
        button->setObjectName(QStringLiteral("marked-") + label.toLower() + QLatin1Char('-') + suffix);
        markedLayout->addWidget(button);
        markedButtons_[label] = button;
        connect(button, &QPushButton::clicked, this, [this, label] { runMarked(label); });
    }
    markedLayout->addStretch(1);
    rowsLayout->addWidget(markedBar_);

    // Only the downloads side has this button, which is why updateHeader tests the pointer before
    // showing or hiding it.
    if (!saved_) {
        browserSetup_ = new QPushButton(QStringLiteral("Set up browser downloads"), rows);
        browserSetup_->setObjectName(QStringLiteral("setup-browser-downloads"));
        rowsLayout->addWidget(browserSetup_, 0, Qt::AlignLeft);
        connect(browserSetup_, &QPushButton::clicked, this, [target] {
            if (target) target->model().setMainTab(MainTab::browser);
        });
    }
    if (headerLayout) headerLayout->addWidget(rows);
}

// The button is made without a parent and passed to the page; `run` is called on each click, so
// what it captures must stay usable as long as the page does.
QWidget* TransferWorkspace::buildUnavailable(const QString& identifier, const QString& symbol, const QString& title,
                                             const QString& description, const QString& action,
                                             std::function<void()> run) {
    auto* button = new QPushButton(action);
    button->setObjectName(identifier + QStringLiteral("-action"));
    connect(button, &QPushButton::clicked, this, std::move(run));
    return makeEmptyStatePage(identifier, symbol, title, description, button,
                              {.symbolSide = 32, .guidanceFont = TavroVisualStyle::metadata()});
}

// Makes three pages, of which refresh picks one: nothing on this side at all, nothing that
// matches, or the list with its inspector.
void TransferWorkspace::buildContent() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("transfer-pages-") + suffixOf(saved_));
    layout->addWidget(pages_, 1);

    QPointer<MainWindow> target(&window_);
    emptyPage_ = saved_ ? buildUnavailable(QStringLiteral("saved-empty"), QStringLiteral("bookmark"),
                                           QStringLiteral("No saved links"),
                                           QStringLiteral("Choose Save for later in Review or Batch. Saved links wait "
                                                          "here for Start."),
                                           QStringLiteral("Enter a link"),
                                           [target] {
                                               if (target && target->linkIntake())
                                                   target->linkIntake()->linkField()->setFocus();
                                           })
                        : buildUnavailable(QStringLiteral("downloads-empty"), QStringLiteral("arrow.down.to.line"),
                                           QStringLiteral("Nothing downloading"),
                                           QStringLiteral("Paste a video or file link, or save media through the "
                                                          "browser extension."),
                                           QStringLiteral("Enter a link"), [target] {
                                               if (target && target->linkIntake())
                                                   target->linkIntake()->linkField()->setFocus();
                                           });
    const bool saved = saved_;
    noMatchPage_ = buildUnavailable(QStringLiteral("no-matching-") + suffixOf(saved_),
                                    QStringLiteral("magnifyingglass"),
                                    QStringLiteral("No matching downloads"), {},
                                    QStringLiteral("Reset search and queue"), [target, saved] {
                                        // Undoes what can empty the results: this side's query and
                                        // the queue filter. The filter is shared, so the reset
                                        // also reaches the other workspace, while that one's query
                                        // stays.
                                        if (!target) return;
                                        target->updateViewState([&](MainWindowState& s) {
                                            (saved ? s.savedQuery : s.downloadQuery).clear();
                                            s.queueFilter = DownloadQueueFilter::all();
                                            s.markedTransferRevisions.clear();
                                        });
                                    });

    listPage_ = new QWidget;
    listPage_->setObjectName(QStringLiteral("transfer-list-page-") + suffixOf(saved_));
    auto* listRow = new QHBoxLayout(listPage_);
    listRow->setContentsMargins(0, 0, 0, 0);
    listRow->setSpacing(0);
    auto* column = new QWidget(listPage_);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    auto* columns = new QWidget(column);
    columns->setObjectName(QStringLiteral("transfer-columns-") + suffixOf(saved_));
    columns->setAutoFillBackground(true);
    columns->setBackgroundRole(QPalette::Window);  // the chrome
    auto* columnsLayout = new QHBoxLayout(columns);
    columnsLayout->setContentsMargins(14, 7, 14, 7);
    columnsLayout->setSpacing(10);
    columnsLayout->addWidget(secondaryLabel(QStringLiteral("Source and output"), columns), 1);
    if (!saved_) {
        QLabel* speed = secondaryLabel(QStringLiteral("Speed"), columns);
        speed->setFixedWidth(TransferControlMetrics::kSpeedWidth);
        columnsLayout->addWidget(speed);
    }
    QLabel* action = secondaryLabel(QStringLiteral("Action"), columns);
    // Fixed widths from TransferControlMetrics keep the headings in columns; the saved side has no
    // speed column and its own action width.
    action->setFixedWidth(saved_ ? TransferControlMetrics::kHeldPrimaryWidth : TransferControlMetrics::kPrimaryWidth);
    columnsLayout->addWidget(action);
    // Holds the width of the last column, which has no heading.
    auto* blank = new QWidget(columns);
    blank->setFixedSize(TransferControlMetrics::kActionsWidth, 1);
    columnsLayout->addWidget(blank);
    columnLayout->addWidget(columns);
    auto* divider2 = new QFrame(column);
    divider2->setFrameShape(QFrame::HLine);
    divider2->setFrameShadow(QFrame::Plain);
    columnLayout->addWidget(divider2);

    // Rows are made on demand, so these callbacks run on scrolling as well as in refresh. They
    // read selected_ and inspectorShown_ as the latest refresh left them.
    list_ = new TransferRowList(
        TransferRowMetrics::kHeight,
        [this](const JobSummary& job, QWidget* canvas) { return new TransferRow(window_, job, canvas); },
        [this](TransferRow& row, const JobSummary& job) {
            // The selection is matched by address, which works because selected_ and the list's
            // jobs are pointers into the same listed_.
            row.setJob(job, inspectorShown_ && selected_ == &job, inspectorShown_);
        },
        column);
    list_->setObjectName(saved_ ? QStringLiteral("saved-list") : QStringLiteral("downloads-list"));
    columnLayout->addWidget(list_, 1);
    listRow->addWidget(column, 1);

    inspectorColumn_ = new QWidget(listPage_);
    auto* inspectorLayout = new QHBoxLayout(inspectorColumn_);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    inspectorLayout->setSpacing(0);
    auto* divider3 = new QFrame(inspectorColumn_);
    divider3->setFrameShape(QFrame::VLine);
    divider3->setFrameShadow(QFrame::Plain);
    inspectorLayout->addWidget(divider3);
    inspector_ = new TransferDetailsPane(window_, inspectorColumn_);
    inspectorLayout->addWidget(inspector_);
    listRow->addWidget(inspectorColumn_);
    // Starts hidden; updateRows shows it once the width allows it and a job is selected.
    inspectorColumn_->hide();

    pages_->addWidget(emptyPage_);
    pages_->addWidget(noMatchPage_);
    pages_->addWidget(listPage_);
}

// Copies, so the result stays valid after a refresh replaces the jobs that shown_ points to.
std::vector<JobSummary> TransferWorkspace::shownJobs() const {
    std::vector<JobSummary> jobs;
    jobs.reserve(shown_.size());
    for (const JobSummary* job : shown_) jobs.push_back(*job);
    return jobs;
}

// Only shown jobs are considered, in list order, so a mark on a job hidden by the filter or the
// query has no effect here. The pointers last until the next refresh.
std::vector<const JobSummary*> TransferWorkspace::marked() const {
    std::vector<const JobSummary*> found;
    if (window_.viewState().markedTransferRevisions.empty()) return found;
    for (const JobSummary* job : shown_)
        if (window_.isTransferMarked(*job)) found.push_back(job);
    return found;
}

// Copies for the menu, the review and the actions, which can outlast the current job list.
std::vector<JobSummary> TransferWorkspace::markedJobs() const {
    std::vector<JobSummary> jobs;
    for (const JobSummary* job : marked()) jobs.push_back(*job);
    return jobs;
}

// Falls back to the first shown job when nothing is selected or the selected one is not shown,
// without writing that to the view state. With "b" selected and only "a" and "c" shown, the answer
// is "a", and "b" is selected again once it returns. Null only for an empty list.
const JobSummary* TransferWorkspace::selected() const {
    if (shown_.empty()) return nullptr;
    const auto& id = window_.viewState().selectedTransferID;
    if (id) {
        for (const JobSummary* job : shown_)
            if (job->jobId == *id) return job;
    }
    return shown_.front();
}

std::optional<JobSummary> TransferWorkspace::selectedJob() const {
    const JobSummary* job = selected();
    return job ? std::optional<JobSummary>(*job) : std::nullopt;
}

TransferRow* TransferWorkspace::row(const std::string& jobId) const { return list_->row(jobId); }

std::vector<TransferRow*> TransferWorkspace::rows() const { return list_->rows(); }

// Null for a label this side did not build, such as "Pause" on the saved side; updateHeader
// therefore asks for each side's own labels only.
QPushButton* TransferWorkspace::markedButton(const QString& label) const {
    const auto it = markedButtons_.find(label);
    return it == markedButtons_.end() ? nullptr : it->second;
}

void TransferWorkspace::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Crossing the inspector's width shows or hides it.
    if ((width() >= TransferWorkspaceMetrics::kInspectorMinimumWidth) != inspectorShown_) refresh();
}

// Brings everything on screen in line with the model and the view state. It may be called again
// from within its own work, for instance through a view state change made below; such a call only
// sets owed_, and the running one then makes another round.
void TransferWorkspace::refresh() {
    if (refreshing_) {
        owed_ = true;
        return;
    }
    refreshing_ = true;
    const auto started = std::chrono::steady_clock::now();
    // The rows the list still points into stay alive until it has the new
    // ones.
    const ModelJobList previous = listed_;
    int rounds = 0;
    do {
        owed_ = false;
        const MainWindowState& state = window_.viewState();
        // Kept in a member because shown_, selected_ and the row list hold pointers into it long
        // after this call.
        listed_ = window_.model().state().activeJobs;
        std::vector<const JobSummary*> listed;
        for (const JobSummary& job : listed_)
            if (isHeld(job.state) == saved_) listed.push_back(&job);
        shown_ = shownTransfers(listed, state.queueFilter, saved_ ? state.savedQuery : state.downloadQuery,
                                saved_ ? state.savedOrder : state.downloadOrder);
        // Compares ids in order, so a mere reordering counts as a change while new progress on the
        // same jobs does not. On the first refresh shownIds_ is unset, which counts as different.
        const bool sameIds = shownIds_ && std::equal(shownIds_->begin(), shownIds_->end(), shown_.begin(),
                                                     shown_.end(), [](const std::string& id, const JobSummary* job) {
                                                         return id == job->jobId;
                                                     });
        if (!sameIds) {
            std::vector<std::string> ids;
            ids.reserve(shown_.size());
            for (const JobSummary* job : shown_) ids.push_back(job->jobId);
            // Marks are shared and this workspace knows only its own jobs. If the one in the
            // background pruned them, it would drop those made in the visible list, so only the
            // workspace of the current tab does it.
            const bool current =
                window_.model().state().mainTab == (saved_ ? MainTab::saved : MainTab::downloading);
            if (shownIds_ && current) {
                // A job that left the list (finished, filtered out) loses
                // its mark.
                const std::set<std::string> kept(ids.begin(), ids.end());
                bool stale = false;
                for (const auto& [id, revision] : state.markedTransferRevisions) stale = stale || !kept.count(id);
                // The view state is written only when a mark really has to go, so an ordinary
                // change of the list does not set off another update.
                if (stale) {
                    window_.updateViewState([&](MainWindowState& s) {
                        std::erase_if(s.markedTransferRevisions,
                                      [&](const auto& entry) { return !kept.count(entry.first); });
                    });
                }
            }
            // The first fill is not counted, only later changes of the ids or their order.
            if (shownIds_) ++relayouts_;
            shownIds_ = std::move(ids);
        }
        if (title_) title_->setCount(shown_.size());

        // The unfiltered list is tested first: three downloads and a query that matches none give
        // the no-match page, while no downloads at all give the empty page whatever the query is.
        QWidget* page = listed.empty() ? emptyPage_ : shown_.empty() ? noMatchPage_ : listPage_;
        if (pages_->currentWidget() != page) pages_->setCurrentWidget(page);
        // Must be set before updateRows, whose row callback and inspector both depend on it.
        inspectorShown_ = width() >= TransferWorkspaceMetrics::kInspectorMinimumWidth;
        updateQueueFilter();
        updateRows();
        // The marks are read only now, after stale ones were removed above.
        updateHeader(marked());
    } while (owed_ && ++rounds < 4);
    // Adds up the time of all refreshes, extra rounds included.
    refreshTime_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    refreshing_ = false;
}

// Rebuilds the entries only when a queue's name, id, order or stopped state changed, then selects
// the one that fits the view state.
void TransferWorkspace::updateQueueFilter() {
    const AppModel& model = window_.model();
    QStringList labels{QStringLiteral("All queues"), QStringLiteral("Default")};
    // Runs parallel to labels, so an index found here is the index of the entry. The two fixed
    // entries have no id.
    QStringList ids{QString(), QString()};
    for (const NamedDownloadQueue& queue : model.state().workspace.queues) {
        labels << DisplayText::text(queue.name + (queue.stopped ? " (stopped)" : ""));
        ids << qs(queue.id);
    }
    bool same = queueFilter_->count() == labels.size();
    for (int i = 0; same && i < labels.size(); ++i)
        same = queueFilter_->itemText(i) == labels[i] && queueFilter_->itemData(i).toString() == ids[i];
    // Covers both the rebuilding and the selection, so neither reports an index change to
    // listeners.
    const QSignalBlocker block(queueFilter_);
    if (!same) {
        queueFilter_->clear();
        for (int i = 0; i < labels.size(); ++i) queueFilter_->addItem(labels[i], ids[i]);
    }
    const DownloadQueueFilter& filter = window_.viewState().queueFilter;
    int index = 0;
    if (filter.kind == DownloadQueueFilter::Case::defaultQueue) index = 1;
    // A queue that is no longer in the workspace gives -1, which becomes 0, and the box then shows
    // "All queues".
    if (filter.kind == DownloadQueueFilter::Case::named)
        index = static_cast<int>(std::max<qsizetype>(0, ids.indexOf(qs(filter.id))));
    if (queueFilter_->currentIndex() != index) queueFilter_->setCurrentIndex(index);
}

void TransferWorkspace::updateRows() {
    // Comes before setJobs, which calls the row callback at once; with the old pointer no row
    // would be recognized as selected.
    selected_ = selected();
    // Only the rows in view are made and brought up to date; a row whose
    // job did not change is left alone.
    list_->setJobs(shown_);
    const bool withInspector = inspectorShown_ && selected_ != nullptr;
    // The pointer is safe to follow only under this condition, since an empty list has no selected
    // job.
    if (withInspector) inspector_->setJob(*selected_);
    // Asks about visibility relative to the list page. Plain isVisible would be false while
    // another page or tab is in front, and the check would then misjudge the column's own setting.
    if (inspectorColumn_->isVisibleTo(listPage_) != withInspector) inspectorColumn_->setVisible(withInspector);
}

void TransferWorkspace::updateHeader(const std::vector<const JobSummary*>& marked) {
    const AppModel& model = window_.model();
    const MainWindowState& state = window_.viewState();
    const std::string& query = saved_ ? state.savedQuery : state.downloadQuery;
    // Written only when it differs, because setText moves the cursor to the end and would disturb
    // someone typing in the middle.
    if (search_->text().toStdString() != query) search_->setText(qs(query));
    // Looks the order up by the number stored with each entry, so it does not depend on the
    // entries' positions.
    const int order = order_->findData(static_cast<int>(saved_ ? state.savedOrder : state.downloadOrder));
    if (order_->currentIndex() != order) order_->setCurrentIndex(order);

    const std::size_t count = marked.size();
    // The button's text tells what review() will take: the marked jobs if there are some,
    // otherwise all the shown ones.
    if (count > 0) {
        review_->setText(QStringLiteral("Review %1 marked\u2026").arg(count));
        review_->setToolTip(QStringLiteral("Review only the marked items."));
    } else {
        review_->setText(saved_ ? QStringLiteral("Saved downloads\u2026") : QStringLiteral("Download controls\u2026"));
        review_->setToolTip(QStringLiteral("Review these results."));
    }
    review_->setEnabled(!shown_.empty());

    markedBar_->setVisible(count > 0);
    markedLabel_->setText(QStringLiteral("%1 marked:").arg(count));
    // While a marked action runs, all of the bar's buttons are off; runMarked tests the same flag
    // again.
    const bool running = state.isRunningMarkedAction;
    // One fitting job is enough to enable a button, as runMarked leaves out the others. With three
    // marked and one of them in need of a refresh, Start is enabled and starts two.
    const auto any = [&](auto test) { return std::any_of(marked.begin(), marked.end(), test); };
    if (saved_) {
        markedButton(QStringLiteral("Start"))->setEnabled(!running && any([](const JobSummary* j) {
            return !j->waitingNeedsSourceRefresh.value_or(false);
        }));
    } else {
        // These state tests are repeated in runMarked when it picks the jobs, so the two places
        // have to change together.
        markedButton(QStringLiteral("Pause"))->setEnabled(!running && any([](const JobSummary* j) {
            return j->state == State::queued || j->state == State::running;
        }));
        markedButton(QStringLiteral("Resume"))
            ->setEnabled(!running && any([](const JobSummary* j) { return j->state == State::paused; }));
    }
    // Needs no test of the jobs, since a marked job in any state may be cancelled; with no marks
    // the whole bar is hidden.
    markedButton(QStringLiteral("Cancel"))->setEnabled(!running);
    if (browserSetup_) browserSetup_->setVisible(model.state().showFirstRun);
}

// Opens the review for the marked jobs, or for all shown ones when none is marked. The two differ
// in `preselect`, which is true only for marked jobs.
void TransferWorkspace::review() {
    std::vector<JobSummary> reviewed = markedJobs();
    const bool preselect = !reviewed.empty();
    if (!preselect) reviewed = shownJobs();
    if (reviewed.empty()) return;
    WorkspaceReview::Transfers content{saved_, {}, preselect};
    // The scope ties each job id to the revision seen now. A job without a revision is left out
    // and makes the scope smaller than the list.
    for (const JobSummary& job : reviewed)
        if (job.desktopRevision) content.scope[job.jobId] = *job.desktopRevision;
    // The review is all or nothing: with three jobs and only two revisions, nothing opens and the
    // status line asks for a new look at the downloads.
    if (content.scope.size() != reviewed.size()) {
        window_.model().setStatus(std::string(TransferTexts::selectionChanged));
        return;
    }
    window_.requestWorkspaceReview(WorkspaceReview::make(std::move(content)));
}

// Carries out one of the bar's actions on copies of the marked jobs. Cancel goes through a
// confirmation first; the others pick the jobs the action fits and run as a batch.
void TransferWorkspace::runMarked(const QString& which) {
    const std::vector<JobSummary> marked = markedJobs();
    if (marked.empty() || window_.viewState().isRunningMarkedAction) return;
    if (which == QStringLiteral("Cancel")) {
        // Nothing is cancelled here; the request carries the jobs as they are now, together with
        // the side they belong to.
        window_.requestConfirmation(
            WorkspaceConfirmation{WorkspaceConfirmation::CancelMarkedTransfers{marked, saved_}});
        return;
    }
    QPointer<MainWindow> target(&window_);
    if (which == QStringLiteral("Start")) {
        // Shared, because the chain of starts goes on after this method has returned.
        auto eligible = std::make_shared<std::vector<JobSummary>>();
        for (const JobSummary& job : marked)
            if (!job.waitingNeedsSourceRefresh.value_or(false)) eligible->push_back(job);
        // Without this a batch would be opened that has nothing to do.
        if (eligible->empty()) return;
        // The batches capture the window pointer and their own data but not this workspace, so
        // they do not depend on it staying alive. `finished` is called after the last start has
        // answered.
        window_.runMarkedBatch([target, eligible](std::function<void()> finished) {
            eachInTurn(
                eligible, 0,
                [target](const JobSummary& job, std::function<void()> next) {
                    // With the window gone the chain stops: neither the next job nor `finished` is
                    // called.
                    if (!target) return;
                    // A refusal does not stop the others; each start says
                    // how it went in the status line.
                    target->model().startSavedDownload(job, [next](std::optional<std::string>) { next(); });
                },
                finished);
        });
        return;
    }
    std::vector<std::string> ids;
    const bool pausing = which == QStringLiteral("Pause");
    for (const JobSummary& job : marked) {
        // Pausing takes queued and running jobs, resuming only paused ones. Marked jobs in other
        // states are passed over without a message.
        if (pausing ? (job.state == State::queued || job.state == State::running) : job.state == State::paused)
            ids.push_back(job.jobId);
    }
    if (ids.empty()) return;
    // Unlike Start, which goes job by job, this hands all ids to the model in one call, and the
    // model gets `finished` to report the end.
    window_.runMarkedBatch([target, ids, pausing](std::function<void()> finished) {
        if (!target) return;
        if (pausing)
            target->model().pauseBatch(ids, finished);
        else
            target->model().resumeBatch(ids, finished);
    });
}

void installTransferWorkspaces(MainWindow& window) {
    for (const bool saved : {false, true}) {
        // A side that already has its workspace is skipped, so calling this again adds no second
        // one.
        if (window.transferContent(saved)->findChild<TransferWorkspace*>()) continue;
        // The pointer is not kept: the constructor makes the workspace a child of the window's
        // content widget, which then owns it.
        new TransferWorkspace(window, saved);
    }
}

}  // namespace tavro
