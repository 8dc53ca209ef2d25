/*
 * Builds the main window and keeps its view state, the sheets on screen and the tabs in step with
 * the model. A sidebar click only sets the model's tab; the change comes back through
 * onModelChanged, which calls showTab. Requests for sheets go through updateViewState, which edits
 * state_, lets presentRequests open or close the five sheet slots and then announces the change.
 * Confirmed batches run through runMarkedBatch, one at a time. Callbacks that may come late hold a
 * QPointer to the window and check it first.
 */
#include "app/window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/app_model_jobs.h"
#include "app/sheets/display_text.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/link_drop_target.h"
#include "app/window/link_intake.h"
#include "app/window/main_window_lists.h"
#include "app/window/sheet_slot.h"
#include "app/window/workspace_title.h"
#include "core/update/user_defaults_store.h"

namespace tavro {
namespace {

// An empty container with a layout of its own, for a view that fills it
// later.
QWidget* container(const QString& identifier, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(identifier);
    // Has to stay a QVBoxLayout: the page builders and buildLinkIntake cast the container's layout
    // to that type to give stretch or insert a row.
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return widget;
}

// The suffix is part of the object names given in buildTransferPage and looked up later with
// findChild, so both sides have to take it from here.
QString transferSuffix(bool saved) { return saved ? QStringLiteral("saved") : QStringLiteral("downloads"); }

template <typename Enum>
Enum storedChoice(const UserDefaultsStore& defaults, std::string_view key, Enum fallback) {
    const std::optional<DefaultsValue> value = defaults.value(key);
    // A missing key, a value that is not text and a text fromRawValue does not know all end in the
    // fallback, so a damaged setting never reaches the caller.
    if (!value) return fallback;
    const auto* text = std::get_if<std::string>(&*value);
    if (text == nullptr) return fallback;
    return fromRawValue<Enum>(*text).value_or(fallback);
}

// Runs `step` for each job in order, one after the other, then `finished`.
void eachInTurn(std::shared_ptr<const std::vector<JobSummary>> jobs, std::size_t index,
                std::function<void(const JobSummary&, std::function<void()> next)> step,
                std::function<void()> finished) {
    // Also covers an empty list, which finishes at once. With two jobs the calls run step 0, step
    // 1, then index 2 meets the size and finished runs.
    if (index >= jobs->size()) {
        finished();
        return;
    }
    const JobSummary& job = (*jobs)[index];
    // The step has to call next once to go on; if it never does, finished never runs. The captured
    // shared pointer keeps the list, and so the job reference, alive between steps. A step that
    // calls next directly nests one call deeper for each job.
    step(job, [jobs, index, step, finished] { eachInTurn(jobs, index + 1, step, finished); });
}

}  // namespace

MainWindow::MainWindow(AppModel& model, UserDefaultsStore& defaults, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      defaults_(defaults),
      thumbnails_(std::make_unique<JobThumbCache>(std::make_shared<JobThumbDecoder>())),
      seenTab_(model.state().mainTab),
      seenWorkspace_(model.state().workspace),
      seenGeneration_(model.state().libraryGeneration) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Tavro"));
    // The layout comes first, because the intake looks up the headers and slots that buildLayout
    // names.
    buildLayout();
    buildLinkIntake();

    // Makes the handler a slot runs when its sheet is dismissed. The key is compared with the
    // request now in state_, so the late end of an earlier sheet does not clear a newer request.
    const auto dismissedIf = [this](auto matches, auto clear) {
        return [this, matches, clear](const QString& key) {
            if (!matches(key)) return;
            clear();
            announce();
        };
    };
    reviewSlot_ = new SheetSlot(this, dismissedIf(
                                          [this](const QString& key) {
                                              return state_.reviewingDownload &&
                                                     qs(state_.reviewingDownload->id) == key;
                                          },
                                          [this] { state_.reviewingDownload.reset(); }));
    workspaceReviewSlot_ = new SheetSlot(
        this, dismissedIf([this](const QString& key) { return state_.workspaceReview && qs(state_.workspaceReview->id) == key; },
                          [this] { state_.workspaceReview.reset(); }));
    organizationSlot_ = new SheetSlot(
        this, dismissedIf(
                  [this](const QString& key) {
                      // The draft is identified by its address, written exactly as presentRequests
                      // writes it; the two forms have to stay equal or a dismissal would not be
                      // recognised.
                      return state_.organization &&
                             QString::number(reinterpret_cast<quintptr>(state_.organization.get())) == key;
                  },
                  [this] { state_.organization.reset(); }));
    // There is only one kind of subscriptions sheet, so the flag alone decides and the key is
    // ignored.
    subscriptionsSlot_ =
        new SheetSlot(this, dismissedIf([this](const QString&) { return state_.showingSubscriptions; },
                                        [this] { state_.showingSubscriptions = false; }));
    confirmationSlot_ = new SheetSlot(
        this, dismissedIf([this](const QString& key) { return state_.confirmation && qs(state_.confirmation->id()) == key; },
                          [this] { state_.confirmation.reset(); }));

    connect(&model_, &AppModel::changed, this, &MainWindow::onModelChanged);
    // The signal reports later changes only, so the starting tab, status and tint are applied by
    // hand.
    showTab(model_.state().mainTab);
    updateStatusLine();
    applyTint();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildLayout() {
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("main-split"));
    split_->setChildrenCollapsible(false);

    // The sidebar column: the navigation title and the tabs.
    sidebarColumn_ = new QWidget(split_);
    sidebarColumn_->setObjectName(QStringLiteral("sidebar-column"));
    sidebarColumn_->setMinimumWidth(MainWindowMetrics::kSidebarMinimumWidth);
    sidebarColumn_->setMaximumWidth(MainWindowMetrics::kSidebarMaximumWidth);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn_);
    sidebarLayout->setContentsMargins(8, 10, 8, 8);
    auto* title = new QLabel(QStringLiteral("Tavro"), sidebarColumn_);
    title->setObjectName(QStringLiteral("sidebar-title"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    sidebarLayout->addWidget(title);
    sidebar_ = new QListWidget(sidebarColumn_);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setAccessibleName(QStringLiteral("Sections"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setFocusPolicy(Qt::StrongFocus);
    // Rows are added in the order of allMainTabs, because onSidebarSelection and applyTint use the
    // row number as an index into that array.
    for (const MainTab tab : allMainTabs) {
        auto* item = new QListWidgetItem(qs(mainTabTitle(tab)), sidebar_);
        item->setData(Qt::UserRole, sidebarRowIdentifier(tab));
    }
    sidebarLayout->addWidget(sidebar_, 1);
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, &MainWindow::onSidebarSelection);

    // The detail column: the selected tab above the footer.
    auto* detail = new QWidget(split_);
    detail->setObjectName(QStringLiteral("detail-column"));
    detail->setMinimumWidth(MainWindowMetrics::kDetailMinimumWidth);
    detail->setAutoFillBackground(true);
    detail->setBackgroundRole(QPalette::Base);  // the canvas
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    tabs_ = new QStackedWidget(detail);
    tabs_->setObjectName(QStringLiteral("tab-content"));
    // The pages are added in the order of allMainTabs: downloads, saved, library, browser,
    // settings. showTab and tabPage turn a tab's position there into a stack index, so a page
    // added out of order would appear under the wrong tab.
    tabs_->addWidget(buildTransferPage(false));
    tabs_->addWidget(buildTransferPage(true));
    tabs_->addWidget(buildLibraryPage());
    auto* browser = container(QStringLiteral("browser-tab"), tabs_);
    browser->layout()->addWidget(container(QStringLiteral("browser-content"), browser));
    tabs_->addWidget(browser);
    tabs_->addWidget(buildSettingsPage());
    detailLayout->addWidget(tabs_, 1);
    detailLayout->addWidget(buildFooter());

    split_->addWidget(sidebarColumn_);
    split_->addWidget(detail);
    // Extra width goes to the detail column when the window grows; the sidebar keeps its width.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({MainWindowMetrics::kSidebarIdealWidth, 1000});
    setCentralWidget(split_);

    // The desktop's counterpart of the standard View menu's sidebar command.
    auto* toolbar = addToolBar(QStringLiteral("Main"));
    toolbar->setObjectName(QStringLiteral("main-toolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    sidebarToggle_ = toolbar->addAction(symbolIcon(u"list.bullet"), QStringLiteral("Hide Sidebar"));
    sidebarToggle_->setObjectName(QStringLiteral("toggle-sidebar"));
    sidebarToggle_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    sidebarToggle_->setShortcutContext(Qt::WindowShortcut);
    connect(sidebarToggle_, &QAction::triggered, this, [this] { setSidebarVisible(!state_.sidebarVisible); });

    setTabOrder(sidebar_, tabs_);
    sidebar_->setFocus();
}

// The page is made without a parent and gets one when the stack takes it in. Both transfer pages
// have a link intake slot, but there is a single intake, which showTab moves into the slot of the
// page on show.
QWidget* MainWindow::buildTransferPage(bool saved) {
    const QString suffix = transferSuffix(saved);
    auto* page = container(QStringLiteral("transfer-workspace-") + suffix, nullptr);
    auto* header = container(QStringLiteral("transfer-header-") + suffix, page);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);  // the chrome
    header->layout()->addWidget(container(QStringLiteral("link-intake-slot-") + suffix, header));
    page->layout()->addWidget(header);
    static_cast<QVBoxLayout*>(page->layout())->addWidget(container(QStringLiteral("transfer-content-") + suffix, page), 1);
    return page;
}

QWidget* MainWindow::buildLibraryPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("library-tab"));
    auto* layout = new QVBoxLayout(page);
    const int pad = MainWindowMetrics::kLibraryPadding;
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(MainWindowMetrics::kLibrarySpacing);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* content = container(QStringLiteral("library-content"), page);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(content, 1);
    return page;
}

QWidget* MainWindow::buildSettingsPage() {
    auto* page = container(QStringLiteral("settings-tab"), nullptr);
    auto* titleRow = new QWidget(page);
    auto* titleLayout = new QHBoxLayout(titleRow);
    const int pad = MainWindowMetrics::kSettingsTitlePadding;
    titleLayout->setContentsMargins(pad, pad, pad, pad);
    auto* title = new QLabel(QStringLiteral("Settings"), titleRow);
    title->setObjectName(QStringLiteral("settings-title"));
    title->setAccessibleName(QStringLiteral("Settings"));
    title->setFont(TavroVisualStyle::scaled(MainWindowMetrics::kTitlePointSize, QFont::DemiBold));
    titleLayout->addWidget(title);
    titleLayout->addStretch(1);
    page->layout()->addWidget(titleRow);
    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    page->layout()->addWidget(divider);
    // Left empty here; setSheets fills it once a settings form can be made. The stretch of 1 gives
    // it the height below the title and divider.
    static_cast<QVBoxLayout*>(page->layout())->addWidget(container(QStringLiteral("settings-form-slot"), page), 1);
    return page;
}

QWidget* MainWindow::buildFooter() {
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("workspace-footer"));
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Window);  // the chrome
    auto* layout = new QVBoxLayout(footer);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(MainWindowMetrics::kFooterSpacing);
    layout->addWidget(container(QStringLiteral("footer-content"), footer));
    status_ = new QLabel(footer);
    status_->setObjectName(QStringLiteral("status-line"));
    status_->setAccessibleName(QStringLiteral("Status"));
    status_->setWordWrap(true);
    // Status texts may hold titles or addresses with markup characters; as plain text they are
    // shown literally and not read as rich text.
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(TavroVisualStyle::metadata());
    // At most two lines; the tooltip holds the whole sentence.
    status_->setMaximumHeight(2 * status_->fontMetrics().lineSpacing() + 2);
    layout->addWidget(status_);
    layout->addWidget(container(QStringLiteral("footer-row-content"), footer));
    return footer;
}

// May be called after requests were made: they wait in state_ and are presented at the end of this
// call, with the new factories.
void MainWindow::setSheets(MainWindowSheets sheets) {
    sheets_ = std::move(sheets);
    QWidget* slot = settingsFormSlot();
    // The form is built at most once. A later call with other factories keeps the form that is
    // already in the slot.
    if (sheets_.settingsForm && slot->layout()->count() == 0) {
        if (QWidget* form = sheets_.settingsForm(slot)) slot->layout()->addWidget(form);
    }
    presentRequests();
}

void MainWindow::setCommands(MainWindowCommands commands) { commands_ = std::move(commands); }

// The way to edit state_ when sheets, link field and library marks have to follow. The three
// library filters are copied before the edit, as only a comparison afterwards shows whether it
// changed the set of entries on view. Setting the field's text fires its textChanged handler,
// which stores the same text and announces, so listeners may hear of one edit twice.
void MainWindow::updateViewState(const std::function<void(MainWindowState&)>& edit) {
    const std::string query = state_.query;
    const LibraryKind kind = state_.libraryKind;
    const DownloadCategoryFilter category = state_.categoryFilter;
    edit(state_);
    if (state_.query != query || state_.libraryKind != kind || !(state_.categoryFilter == category))
        state_.markedLibraryRevisions.clear();
    // The link field is the one place its text lives; the state follows it.
    if (linkIntake_ && linkIntake_->linkField()->text() != qs(state_.paste))
        linkIntake_->linkField()->setText(qs(state_.paste));
    // Sheets are brought in line before the announcement, so listeners run after the slots have
    // been told of the new state.
    presentRequests();
    announce();
}

// --- Sidebar and tabs

QString MainWindow::sidebarRowIdentifier(MainTab tab) { return QStringLiteral("workspace-") + qs(rawValue(tab)); }

void MainWindow::onSidebarSelection() {
    const QList<QListWidgetItem*> selected = sidebar_->selectedItems();
    if (selected.isEmpty()) {
        // A cleared selection keeps the tab.
        showTab(model_.state().mainTab);
        return;
    }
    const int row = sidebar_->row(selected.front());
    // Guards the array access below should a row ever lack a tab.
    if (row < 0 || row >= static_cast<int>(allMainTabs.size())) return;
    // The page is not switched here; the model decides, and its changed signal leads to showTab.
    model_.setMainTab(allMainTabs[static_cast<std::size_t>(row)]);
}

void MainWindow::buildLinkIntake() {
    LinkIntakeOptions options;
    options.scheduler = model_.scheduler();
    // Read afresh at each check, so the intake sees the requests of that moment and not those at
    // construction.
    options.windowPresentsSheet = [this] {
        return state_.reviewingDownload || state_.workspaceReview || state_.confirmation || state_.organization;
    };
    // Made without a parent; adding it to the downloads slot below gives it one, and showTab may
    // hand it to the saved slot later.
    linkIntake_ = new LinkIntake(model_, std::move(options));
    connect(linkIntake_, &LinkIntake::reviewRequested, this,
            [this](const DownloadReviewDraft& draft) { requestReview(draft); });
    connect(linkIntake_, &LinkIntake::workspaceReviewRequested, this,
            [this](const WorkspaceReview& request) { requestWorkspaceReview(request); });
    connect(linkIntake_, &LinkIntake::subscriptionsRequested, this, [this] { showSubscriptions(); });
    // textChanged also fires for changes made by code, so state_.paste follows when the intake
    // clears the field itself.
    connect(linkIntake_->linkField(), &QLineEdit::textChanged, this, [this](const QString& text) {
        state_.paste = text.toStdString();
        announce();
    });

    // Each workspace's title row: its title and count, and a drop target
    // that feeds the one intake.
    for (const bool saved : {false, true}) {
        // The headers come from buildTransferPage, found by object name, which is why the layout
        // has to exist already.
        auto* header = findChild<QWidget*>(QStringLiteral("transfer-header-") + transferSuffix(saved));
        auto* row = new QWidget(header);
        row->setObjectName(QStringLiteral("transfer-title-row-") + transferSuffix(saved));
        auto* layout = new QHBoxLayout(row);
        const int pad = MainWindowMetrics::kSettingsTitlePadding;
        layout->setContentsMargins(pad, pad, pad, 0);
        auto* title = new WorkspaceTitle(
            QString::fromUtf8(mainTabTitle(saved ? MainTab::saved : MainTab::downloading)), std::nullopt, row);
        layout->addWidget(title, 1);
        QWidget* drop = linkIntake_->makeDropTarget(row);
        layout->addWidget(drop);
        (saved ? savedDrop_ : downloadsDrop_) = drop;
        // Index 0 puts the title row above the link intake slot that the header already holds.
        static_cast<QVBoxLayout*>(header->layout())->insertWidget(0, row);
        linkIntakeSlot(saved)->layout()->setContentsMargins(pad, 8, pad, 8);
        (saved ? savedTitle_ : downloadsTitle_) = title;
    }
    linkIntakeSlot(false)->layout()->addWidget(linkIntake_);
    // Both drop targets exist by now, but only the one on the intake's present page leads to the
    // field.
    orderIntakeAfter(downloadsDrop_);
    updateWorkspaceTitles();
}

void MainWindow::orderIntakeAfter(QWidget* drop) {
    // The keyboard goes from the workspace's drop target to the link field,
    // then through the intake's buttons.
    QWidget* previous = drop;
    // Each step links a widget to the one before it, so the order becomes drop target, field,
    // Download, Review, Batch, Subscriptions. It has to be set again whenever the intake moves to
    // the other page.
    for (QWidget* next : std::initializer_list<QWidget*>{linkIntake_->linkField(), linkIntake_->downloadButton(),
                                                       linkIntake_->reviewButton(), linkIntake_->batchButton(),
                                                       linkIntake_->subscriptionsButton()}) {
        setTabOrder(previous, next);
        previous = next;
    }
}

void MainWindow::updateWorkspaceTitles() {
    // Counted, not copied: this runs on every change of the model.
    const TransferCounts counts = transferCounts(model_.state().activeJobs);
    if (downloadsTitle_) downloadsTitle_->setCount(counts.admitted);
    if (savedTitle_) savedTitle_->setCount(counts.saved);
}

// Needs a tab listed in allMainTabs: its position there is both the stack index and the sidebar
// row, so MainTab::library gives 2 for both. It runs on every model change and therefore skips the
// work that is already done.
void MainWindow::showTab(MainTab tab) {
    const int row = static_cast<int>(std::find(allMainTabs.begin(), allMainTabs.end(), tab) - allMainTabs.begin());
    tabs_->setCurrentIndex(row);
    if (linkIntake_ && (tab == MainTab::downloading || tab == MainTab::saved)) {
        QWidget* slot = linkIntakeSlot(tab == MainTab::saved);
        // Moving the intake only when its slot differs keeps a model change from disturbing a
        // field the user is typing in.
        if (linkIntake_->parentWidget() != slot) {
            slot->layout()->addWidget(linkIntake_);
            // A moved widget stays hidden until shown again.
            linkIntake_->show();
            orderIntakeAfter(tab == MainTab::saved ? savedDrop_ : downloadsDrop_);
        }
    }
    QListWidgetItem* item = sidebar_->item(row);
    // Both are checked, because a cleared selection can leave the current row where it was;
    // onSidebarSelection relies on this to bring the highlight back.
    if (!item->isSelected() || sidebar_->currentRow() != row) {
        // Without the blocker the new selection would call onSidebarSelection and set the model's
        // tab again from within its own change.
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        sidebar_->viewport()->update();
    }
}

void MainWindow::setSidebarVisible(bool visible) {
    if (state_.sidebarVisible == visible) return;
    state_.sidebarVisible = visible;
    // Done before hiding, while the focus is still inside the sidebar and can be recognised there;
    // otherwise the keyboard could land on whatever widget Qt picks next.
    if (!visible && sidebarColumn_->isAncestorOf(QApplication::focusWidget())) tabs_->setFocus();
    sidebarColumn_->setVisible(visible);
    sidebarToggle_->setText(visible ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"));
    announce();
}

// The signal does not say what changed, so tab, workspace and library generation are compared with
// the copies kept from last time. Listeners are told only if one of them differs; the titles and
// the status line are refreshed each time.
void MainWindow::onModelChanged() {
    const AppModelState& model = model_.state();
    bool changed = false;
    if (model.mainTab != seenTab_) {
        seenTab_ = model.mainTab;
        // Transfer marks and a pending drop belong to the tab they were made on and do not survive
        // a switch.
        state_.markedTransferRevisions.clear();
        state_.pendingDrop.reset();
        changed = true;
    }
    showTab(model.mainTab);
    if (!(model.workspace == seenWorkspace_)) {
        seenWorkspace_ = model.workspace;
        // Both filters may name something the new workspace no longer has, so each is replaced by
        // what validIn returns for it.
        state_.queueFilter = state_.queueFilter.validIn(model.workspace);
        const DownloadCategoryFilter category = state_.categoryFilter.validIn(model.workspace);
        // A filter reset because its category went away is a change of the
        // filter like any other: the marks made under it go too.
        if (!(category == state_.categoryFilter)) state_.markedLibraryRevisions.clear();
        state_.categoryFilter = category;
        changed = true;
    }
    if (model.libraryGeneration != seenGeneration_) {
        seenGeneration_ = model.libraryGeneration;
        // Library marks are tied to the generation they were made in, so a new one empties them
        // even where the same job ids return.
        state_.markedLibraryRevisions.clear();
        changed = true;
    }
    updateWorkspaceTitles();
    updateStatusLine();
    if (changed) announce();
}

// --- Status line and look

void MainWindow::setFallbackStatus(const QString& text) {
    // Shows only while the model's own status is empty; otherwise it is kept and appears when that
    // status is cleared.
    fallbackStatus_ = text;
    updateStatusLine();
}

QString MainWindow::statusText() const { return status_->text(); }

void MainWindow::updateStatusLine() {
    const std::string& status = model_.state().status;
    const QString text = status.empty() ? DisplayText::text(fallbackStatus_) : DisplayText::text(status);
    status_->setText(text);
    status_->setToolTip(text);
    // The Browser tab keeps its own status texts; an empty line takes no room.
    status_->setVisible(!text.isEmpty() && model_.state().mainTab != MainTab::browser);
}

void MainWindow::bringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    // An open sheet comes forward with the window and stays in front of it:
    // the window it blocks must not cover it. Sheets opened from a sheet
    // come after the sheet they belong to.
    QWidget* front = this;
    for (QDialog* sheet : findChildren<QDialog*>()) {
        // Hidden and non-modal dialogs do not block the window and are left where they are. The
        // last dialog raised gets the activation, as activating the main window would take the
        // keyboard away from the sheet.
        if (!sheet->isVisible() || sheet->windowModality() == Qt::NonModal) continue;
        sheet->raise();
        front = sheet;
    }
    front->activateWindow();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyTint();
}

void MainWindow::applyTint() {
    // setPalette below raises another PaletteChange, which comes back here through changeEvent;
    // the flag ends that round.
    if (tinting_) return;
    tinting_ = true;
    // The window is tinted with the accent: selections, links and the
    // sidebar's symbols.
    QPalette tinted = palette();
    const QColor accent = TavroVisualStyle::accent(tinted);
    const QColor onAccent = TavroVisualStyle::onAccent(tinted);
    // A palette that already has the three colours is not set again, which spares a further change
    // event for the window and its children.
    if (tinted.color(QPalette::Highlight) != accent || tinted.color(QPalette::Link) != accent ||
        tinted.color(QPalette::HighlightedText) != onAccent) {
        tinted.setColor(QPalette::Highlight, accent);
        tinted.setColor(QPalette::Link, accent);
        // The selected row's text on the accent, whatever colour the desktop
        // gives its content areas.
        tinted.setColor(QPalette::HighlightedText, onAccent);
        setPalette(tinted);
    }
    // Redrawn on each call, because the pixmaps have their colour painted in and do not follow a
    // new palette by themselves.
    for (int row = 0; row < sidebar_->count(); ++row) {
        const MainTab tab = allMainTabs[static_cast<std::size_t>(row)];
        // On the selected row the symbol takes the highlight's text colour:
        // in the accent it would vanish into the accent highlight.
        const QString symbol = qs(mainTabSymbol(tab));
        QIcon icon(tintedSymbol(symbol, 16, accent, devicePixelRatioF()));
        icon.addPixmap(tintedSymbol(symbol, 16, palette().color(QPalette::HighlightedText), devicePixelRatioF()),
                       QIcon::Selected);
        sidebar_->item(row)->setIcon(icon);
    }
    tinting_ = false;
}

// --- Containers

QWidget* MainWindow::tabPage(MainTab tab) const {
    // The reverse use of the page order in buildLayout: the tab's position in allMainTabs is its
    // index in the stack.
    const auto index = std::find(allMainTabs.begin(), allMainTabs.end(), tab) - allMainTabs.begin();
    return tabs_->widget(static_cast<int>(index));
}

// Looks the container up by the name given when it was built, at any depth below the window. A
// renamed container would give null here, and callers such as showTab use the result without a
// check.
QWidget* MainWindow::linkIntakeSlot(bool saved) const {
    return findChild<QWidget*>(QStringLiteral("link-intake-slot-") + transferSuffix(saved));
}
QWidget* MainWindow::transferContent(bool saved) const {
    return findChild<QWidget*>(QStringLiteral("transfer-content-") + transferSuffix(saved));
}
QWidget* MainWindow::libraryContent() const { return findChild<QWidget*>(QStringLiteral("library-content")); }
QWidget* MainWindow::browserContent() const { return findChild<QWidget*>(QStringLiteral("browser-content")); }
QWidget* MainWindow::settingsFormSlot() const { return findChild<QWidget*>(QStringLiteral("settings-form-slot")); }
QWidget* MainWindow::footerContent() const { return findChild<QWidget*>(QStringLiteral("footer-content")); }
QWidget* MainWindow::footerRowContent() const {
    return findChild<QWidget*>(QStringLiteral("footer-row-content"));
}

// --- Requests

void MainWindow::requestReview(DownloadReviewDraft draft) {
    // A new draft replaces one already in state_. updateViewState then presents it, so the
    // requests need no call of their own to a slot.
    updateViewState([&](MainWindowState& s) { s.reviewingDownload = std::move(draft); });
}

void MainWindow::requestWorkspaceReview(WorkspaceReview request) {
    updateViewState([&](MainWindowState& s) { s.workspaceReview = std::move(request); });
}

void MainWindow::requestOrganization(std::shared_ptr<const DownloadOrganizationDraft> draft) {
    // A null draft counts as no request, and presentRequests then closes the slot.
    updateViewState([&](MainWindowState& s) { s.organization = std::move(draft); });
}

void MainWindow::showSubscriptions() {
    updateViewState([](MainWindowState& s) { s.showingSubscriptions = true; });
}

void MainWindow::requestConfirmation(WorkspaceConfirmation confirmation) {
    updateViewState([&](MainWindowState& s) { s.confirmation = std::move(confirmation); });
}

void MainWindow::dismissReview() {
    // Clearing the state is enough to close the sheet, since updateViewState goes on to
    // presentRequests.
    updateViewState([](MainWindowState& s) { s.reviewingDownload.reset(); });
}
void MainWindow::dismissWorkspaceReview() {
    updateViewState([](MainWindowState& s) { s.workspaceReview.reset(); });
}
void MainWindow::dismissOrganization() {
    updateViewState([](MainWindowState& s) { s.organization.reset(); });
}
void MainWindow::dismissSubscriptions() {
    updateViewState([](MainWindowState& s) { s.showingSubscriptions = false; });
}
void MainWindow::dismissConfirmation() {
    updateViewState([](MainWindowState& s) { s.confirmation.reset(); });
}

// Brings the five slots in line with state_: a request that is set goes to its slot with a key and
// a factory for the dialog, and one that is not set closes its slot. The slots are independent, so
// more than one sheet can be asked for at once.
void MainWindow::presentRequests() {
    if (state_.reviewingDownload) {
        // Copied for the lambdas, because state_ may be reset or given another draft while the
        // sheet made from this one still exists.
        const DownloadReviewDraft draft = *state_.reviewingDownload;
        reviewSlot_->present(qs(draft.id), [this, draft](QWidget* parent) -> QDialog* {
            // No factory has been set yet, so there is no dialog; the request stays in state_ and
            // setSheets presents it again.
            if (!sheets_.review) return nullptr;
            QPointer<MainWindow> self(this);
            return sheets_.review(parent, draft, [self, draft](const PastedLinkChoices& choices,
                                                                 std::function<void(bool)> done) {
                // With the window gone nothing can be submitted, but the sheet still gets an
                // answer and is not left waiting.
                if (!self) {
                    if (done) done(false);
                    return;
                }
                self->submitReview(draft, choices, std::move(done));
            });
        });
    } else {
        reviewSlot_->close();
    }

    if (state_.workspaceReview) {
        const WorkspaceReview request = *state_.workspaceReview;
        workspaceReviewSlot_->present(qs(request.id), [this, request](QWidget* parent) -> QDialog* {
            return sheets_.workspaceReview ? sheets_.workspaceReview(parent, request) : nullptr;
        });
    } else {
        workspaceReviewSlot_->close();
    }

    if (state_.organization) {
        const auto draft = state_.organization;
        // The factory holds the shared pointer, so for as long as it is kept the draft stays alive
        // and its address cannot become the key of another draft.
        organizationSlot_->present(QString::number(reinterpret_cast<quintptr>(draft.get())),
                                   [this, draft](QWidget* parent) -> QDialog* {
                                       return sheets_.organization ? sheets_.organization(parent, *draft) : nullptr;
                                   });
    } else {
        organizationSlot_->close();
    }

    if (state_.showingSubscriptions) {
        subscriptionsSlot_->present(QStringLiteral("subscriptions"), [this](QWidget* parent) -> QDialog* {
            return sheets_.subscriptions ? sheets_.subscriptions(parent) : nullptr;
        });
    } else {
        subscriptionsSlot_->close();
    }

    if (state_.confirmation) {
        const WorkspaceConfirmation confirmation = *state_.confirmation;
        confirmationSlot_->present(qs(confirmation.id()), [this, confirmation](QWidget* parent) {
            return makeConfirmationAlert(parent, confirmation);
        });
    } else {
        confirmationSlot_->close();
    }
}

QDialog* MainWindow::makeConfirmationAlert(QWidget* parent, const WorkspaceConfirmation& confirmation) {
    QPointer<MainWindow> self(this);
    // A restart has a dialog of its own, made by the sheets' factory from the job; the other
    // requests share the message box below.
    if (const auto* restart = std::get_if<WorkspaceConfirmation::Restart>(&confirmation.request)) {
        if (!sheets_.restartAlert) return nullptr;
        return sheets_.restartAlert(parent, restart->job, [self, confirmation] {
            if (self) self->confirm(confirmation);
        });
    }
    const WorkspaceConfirmation::Texts texts = confirmation.texts();
    auto* alert = new QMessageBox(parent);
    alert->setObjectName(QStringLiteral("confirmation-alert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(qs(texts.title));
    alert->setText(qs(texts.title));
    alert->setInformativeText(qs(texts.message));
    alert->setAccessibleName(qs(texts.title));
    QPushButton* destructive = alert->addButton(qs(texts.destructiveButton), QMessageBox::DestructiveRole);
    destructive->setObjectName(QStringLiteral("confirmation-destructive"));
    QPushButton* cancel = alert->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("confirmation-cancel"));
    // Return and Escape both lead to Cancel, so the destructive action needs a deliberate press of
    // its button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The confirmation is captured by value: closing the alert clears state_.confirmation, and the
    // action must not depend on which of the two happens first.
    connect(destructive, &QPushButton::clicked, this, [self, confirmation] {
        if (self) self->confirm(confirmation);
    });
    return alert;
}

void MainWindow::submitReview(const DownloadReviewDraft& draft, const PastedLinkChoices& choices,
                              std::function<void(bool)> done) {
    QPointer<MainWindow> self(this);
    // Read now, because choices is a reference that may be gone when the model answers.
    const bool later = choices.downloadLater;
    model_.enqueuePastedURL(draft.url, choices, [self, draft, later, done = std::move(done)](bool accepted) {
        if (self && accepted) {
            self->updateViewState([&](MainWindowState& s) {
                // The field's text is cleared only if it is still the text the draft came from. A
                // draft without one, such as a dropped link, leaves the field alone.
                if (draft.draft && s.paste == *draft.draft) s.paste.clear();
                // By the time of the answer another review may be open; the id keeps that one from
                // being closed.
                if (s.reviewingDownload && s.reviewingDownload->id == draft.id) s.reviewingDownload.reset();
            });
            // Goes to the tab where the new entry is listed: Saved for a download kept for later,
            // otherwise Downloads.
            self->model_.setMainTab(later ? MainTab::saved : MainTab::downloading);
        }
        // Called for a refusal too, and even if the window is gone, so the sheet learns how its
        // submission ended.
        if (done) done(accepted);
    });
}

// --- Confirmed batches

void MainWindow::runMarkedBatch(std::function<void(std::function<void()> finished)> body) {
    // A batch asked for while another runs is dropped, not queued. The flag is cleared only by the
    // finished callback, so each body has to call it on every path where the window still exists.
    if (state_.isRunningMarkedAction) return;
    state_.isRunningMarkedAction = true;
    announce();
    QPointer<MainWindow> self(this);
    // Queued, so the body starts only after the current event is done, for instance the click in
    // the alert that confirmed it.
    QMetaObject::invokeMethod(
        this,
        [self, body = std::move(body)] {
            body([self] {
                if (!self) return;
                self->state_.isRunningMarkedAction = false;
                self->announce();
            });
        },
        Qt::QueuedConnection);
}

void MainWindow::confirm(const WorkspaceConfirmation& confirmation) {
    std::visit(
        [this](const auto& request) {
            using Request = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<Request, WorkspaceConfirmation::Restart>) {
                if (commands_.restartPaused) commands_.restartPaused(request.job);
            } else if constexpr (std::is_same_v<Request, WorkspaceConfirmation::CancelMarkedTransfers>) {
                cancelMarkedTransfers(request.jobs, request.saved);
            } else if constexpr (std::is_same_v<Request, WorkspaceConfirmation::RemoveMarkedLibrary>) {
                removeMarkedLibrary(request.jobs);
            } else if constexpr (std::is_same_v<Request, WorkspaceConfirmation::ClearHistory>) {
                if (commands_.clearFinished) commands_.clearFinished([] {});
            } else {
                // Takes every request without a branch above. A new kind added to the variant
                // would land here and clear the failed entries, so give it a branch of its own
                // first.
                if (commands_.clearFailed) commands_.clearFailed([] {});
            }
        },
        confirmation.request);
}

void MainWindow::cancelMarkedTransfers(std::vector<JobSummary> jobs, bool saved) {
    QPointer<MainWindow> self(this);
    // Shared and constant, so the steps that run later read the list as it was confirmed, whatever
    // is marked meanwhile.
    auto list = std::make_shared<const std::vector<JobSummary>>(std::move(jobs));
    if (saved) {
        // One at a time, each unmarked as its cancellation ends, whatever it
        // reported.
        runMarkedBatch([self, list](std::function<void()> finished) {
            eachInTurn(
                list, 0,
                [self](const JobSummary& job, std::function<void()> next) {
                    if (!self) return;
                    // Unmarks before going on, so the marks shrink one by one as the batch moves
                    // along. The id is copied, as the job reference is not held by this callback.
                    const auto unmarkAndGo = [self, id = job.jobId, next] {
                        if (!self) return;
                        self->updateViewState([&](MainWindowState& s) { s.markedTransferRevisions.erase(id); });
                        next();
                    };
                    // Without a command the job is just unmarked and the batch moves on; otherwise
                    // it would never finish and the running flag would stay set.
                    if (self->commands_.cancelSavedDownload)
                        self->commands_.cancelSavedDownload(job, unmarkAndGo);
                    else
                        unmarkAndGo();
                },
                finished);
        });
        return;
    }
    // Admitted downloads go to the queue as one batch.
    runMarkedBatch([self, list](std::function<void()> finished) {
        if (!self) return;
        std::vector<std::string> ids;
        for (const JobSummary& job : *list) ids.push_back(job.jobId);
        // Runs once for the whole batch. The marks go in one edit before finished clears the
        // running flag, so listeners do not see an idle window with the old marks.
        const auto unmarkAll = [self, ids, finished] {
            if (!self) return;
            self->updateViewState([&](MainWindowState& s) {
                for (const std::string& id : ids) s.markedTransferRevisions.erase(id);
            });
            finished();
        };
        if (self->commands_.cancelBatch)
            self->commands_.cancelBatch(ids, unmarkAll);
        else
            unmarkAll();
    });
}

void MainWindow::removeMarkedLibrary(std::vector<JobSummary> jobs) {
    QPointer<MainWindow> self(this);
    auto list = std::make_shared<const std::vector<JobSummary>>(std::move(jobs));
    runMarkedBatch([self, list](std::function<void()> finished) {
        // A refusal does not stop the batch, and the entry is still unmarked
        // once the model has refreshed; the status says at the end how many
        // entries stayed and why, never a silent partial success.
        struct Shortfall {
            std::size_t unchanged = 0;
            std::optional<std::string> reason;
        };
        // Shared by the steps and the final callback, which run after this function has returned.
        auto shortfall = std::make_shared<Shortfall>();
        eachInTurn(
            list, 0,
            [self, shortfall](const JobSummary& job, std::function<void()> next) {
                if (!self) return;
                self->model_.removeLibraryHistoryReporting(
                    job, [self, shortfall, id = job.jobId, next](std::optional<std::string> refusal) {
                        if (!self) return;
                        if (refusal) {
                            ++shortfall->unchanged;
                            // A refusal that only says one entry was not changed gives no cause
                            // and would repeat the count added at the end, so it is counted but
                            // not kept. Of several real reasons the last one wins.
                            if (*refusal != JobCommandMessages::notChanged(1, JobCommandMessages::removed))
                                shortfall->reason = std::move(refusal);
                        }
                        self->updateViewState([&](MainWindowState& s) { s.markedLibraryRevisions.erase(id); });
                        next();
                    });
            },
            [self, shortfall, finished] {
                // With three entries, two refused and one of those giving a reason, the status is
                // that reason, a space and the sentence for 2 entries. If nothing was refused, the
                // status is left as it is.
                if (self && shortfall->unchanged > 0) {
                    // The queue's last reason, then the count.
                    std::string text = shortfall->reason ? *shortfall->reason + " " : std::string();
                    text += JobCommandMessages::notChanged(shortfall->unchanged, JobCommandMessages::removed);
                    self->model_.setStatus(std::move(text));
                }
                finished();
            });
    });
}

// --- Derived lists

std::vector<JobSummary> MainWindow::admittedJobs() const { return tavro::admittedJobs(model_.state().activeJobs); }

// Worked out from the model's jobs at each call and not cached, so a caller that needs a steady
// list has to keep its own copy.
std::vector<JobSummary> MainWindow::savedJobs() const { return tavro::savedJobs(model_.state().activeJobs); }

std::vector<JobSummary> MainWindow::libraryJobs() const {
    // The filter is put together from the view state at each call, so search, kind, category and
    // order take effect without a separate refresh.
    return tavro::libraryJobs(model_.state().libraryJobs,
                              LibraryFilter{state_.categoryFilter, state_.libraryKind, state_.query, state_.libraryOrder});
}

std::vector<LibraryOutlineRow> MainWindow::libraryOutline(const std::vector<JobSummary>& jobs) const {
    return tavro::libraryOutline(jobs, state_.expandedLibraryGroups);
}

// Marked jobs narrow the review to themselves and are preselected. With five listed and two
// marked, the scope holds those two. With none marked it holds each listed job that has a
// revision, say four of the five, and nothing is preselected.
WorkspaceReview MainWindow::transfersReview(const std::vector<JobSummary>& listed, bool saved) const {
    WorkspaceReview::Transfers review{saved, {}, false};
    for (const JobSummary& job : listed) {
        // The revision can be read without a check here, because isTransferMarked is false for a
        // job that has none.
        if (isTransferMarked(job)) review.scope[job.jobId] = *job.desktopRevision;
    }
    review.preselect = !review.scope.empty();
    if (!review.preselect) {
        for (const JobSummary& job : listed) {
            if (job.desktopRevision) review.scope[job.jobId] = *job.desktopRevision;
        }
    }
    return WorkspaceReview::make(std::move(review));
}

WorkspaceReview MainWindow::libraryReview(const std::vector<JobSummary>& shown) const {
    WorkspaceReview::Library review;
    for (const JobSummary& job : shown) {
        if (!isLibraryMarked(job)) continue;
        review.jobs.push_back(job);
        review.marked.insert(job.jobId);
    }
    // With nothing marked the review gets the whole list as shown, and the empty marked set tells
    // it that no entry was chosen beforehand.
    if (review.jobs.empty()) review.jobs = shown;
    return WorkspaceReview::make(std::move(review));
}

// --- Marks

bool MainWindow::setTransferMarked(const JobSummary& job, bool marked) {
    // A mark stores the revision it was made at, so a job without one can be neither marked nor
    // unmarked; the call answers false and changes nothing.
    if (!job.desktopRevision) return false;
    updateViewState([&](MainWindowState& s) {
        if (marked)
            s.markedTransferRevisions[job.jobId] = *job.desktopRevision;
        else
            s.markedTransferRevisions.erase(job.jobId);
    });
    return true;
}

// A mark counts only while the job still has the revision it was marked at. Once the job has
// changed, its stored entry stays in the map but no longer matches, so an action is not applied to
// a state the user did not see.
bool MainWindow::isTransferMarked(const JobSummary& job) const {
    const auto it = state_.markedTransferRevisions.find(job.jobId);
    return job.desktopRevision && it != state_.markedTransferRevisions.end() && it->second == *job.desktopRevision;
}

bool MainWindow::setLibraryMarked(const JobSummary& job, bool marked) {
    if (!job.desktopRevision) return false;
    // Read before the edit, so the check and the stored value use the same generation.
    const std::optional<std::string> generation = model_.state().libraryGeneration;
    updateViewState([&](MainWindowState& s) {
        // Marks of an earlier generation are not carried into this one.
        if (s.markedLibraryGeneration != generation) {
            s.markedLibraryRevisions.clear();
            s.markedLibraryGeneration = generation;
        }
        if (marked)
            s.markedLibraryRevisions[job.jobId] = *job.desktopRevision;
        else
            s.markedLibraryRevisions.erase(job.jobId);
    });
    return true;
}

bool MainWindow::isLibraryMarked(const JobSummary& job) const {
    // Checked here as well, because marks of an earlier generation may remain stored until the
    // next edit or model change clears them.
    if (state_.markedLibraryGeneration != model_.state().libraryGeneration) return false;
    const auto it = state_.markedLibraryRevisions.find(job.jobId);
    return job.desktopRevision && it != state_.markedLibraryRevisions.end() && it->second == *job.desktopRevision;
}

// --- Persisted library choices

LibraryLayout MainWindow::libraryLayout() const {
    // Read from the defaults at each call, with no copy in the window; a setting that is missing
    // or not recognised gives the list layout.
    return storedChoice(defaults_, LibraryDefaultsKeys::layout, LibraryLayout::list);
}

void MainWindow::setLibraryLayout(LibraryLayout layout) {
    // Stored as the raw text that storedChoice turns back into the enum, so changing a raw value
    // makes settings saved earlier fall back to the default.
    defaults_.setValue(LibraryDefaultsKeys::layout, std::string(rawValue(layout)));
    announce();
}

LibraryThumbnailSize MainWindow::libraryThumbnailSize() const {
    // Falls back to medium under the same rules as the layout.
    return storedChoice(defaults_, LibraryDefaultsKeys::thumbnailSize, LibraryThumbnailSize::medium);
}

void MainWindow::setLibraryThumbnailSize(LibraryThumbnailSize size) {
    defaults_.setValue(LibraryDefaultsKeys::thumbnailSize, std::string(rawValue(size)));
    // Nothing in state_ changes here, so listeners have to be told by hand and then read the size
    // again.
    announce();
}

}  // namespace tavro
