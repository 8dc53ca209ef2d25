/*
 * Edits a snapshot of the download workspace in a dialog whose single pane, title and save action
 * follow the draft's purpose. User input goes through setters that change plain fields and then
 * call render, which copies those fields back into the widgets. Saving, or answering a
 * confirmation with yes, ends in apply, which sends one edit together with the snapshot's
 * revision. Once the model's revision differs from the snapshot's, or the workspace becomes
 * unavailable, editing and saving are refused and the feedback line says why. Widgets must be
 * built before the first render, because render uses several of them without a check.
 */
#include "app/sheets/download_organization_sheet.h"

#include <algorithm>
#include <filesystem>

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/model/app_settings.h"
#include "app/model/folder_status_cache.h"
#include "app/sheets/accessibility_identity.h"
#include "app/sheets/destination_fields.h"
#include "app/sheets/display_text.h"
#include "app/sheets/sheet_chrome.h"
#include "app/sheets/storage_badge.h"
#include "app/style/palette_tint.h"
#include "app/style/qt_text.h"
#include "app/style/elided_label.h"
#include "app/style/tavro_visual_style.h"
#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

namespace Frame {
// The window opens at the ideal size and cannot be made smaller than the minimum. The other values
// are the outer inset and the gaps between the sheet's parts, a pane's rows and the listed jobs.
inline constexpr int minimumWidth = 500;
inline constexpr int minimumHeight = 410;
inline constexpr int idealWidth = 520;
inline constexpr int idealHeight = 440;
inline constexpr int inset = 20;
inline constexpr int spacing = 12;
inline constexpr int paneSpacing = 10;
inline constexpr int jobSpacing = 6;
}  // namespace Frame

// The parent owns the returned field. The accessible name is passed separately because a
// placeholder disappears as soon as text is entered.
QLineEdit* textField(QWidget* parent, const QString& placeholder, const QString& identifier, const QString& label) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    setAccessibilityIdentity(*field, identifier, label);
    return field;
}

// An empty text is blank too, because the search then finds nothing. Only ASCII white space
// counts: " \t" is blank, while a text holding just a non-breaking space is not. The result only
// gates saving; the name itself is not trimmed here.
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// The suffix lets the user see, before moving jobs, that the target queue is holding its work. As
// the suffix is part of the label, a change of the stopped flag makes fill see a different entry
// and rebuild the picker.
QString queueLabel(const NamedDownloadQueue& queue) {
    QString label = DisplayText::text(queue.name);
    if (queue.stopped) label += QStringLiteral(" (stopped)");
    return label;
}

using PickerEntries = std::vector<std::pair<QString, QString>>;

// Adds the workspace's named queues (or categories) to a picker's entries,
// labelled as everywhere in the sheet and keyed by id.
void addNamedEntries(PickerEntries& entries, const DownloadWorkspace& workspace, bool queues) {
    if (queues) {
        for (const auto& queue : workspace.queues) entries.emplace_back(queueLabel(queue), qs(queue.id));
    } else {
        for (const auto& category : workspace.categories)
            entries.emplace_back(DisplayText::text(category.name), qs(category.id));
    }
}

// Shows `entries` in the picker unless it shows them already, and picks the
// entry with `value` (an empty value: the first one).
void fill(QComboBox& picker, const PickerEntries& entries, const QString& value) {
    // Changes made here come from render, so the picker's signals are held back until the function
    // returns and no handler takes them for a user's choice.
    const QSignalBlocker quiet(&picker);
    // Both label and data of each entry are compared, after the count. Render runs on every model
    // change, so an unchanged list is left in place instead of being emptied and filled again each
    // time.
    bool same = picker.count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < picker.count(); ++i)
        same = picker.itemText(i) == entries[static_cast<std::size_t>(i)].first &&
               picker.itemData(i).toString() == entries[static_cast<std::size_t>(i)].second;
    if (!same) {
        picker.clear();
        for (const auto& [label, data] : entries) picker.addItem(label, data);
    }
    // findData returns -1 when no entry carries the value, and max turns that into 0. An id
    // missing from the list therefore shows the first entry rather than an empty picker.
    picker.setCurrentIndex(std::max(0, picker.findData(value)));
}

// Picker data of the assignment choices; ids are UUID texts, so the two
// fixed values cannot collide with one.
const QString mixedValue = QStringLiteral("#mixed");
const QString noneValue = QStringLiteral("#none");

}  // namespace

// The queue editor and the category editor share their picker, name field
// and entry buttons; categories add a host rule and a folder, queues a start
// or stop button.
struct DownloadOrganizationSheet::EntryEditorParts {
    QString note;
    // The picker's title and accessible name.
    QString entry;
    QString pickerId;
    // The name field's placeholder and accessible name.
    QString name;
    QString nameId;
    QString removeTitle;
    QString removeId;
    // The handler to connect to the remove button. As a member pointer it lets the shared builder
    // wire either editor without testing the purpose.
    void (DownloadOrganizationSheet::*requestRemoval)();
    // Creates the start or stop button. It must be true for the queue editor, because render sets
    // that button's text whenever a queue is selected, without checking that the button exists.
    bool startStop = false;
    // Adds the host field and the folder row. It must be true for the category editor, because
    // render updates the folder label, badge and warning there without checking them.
    bool routing = false;
};

DownloadOrganizationSheet::DownloadOrganizationSheet(AppModel& model, DownloadOrganizationDraft draft, QWidget* parent)
    : SheetDialog(parent, QStringLiteral("download-organization"), QStringLiteral("Organize downloads")),
      model_(model),
      draft_(std::move(draft)) {
    // The widgets have to exist before the connections and the first render, which uses the
    // content, feedback and save widgets unconditionally.
    build();
    // Any model change may bring a new workspace revision, so the whole sheet is rendered again.
    // This is how an open sheet notices that its draft has become stale.
    connect(&model_, &AppModel::changed, this, &DownloadOrganizationSheet::render);
    connect(&model_.folderStatus(), &FolderStatusCache::statusChanged, this, [this](const QString& changed) {
        // The error is recomputed only while it concerns the folder being edited and the change is
        // for that same folder. A refused save clears the flag through setError, so a later
        // storage status does not overwrite the refusal. Render still runs in every case, since
        // the folder warning reads the status on its own.
        if (errorFollowsFolder_ && !folder_.empty() && changed == qs(folder_)) error_ = folderProblem(folder_);
        render();
    });
    render();
}

// --- Layout

void DownloadOrganizationSheet::build() {
    setMinimumSize(Frame::minimumWidth, Frame::minimumHeight);
    resize(Frame::idealWidth, Frame::idealHeight);
    SheetChrome::paintCanvas(*this);
    auto* sheet = SheetChrome::insetColumn(*this, Frame::inset, Frame::spacing);

    // Indexed by the numeric value of the draft's purpose, so the titles must stay in the order of
    // the Purpose enum, with one for each value. Index 2, for example, gives "Move to queue".
    // Adding or moving a purpose means changing this array as well.
    static constexpr const char* titles[] = {"Named queues", "Categories and routing", "Move to queue",
                                             "Assign category", "Edit saved destination"};
    const QString titleText = QString::fromLatin1(titles[static_cast<std::size_t>(draft_.purpose)]);
    setWindowTitle(titleText);
    auto* title = SheetChrome::title(titleText, this);
    title->setObjectName(QStringLiteral("organization-title"));
    sheet->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the vertical bar always shown, the width left for the pane does not jump when text or
    // warnings make it taller. The right margin of 4 below keeps the content off the bar.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Everything editable lives in this widget, so render can disable it in one call. Feedback,
    // Close and Save stay outside: a stale sheet can still show its reason and be closed.
    content_ = new QWidget(scroll);
    content_->setObjectName(QStringLiteral("organization-content"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(Frame::spacing);
    // One pane is built for the purpose, so the widgets of the others are not created. Render
    // therefore tests a pane's main widget before it touches that pane.
    switch (draft_.purpose) {
        case Purpose::queues:
            column->addWidget(buildEntryEditor(
                content_, {.note = QStringLiteral("Stop holds queued work while current transfers finish. Start "
                                                  "reopens the queue. Ordinary saved links still require Start in "
                                                  "Saved."),
                           .entry = QStringLiteral("Queue"),
                           .pickerId = QStringLiteral("queue-editor-selection"),
                           .name = QStringLiteral("Queue name"),
                           .nameId = QStringLiteral("queue-name"),
                           .removeTitle = QStringLiteral("Remove queue\u2026"),
                           .removeId = QStringLiteral("queue-remove"),
                           .requestRemoval = &DownloadOrganizationSheet::requestQueueRemoval,
                           .startStop = true}));
            break;
        case Purpose::categories:
            column->addWidget(buildEntryEditor(
                content_, {.note = QStringLiteral("An exact host rule assigns new links automatically. A chosen job "
                                                  "folder takes precedence. Changes apply to future starts and keep "
                                                  "existing files where they are."),
                           .entry = QStringLiteral("Category"),
                           .pickerId = QStringLiteral("category-editor-selection"),
                           .name = QStringLiteral("Category name"),
                           .nameId = QStringLiteral("category-name"),
                           .removeTitle = QStringLiteral("Remove category\u2026"),
                           .removeId = QStringLiteral("category-remove"),
                           .requestRemoval = &DownloadOrganizationSheet::requestCategoryRemoval,
                           .routing = true}));
            break;
        case Purpose::assignQueue:
        case Purpose::assignCategory:
            column->addWidget(buildAssignment(content_));
            break;
        case Purpose::destination:
            column->addWidget(buildDestination(content_));
            break;
    }
    column->addStretch();
    scroll->setWidget(content_);
    sheet->addWidget(scroll, 1);

    feedback_ = new QLabel(this);
    feedback_->setWordWrap(true);
    feedback_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAccessibilityIdentity(*feedback_, QStringLiteral("organization-feedback"), QString());
    PaletteTint::follow(*feedback_, {QPalette::WindowText}, &TavroVisualStyle::warning);
    sheet->addWidget(feedback_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    sheet->addWidget(divider);

    auto* footer = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("organization-close"));
    close_->setToolTip(QStringLiteral("Close without saving changes"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field
    // would press one. Every button of the sheet turns this off, so finishing a name with Enter
    // neither closes the sheet nor saves.
    close_->setAutoDefault(false);
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("organization-save"));
    save_->setToolTip(QStringLiteral("Save workspace organization changes"));
    save_->setAutoDefault(false);
    SheetChrome::makeProminent(*save_);
    footer->addWidget(close_);
    footer->addStretch();
    footer->addWidget(save_);
    sheet->addLayout(footer);
    // Ties Close to the busy state that apply switches on while an edit is under way. Save needs
    // no such tie, since render disables it from the saving flag.
    disableWhileBusy(close_);
    connect(close_, &QPushButton::clicked, this, &DownloadOrganizationSheet::reject);
    connect(save_, &QPushButton::clicked, this, &DownloadOrganizationSheet::save);
}

// Builds the shared part of both editors and leaves the widgets in members for render to fill; the
// texts of the picker, the name field and the start or stop button are still empty here. The
// optional parts are added according to the two flags.
QWidget* DownloadOrganizationSheet::buildEntryEditor(QWidget* parent, const EntryEditorParts& parts) {
    auto* pane = new QWidget(parent);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Frame::paneSpacing);
    column->addWidget(SheetChrome::note(parts.note, pane));
    auto* pickerRow = new QHBoxLayout;
    auto* pickerTitle = new QLabel(parts.entry, pane);
    entryPicker_ = new QComboBox(pane);
    setAccessibilityIdentity(*entryPicker_, parts.pickerId, parts.entry);
    pickerTitle->setBuddy(entryPicker_);
    pickerRow->addWidget(pickerTitle);
    pickerRow->addWidget(entryPicker_, 1);
    column->addLayout(pickerRow);
    nameField_ = textField(pane, parts.name, parts.nameId, parts.name);
    column->addWidget(nameField_);
    if (parts.routing) buildCategoryRouting(pane, *column);

    // The buttons share one container so that render can hide them together while the "New" entry
    // is picked, when there is nothing to start, stop or remove.
    entryButtons_ = new QWidget(pane);
    auto* buttons = new QHBoxLayout(entryButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    if (parts.startStop) {
        startStop_ = new QPushButton(entryButtons_);
        startStop_->setObjectName(QStringLiteral("queue-start-stop"));
        startStop_->setAutoDefault(false);
        buttons->addWidget(startStop_);
        connect(startStop_, &QPushButton::clicked, this, &DownloadOrganizationSheet::requestQueueStartOrStop);
    }
    remove_ = new QPushButton(parts.removeTitle, entryButtons_);
    remove_->setObjectName(parts.removeId);
    remove_->setAutoDefault(false);
    buttons->addWidget(remove_);
    buttons->addStretch();
    column->addWidget(entryButtons_);

    // The activated signal comes only from a user's choice, so the index set by fill does not lead
    // back into selectEntry. The first entry carries an empty text as its data, which becomes
    // nullopt here and means a new queue or category.
    connect(entryPicker_, &QComboBox::activated, this, [this](int index) {
        const QString id = entryPicker_->itemData(index).toString();
        selectEntry(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
    });
    // The textEdited signal is not sent for setText, so render can write the name back into the
    // field without starting a loop.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) { setName(text.toStdString()); });
    connect(remove_, &QPushButton::clicked, this, parts.requestRemoval);
    return pane;
}

// Called from buildEntryEditor when the routing flag is set, so the host and folder rows come
// between the name field and the buttons. The widgets start without values; render supplies the
// folder text, badge and warning.
void DownloadOrganizationSheet::buildCategoryRouting(QWidget* pane, QVBoxLayout& column) {
    hostField_ = textField(pane, QStringLiteral("Exact source host (optional)"), QStringLiteral("category-host"),
                           QStringLiteral("Exact source host"));
    column.addWidget(hostField_);

    auto* folderRow = new QHBoxLayout;
    folderLabel_ = new QLabel(pane);
    folderLabel_->setObjectName(QStringLiteral("category-folder"));
    folderLabel_->setMinimumWidth(40);
    // Ignored makes the layout disregard the width of the text, so a long path cannot force the
    // sheet wider. The minimum of 40 keeps a little room for it, and render shortens the path to
    // the width the label really has.
    folderLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderBadge_ = new DestinationStorageBadge(model_, pane);
    chooseFolder_ = new QPushButton(QStringLiteral("Choose folder\u2026"), pane);
    chooseFolder_->setAccessibleName(QStringLiteral("Choose category destination folder"));
    chooseFolder_->setToolTip(QStringLiteral("Choose folder for downloads assigned to this category"));
    chooseFolder_->setAutoDefault(false);
    clearFolder_ = new QPushButton(QStringLiteral("Clear folder"), pane);
    clearFolder_->setAccessibleName(QStringLiteral("Clear category destination folder"));
    clearFolder_->setToolTip(QStringLiteral("Reset to the default download folder"));
    clearFolder_->setAutoDefault(false);
    folderRow->addWidget(folderLabel_, 1);
    folderRow->addWidget(folderBadge_);
    folderRow->addStretch();
    folderRow->addWidget(chooseFolder_);
    folderRow->addWidget(clearFolder_);
    column.addLayout(folderRow);

    folderWarning_ = new QLabel(pane);
    folderWarning_->setObjectName(QStringLiteral("category-folder-warning"));
    folderWarning_->setWordWrap(true);
    folderWarning_->setFont(TavroVisualStyle::metadata());
    PaletteTint::follow(*folderWarning_, {QPalette::WindowText}, &TavroVisualStyle::warning);
    column.addWidget(folderWarning_);

    connect(hostField_, &QLineEdit::textEdited, this, [this](const QString& text) { setHost(text.toStdString()); });
    connect(chooseFolder_, &QPushButton::clicked, this, &DownloadOrganizationSheet::chooseFolder);
    connect(clearFolder_, &QPushButton::clicked, this, &DownloadOrganizationSheet::clearFolder);
}

// Serves both assignment purposes, which differ in texts, identifiers and the job field they read.
// The job list and its count are built once from the draft, while the picker's entries are left to
// renderAssignment.
QWidget* DownloadOrganizationSheet::buildAssignment(QWidget* parent) {
    const bool queues = draft_.purpose == Purpose::assignQueue;
    auto* pane = new QWidget(parent);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Frame::paneSpacing);

    const std::size_t count = draft_.jobs.size();
    // The noun follows the count: one job gives "1 reviewed item", while 0 or 3 give "0 reviewed
    // items" and "3 reviewed items".
    assignmentCount_ = new QLabel(QString::number(count) + QStringLiteral(" reviewed ") +
                                      (count == 1 ? QStringLiteral("item") : QStringLiteral("items")),
                                  pane);
    assignmentCount_->setObjectName(QStringLiteral("assignment-count"));
    QFont countFont = assignmentCount_->font();
    countFont.setBold(true);
    assignmentCount_->setFont(countFont);
    column->addWidget(assignmentCount_);

    auto* pickerRow = new QHBoxLayout;
    const QString label = queues ? QStringLiteral("Move to queue") : QStringLiteral("Assign category");
    auto* pickerTitle = new QLabel(label, pane);
    assignmentPicker_ = new QComboBox(pane);
    setAccessibilityIdentity(*assignmentPicker_,
                             queues ? QStringLiteral("queue-assignment") : QStringLiteral("category-assignment"),
                             label);
    pickerTitle->setBuddy(assignmentPicker_);
    pickerRow->addWidget(pickerTitle);
    pickerRow->addWidget(assignmentPicker_, 1);
    column->addLayout(pickerRow);
    column->addWidget(SheetChrome::note(queues ? QStringLiteral("Running transfers continue. Saved start times are "
                                                                "kept. Already queued work can run if the destination "
                                                                "queue is open.")
                                               : QStringLiteral("Changes apply to the reviewed jobs. Existing files "
                                                                "stay in place."),
                                        pane));
    mixedNote_ = SheetChrome::note(qs(OrganizationMessages::mixedAssignment), pane);
    mixedNote_->setObjectName(QStringLiteral("assignment-mixed"));
    column->addWidget(mixedNote_);

    auto* jobs = new QVBoxLayout;
    jobs->setSpacing(Frame::jobSpacing);
    for (const auto& job : draft_.jobs) {
        const QString title = DisplayText::text(job.title);
        auto* row = new ElidedLabel(pane, Qt::ElideRight);
        row->setFullText(title);
        jobs->addWidget(row);
    }
    column->addLayout(jobs);

    connect(assignmentPicker_, &QComboBox::activated, this, [this](int index) {
        const QString value = assignmentPicker_->itemData(index).toString();
        // The two fixed values are tested first; any other data is taken as the id of a queue or
        // category. A new fixed entry needs its own branch here, or its value would be sent as an
        // id.
        if (value == mixedValue)
            setAssignmentSelection({AssignmentChoice::Kind::mixed, {}});
        else if (value == noneValue)
            setAssignmentSelection({AssignmentChoice::Kind::none, {}});
        else
            setAssignmentSelection({AssignmentChoice::Kind::named, value.toStdString()});
    });
    return pane;
}

QWidget* DownloadOrganizationSheet::buildDestination(QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Frame::paneSpacing);
    // Without a job the pane stays empty and the destination fields are not created. Render relies
    // on this: it reads the first job only if those fields exist. Saving is then refused by
    // canSave.
    if (draft_.jobs.empty()) return pane;
    const JobSummary& job = draft_.jobs.front();
    auto* title = new QLabel(DisplayText::text(job.title), pane);
    title->setObjectName(QStringLiteral("destination-job"));
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    destinationFields_ = new DownloadDestinationFields(model_, pane);
    column->addWidget(destinationFields_);
    column->addWidget(SheetChrome::note(QStringLiteral("These settings apply the next time this saved download "
                                                       "starts. Its start time stays the same."),
                                        pane));
    connect(destinationFields_, &DownloadDestinationFields::destinationChanged, this,
            [this](const DownloadDestination& destination) { setDestination(destination); });
    return pane;
}

void DownloadOrganizationSheet::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    // Runs on every show, but the flag inside lets only the first one take effect, so hiding and
    // showing the sheet again does not discard what the user has changed.
    takeStartingValues();
}

void DownloadOrganizationSheet::takeStartingValues() {
    // The flag is set before anything else, so a draft without jobs counts as done too. In that
    // case there is nothing to copy, and the render made by the constructor still holds.
    if (startingValuesTaken_) return;
    startingValuesTaken_ = true;
    if (draft_.jobs.empty()) return;
    const JobSummary& first = draft_.jobs.front();
    if (draft_.purpose == Purpose::assignQueue) {
        // Jobs that differ leave the selection empty. An empty selection alone would read as
        // Default, so assignmentSelection also looks at whether a choice was made and reports a
        // mixed state instead.
        if (hasSharedAssignment()) selectedId_ = first.queueId;
    } else if (draft_.purpose == Purpose::assignCategory) {
        if (hasSharedAssignment()) selectedId_ = first.categoryId;
    } else if (draft_.purpose == Purpose::destination) {
        // A job without a saved destination starts from a default-constructed one. When saving,
        // that same value is turned back into no destination, so opening and saving unchanged does
        // not create one.
        destination_ = first.destination.value_or(DownloadDestination{});
    }
    render();
}

// --- Derived values

std::optional<NamedDownloadQueue> DownloadOrganizationSheet::queue() const {
    // The lookup uses the draft's snapshot, not the model's current workspace, so names and flags
    // match what the user is looking at. Nullopt means either the "New" entry or an id the
    // snapshot lacks, and save then creates a queue instead of renaming one. The result is a copy.
    if (!selectedId_) return std::nullopt;
    for (const auto& queue : draft_.workspace.queues)
        if (queue.id == *selectedId_) return queue;
    return std::nullopt;
}

std::optional<DownloadCategory> DownloadOrganizationSheet::category() const {
    if (!selectedId_) return std::nullopt;
    for (const auto& category : draft_.workspace.categories)
        if (category.id == *selectedId_) return category;
    return std::nullopt;
}

bool DownloadOrganizationSheet::isStale() const {
    // Compares for inequality, so any other revision makes the draft stale, not just a higher one.
    // The draft is not refreshed here: the user has to close the sheet and open it again to go on.
    return model_.workspaceUnavailable() || model_.state().workspace.revision != draft_.workspace.revision;
}

std::optional<QString> DownloadOrganizationSheet::feedback() const {
    // The order sets the priority. An unavailable workspace and a stale draft hide any error of
    // the user's own input, because correcting that input would not make saving possible.
    if (model_.workspaceUnavailable()) return qs(OrganizationMessages::unavailable);
    if (model_.state().workspace.revision != draft_.workspace.revision) return qs(OrganizationMessages::stale);
    if (!error_.isEmpty()) return error_;
    return std::nullopt;
}

// The title depends on the selection in the editors: with an entry picked it offers saving, with
// "New" it offers creating, the same test save uses to pick the edit. For assignments it carries
// the number of jobs, such as "Move 3".
QString DownloadOrganizationSheet::saveTitle() const {
    switch (draft_.purpose) {
        case Purpose::queues:
            return queue() ? QStringLiteral("Save queue name") : QStringLiteral("Create queue");
        case Purpose::categories:
            return category() ? QStringLiteral("Save category") : QStringLiteral("Create category");
        case Purpose::assignQueue:
            return QStringLiteral("Move ") + QString::number(draft_.jobs.size());
        case Purpose::assignCategory:
            return QStringLiteral("Assign ") + QString::number(draft_.jobs.size());
        case Purpose::destination:
            return QStringLiteral("Save destination");
    }
    return {};
}

// Covers the input alone. Whether the sheet is saving or stale is not looked at here, so callers
// must test that as well, as save and render do.
bool DownloadOrganizationSheet::canSave() const {
    switch (draft_.purpose) {
        case Purpose::queues:
        case Purpose::categories:
            return !blank(name_);
        case Purpose::assignQueue:
        case Purpose::assignCategory:
            // Jobs that all share one queue or category can be saved without touching the picker.
            // If they differ, the user must choose first, so that a mixed group is not moved to
            // Default by merely pressing the button.
            return !draft_.jobs.empty() && (hasSharedAssignment() || assignmentChosen_);
        case Purpose::destination:
            return !draft_.jobs.empty();
    }
    return false;
}

// Jobs without any assignment count as sharing one: two jobs with no queue id give true and the
// picker shows Default. One job with an id and one without give false. An empty list gives false,
// which protects the access to the first job.
bool DownloadOrganizationSheet::hasSharedAssignment() const {
    if (draft_.jobs.empty()) return false;
    const bool queues = draft_.purpose == Purpose::assignQueue;
    const auto& first = queues ? draft_.jobs.front().queueId : draft_.jobs.front().categoryId;
    for (const auto& job : draft_.jobs) {
        if ((queues ? job.queueId : job.categoryId) != first) return false;
    }
    return true;
}

DownloadOrganizationSheet::AssignmentChoice DownloadOrganizationSheet::assignmentSelection() const {
    // The mixed test must come before the test for an empty selection, since both states have no
    // id. Jobs from queues A and B start as mixed; after the user picks Default the id is still
    // empty, but the chosen flag is set and the result is none.
    if (!hasSharedAssignment() && !assignmentChosen_) return {AssignmentChoice::Kind::mixed, {}};
    if (!selectedId_) return {AssignmentChoice::Kind::none, {}};
    return {AssignmentChoice::Kind::named, *selectedId_};
}

// Gives the message to show, or an empty text for no problem. An empty folder and a folder the
// cache has no status for both count as no problem, so a missing status does not block saving.
QString DownloadOrganizationSheet::folderProblem(const std::string& folder) const {
    if (folder.empty()) return {};
    const auto status = model_.folderStatus().status(folder);
    if (!status) return {};
    const auto message = status->errorMessage();
    return message ? DisplayText::text(*message) : QString();
}

// The first check that objects decides the message: the folder rules, then hidden path components,
// then the storage status. The rules report by throwing EngineError, which is turned into text
// here, so callers only test for an empty result.
QString DownloadOrganizationSheet::folderRefusal(const std::string& folder) const {
    try {
        validateFolder(folder);
    } catch (const EngineError& error) {
        return DisplayText::text(error.message());
    }
    if (hasHiddenComponent(folder)) return DisplayText::text(DestinationMessages::hiddenFolder);
    return folderProblem(folder);
}

std::optional<std::vector<DesktopJobTarget>> DownloadOrganizationSheet::targets() const {
    std::vector<DesktopJobTarget> made;
    for (const auto& job : draft_.jobs) {
        if (job.desktopRevision) made.push_back({job.jobId, *job.desktopRevision});
    }
    // It is all or nothing: with three jobs of which two have a desktop revision, the sizes 2 and
    // 3 differ and no targets are returned. This keeps a group from being partly changed. A
    // returned list has at least one target, which lets save use its front.
    if (draft_.jobs.empty() || made.size() != draft_.jobs.size()) return std::nullopt;
    return made;
}

// --- What the controls do

void DownloadOrganizationSheet::selectEntry(std::optional<std::string> id) {
    // Render disables the controls in these states, and the guard also covers direct calls. A
    // change to an outdated draft would be pointless, as apply would refuse it.
    if (saving_ || isStale()) return;
    // Picking the entry that is already selected must not reload it, or a name typed but not yet
    // saved would be lost. Picking a different one does replace the typed values.
    if (id == selectedId_) return;
    // Must come before the lookups below, because queue() and category() read this field. For the
    // "New" entry they find nothing, and the name, folder and host become empty.
    selectedId_ = std::move(id);
    if (draft_.purpose == Purpose::queues) {
        const auto selected = queue();
        name_ = selected ? selected->name : std::string();
        error_.clear();
        errorFollowsFolder_ = false;
    } else if (draft_.purpose == Purpose::categories) {
        const auto selected = category();
        name_ = selected ? selected->name : std::string();
        folder_ = selected ? selected->folder.value_or(std::string()) : std::string();
        host_ = selected ? selected->host.value_or(std::string()) : std::string();
        // An existing category's folder is checked as soon as it is picked, so a problem shows
        // before the user tries to save. The flag keeps that message in step with later status
        // changes for the folder.
        errorFollowsFolder_ = !folder_.empty();
        error_ = folder_.empty() ? QString() : folderRefusal(folder_);
    }
    render();
}

void DownloadOrganizationSheet::setName(std::string name) {
    name_ = std::move(name);
    render();
}

void DownloadOrganizationSheet::setHost(std::string host) {
    host_ = std::move(host);
    render();
}

void DownloadOrganizationSheet::chooseFolder() {
    if (saving_ || isStale()) return;
    // The picker opens at the category's own folder if it has one, else at the default download
    // directory. Cancelling it returns nothing and leaves both the folder and its message as they
    // were.
    const std::filesystem::path start = folder_.empty() ? model_.settings().outputDirectory
                                                        : std::filesystem::path(folder_);
    const auto chosen = model_.pickFolder(start);
    if (!chosen) return;
    folder_ = chosen->string();
    errorFollowsFolder_ = true;
    // A refused folder is still kept and shown together with the reason, so the user sees what was
    // picked. Save runs the same check again and does not send it.
    error_ = folderRefusal(folder_);
    render();
}

void DownloadOrganizationSheet::clearFolder() {
    if (saving_ || isStale()) return;
    folder_.clear();
    error_.clear();
    errorFollowsFolder_ = false;
    render();
}

void DownloadOrganizationSheet::setAssignmentSelection(const AssignmentChoice& choice) {
    if (saving_ || isStale()) return;
    switch (choice.kind) {
        case AssignmentChoice::Kind::mixed:
            // The selected id is left alone, which is harmless to the result: with jobs that
            // differ and no choice made, assignmentSelection reports mixed and canSave refuses
            // whatever the id holds.
            assignmentChosen_ = false;
            break;
        case AssignmentChoice::Kind::none:
            // An empty id together with the chosen flag means Default or Uncategorized as a
            // deliberate choice. Without the flag the same empty id would be read as undecided for
            // jobs that differ.
            selectedId_.reset();
            assignmentChosen_ = true;
            break;
        case AssignmentChoice::Kind::named:
            selectedId_ = choice.id;
            assignmentChosen_ = true;
            break;
    }
    render();
}

void DownloadOrganizationSheet::setDestination(DownloadDestination destination) {
    destination_ = std::move(destination);
    render();
}

void DownloadOrganizationSheet::requestQueueStartOrStop() {
    const auto selected = queue();
    if (!selected) return;
    const QString name = DisplayText::text(selected->name);
    // The boolean in the edit is the wanted stopped state, so starting sends false and stopping
    // sends true. The edit is fixed when the question is asked, with the id of the queue named in
    // it. Neither direction is marked destructive, which makes the action the default button.
    if (selected->stopped) {
        ask({makeUuid(), QStringLiteral("Start ") + name + u'?',
             QStringLiteral("Eligible queued work and armed start times are checked again. Ordinary saved links "
                            "still need Start."),
             QStringLiteral("Start queue"), {DownloadWorkspaceEdit::SetQueueStopped{selected->id, false}}, false});
    } else {
        ask({makeUuid(), QStringLiteral("Stop ") + name + u'?',
             QStringLiteral("Current transfers finish. New queued work and saved starts wait for this queue to open."),
             QStringLiteral("Stop queue"), {DownloadWorkspaceEdit::SetQueueStopped{selected->id, true}}, false});
    }
}

void DownloadOrganizationSheet::requestQueueRemoval() {
    const auto selected = queue();
    if (!selected) return;
    // The explanation depends on the stopped flag, since work held by a stopped queue may begin
    // once it is in Default. Removal is marked destructive, so the question starts with Cancel as
    // its default.
    ask({makeUuid(), QStringLiteral("Remove ") + DisplayText::text(selected->name) + u'?',
         selected->stopped
             ? QStringLiteral("Jobs move to Default and files are kept. Already queued work can start in Default.")
             : QStringLiteral("Jobs move to Default and files are kept."),
         QStringLiteral("Remove queue"), {DownloadWorkspaceEdit::RemoveQueue{selected->id}}, true});
}

void DownloadOrganizationSheet::requestCategoryRemoval() {
    const auto selected = category();
    if (!selected) return;
    ask({makeUuid(), QStringLiteral("Remove ") + DisplayText::text(selected->name) + u'?',
         QStringLiteral("Its jobs become uncategorized. Jobs and files are kept."), QStringLiteral("Remove category"),
         {DownloadWorkspaceEdit::RemoveCategory{selected->id}}, true});
}

void DownloadOrganizationSheet::ask(Confirmation confirmation) {
    if (saving_ || isStale()) return;
    // Only one question is shown at a time. The old box is disconnected first, so its closing
    // cannot dismiss the confirmation that is about to be stored.
    if (confirmationDialog_) {
        confirmationDialog_->disconnect(this);
        confirmationDialog_->deleteLater();
    }
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("organization-confirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(confirmation.title);
    box->setText(confirmation.title);
    box->setInformativeText(confirmation.explanation);
    auto* yes = box->addButton(confirmation.button,
                               confirmation.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    auto* no = box->addButton(QMessageBox::Cancel);
    box->setEscapeButton(no);
    // For a destructive action Enter falls on Cancel, so a removal needs a deliberate press.
    // Escape leads to Cancel for either kind.
    box->setDefaultButton(confirmation.destructive ? no : static_cast<QPushButton*>(yes));
    confirmation_ = std::move(confirmation);
    confirmationDialog_ = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, yes](QAbstractButton* button) {
        if (button == yes)
            confirm();
        else
            dismissConfirmation();
    });
    // Covers a box that closes without a button being handled. After a button press the pointer
    // has already been cleared, and after a new question it names another box, so the comparison
    // keeps this from dismissing the wrong one.
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (confirmationDialog_ == box) dismissConfirmation();
    });
    box->open();
}

void DownloadOrganizationSheet::confirm() {
    if (!confirmation_) return;
    // The edit has to be copied first, because dismissing the question destroys the confirmation
    // that holds it. The workspace may have changed while the question was open; apply then
    // refuses the edit and the feedback line gives the reason.
    const DownloadWorkspaceEdit edit = confirmation_->edit;
    dismissConfirmation();
    apply(edit);
}

void DownloadOrganizationSheet::dismissConfirmation() {
    confirmation_.reset();
    if (confirmationDialog_) {
        QMessageBox* box = confirmationDialog_;
        // The pointer is cleared and the box disconnected before it is hidden, so hiding cannot
        // lead back in here. Deletion is deferred because this may run inside one of the box's own
        // signals.
        confirmationDialog_ = nullptr;
        box->disconnect(this);
        box->hide();
        box->deleteLater();
    }
}

void DownloadOrganizationSheet::save() {
    if (saving_ || isStale() || !canSave()) return;
    switch (draft_.purpose) {
        case Purpose::queues: {
            // Sent as typed: the queue trims and checks the name.
            const auto selected = queue();
            if (selected)
                apply({DownloadWorkspaceEdit::RenameQueue{selected->id, name_}});
            else
                apply({DownloadWorkspaceEdit::CreateQueue{name_}});
            return;
        }
        case Purpose::categories: {
            // The folder is checked again although choosing it did so already, since its storage
            // status may have changed in the meantime. An empty folder means the default one and
            // needs no check.
            if (!folder_.empty()) {
                const QString refusal = folderRefusal(folder_);
                if (!refusal.isEmpty()) {
                    setError(refusal);
                    return;
                }
            }
            // Empty fields are sent as no value rather than as empty texts. An update carries the
            // name, folder and host together, so what the fields show is what is sent, changed or
            // not.
            std::optional<std::string> folder = folder_.empty() ? std::nullopt : std::optional(folder_);
            std::optional<std::string> host = host_.empty() ? std::nullopt : std::optional(host_);
            const auto selected = category();
            if (selected)
                apply({DownloadWorkspaceEdit::UpdateCategory{selected->id, name_, std::move(folder), std::move(host)}});
            else
                apply({DownloadWorkspaceEdit::CreateCategory{name_, std::move(folder), std::move(host)}});
            return;
        }
        case Purpose::assignQueue:
        case Purpose::assignCategory:
        case Purpose::destination:
            break;
    }
    // The remaining purposes act on jobs and name each one with the revision it was listed with.
    // As canSave has ruled out an empty list, no targets here means that at least one job has no
    // revision.
    const auto made = targets();
    if (!made) {
        setError(qs(OrganizationMessages::jobsChanged));
        return;
    }
    if (draft_.purpose == Purpose::assignQueue) {
        // An empty id is passed on as it is and stands for Default, or for Uncategorized in the
        // category case below. A mixed state does not get this far, as canSave stops it.
        apply({DownloadWorkspaceEdit::AssignQueue{selectedId_, *made}});
        return;
    }
    if (draft_.purpose == Purpose::assignCategory) {
        apply({DownloadWorkspaceEdit::AssignCategory{selectedId_, *made}});
        return;
    }
    // The whole destination passes the rules the queue applies, the folder's
    // storage status included, before it is sent.
    try {
        validate(destination_);
    } catch (const EngineError& error) {
        setError(DisplayText::text(error.message()));
        return;
    }
    if (destination_.folder) {
        const QString problem = folderProblem(*destination_.folder);
        if (!problem.isEmpty()) {
            setError(problem);
            return;
        }
    }
    std::optional<DownloadDestination> sent;
    // A destination equal to the default-constructed one is sent as no destination, so a job whose
    // fields were all reset does not keep a saved one made of defaults.
    if (destination_ != DownloadDestination{}) sent = destination_;
    apply({DownloadWorkspaceEdit::SetDestination{made->front(), std::move(sent)}});
}

void DownloadOrganizationSheet::apply(const DownloadWorkspaceEdit& edit) {
    // Checked here as well because a confirmed question comes straight to apply without passing
    // through save. The saving flag also keeps a second edit from starting before the first is
    // answered.
    if (saving_ || isStale()) return;
    saving_ = true;
    setBusy(true);
    // Clearing the flag with the error keeps a folder status that arrives during saving from
    // putting a message back. The render that follows shows "Saving" and disables the content.
    errorFollowsFolder_ = false;
    error_.clear();
    render();
    // The answer may come after the sheet is gone, so the callback holds a guarded pointer and
    // tests it before use. The model is captured separately, because the status message is set
    // even if no sheet is left to close.
    QPointer<DownloadOrganizationSheet> self(this);
    AppModel* model = &model_;
    model_.editWorkspace(edit, draft_.workspace.revision, [self, model](std::optional<std::string> refusal) {
        if (!refusal) {
            model->setStatus(std::string(OrganizationMessages::updated));
            // On success the saving flag stays set, so nothing more can be sent from a sheet that
            // is closing. A sheet that is no longer open is not accepted again.
            if (self && self->isOpen()) self->accept();
            return;
        }
        if (!self) return;
        // A refusal puts the sheet back to work with the typed values still in place, so the user
        // can correct them and retry. Both states are reset before setError, whose render then
        // enables the controls again.
        self->saving_ = false;
        self->setBusy(false);
        self->setError(DisplayText::text(*refusal));
    });
}

void DownloadOrganizationSheet::setError(QString error) {
    // Stops folder status changes from replacing this message. It stays until another action
    // clears or replaces it, such as picking another entry or folder, or the next apply.
    errorFollowsFolder_ = false;
    error_ = std::move(error);
    render();
}

// --- Rendering

void DownloadOrganizationSheet::render() {
    // Rebuilds the visible state from the fields and the model alone, so it can run at any time
    // after build and any number of times. A setter therefore changes its fields first and calls
    // this last.
    const bool stale = isStale();
    content_->setEnabled(!saving_ && !stale);

    if (entryPicker_) {
        const bool queues = draft_.purpose == Purpose::queues;
        PickerEntries entries{{queues ? QStringLiteral("New queue") : QStringLiteral("New category"), QString()}};
        addNamedEntries(entries, draft_.workspace, queues);
        fill(*entryPicker_, entries, selectedId_ ? qs(*selectedId_) : QString());
    }
    if (draft_.purpose == Purpose::queues && entryPicker_) {
        const auto selected = queue();
        // With "New" picked no queue is found, so the buttons are hidden and the start or stop
        // text is left as it was. Otherwise the text names the opposite of the current state.
        entryButtons_->setVisible(selected.has_value());
        if (selected) startStop_->setText(selected->stopped ? QStringLiteral("Start queue\u2026")
                                                            : QStringLiteral("Stop queue\u2026"));
    }
    if (draft_.purpose == Purpose::categories && entryPicker_) {
        entryButtons_->setVisible(category().has_value());

        const QString folder = qs(folder_);
        // The path is cut in the middle to keep its start and its last folder readable. At least
        // 40 pixels are assumed, so a label without a useful width still gets some text. The full
        // path stays in the tooltip and the accessible name.
        folderLabel_->setText(folder.isEmpty() ? QStringLiteral("Use default download folder")
                                               : folderLabel_->fontMetrics().elidedText(
                                                     folder, Qt::ElideMiddle, std::max(40, folderLabel_->width())));
        folderLabel_->setAccessibleName(QStringLiteral("Category destination folder: ") +
                                        (folder.isEmpty() ? QStringLiteral("Default download folder") : folder));
        folderLabel_->setToolTip(folder);
        // With no folder of its own the category uses the default directory, so the badge shows
        // that directory's storage instead of staying empty.
        folderBadge_->setFolder(folder_.empty() ? model_.settings().outputDirectory.string() : folder_);
        clearFolder_->setVisible(!folder_.empty());
        const QString problem = folderProblem(folder_);
        folderWarning_->setVisible(!problem.isEmpty());
        folderWarning_->setText(QStringLiteral("\u26a0 ") + problem);
        // The accessible name leaves out the warning sign, so a screen reader reads just the
        // message.
        folderWarning_->setAccessibleName(problem);
        folderWarning_->setToolTip(problem);
    }
    // Written only when it differs, because setText moves the cursor to the end. Typing leads
    // through setName back to here, and with the texts equal the cursor stays where the user is
    // editing.
    if (nameField_ && nameField_->text().toStdString() != name_) nameField_->setText(qs(name_));
    if (hostField_ && hostField_->text().toStdString() != host_) hostField_->setText(qs(host_));

    if (assignmentPicker_) renderAssignment();

    if (destinationFields_) {
        destinationFields_->setDestination(destination_);
        // Reading the first job needs no check, since the fields are created only for a draft with
        // one. The folder is looked up with no folder given and the job's category, so a category
        // folder can be shown as the default.
        destinationFields_->setDefaultFolder(model_.destinationFolder(std::nullopt, draft_.jobs.front().categoryId));
    }

    // One line serves stale drafts, an unavailable workspace and errors, with feedback() choosing
    // between them. The label is hidden when there is nothing to say, so it takes no room.
    const auto line = feedback();
    feedback_->setVisible(line.has_value());
    feedback_->setText(line.value_or(QString()));
    feedback_->setAccessibleName(line.value_or(QString()));

    save_->setText(saving_ ? QStringLiteral("Saving\u2026") : saveTitle());
    save_->setEnabled(!saving_ && !stale && canSave());
}

void DownloadOrganizationSheet::renderAssignment() {
    const bool queues = draft_.purpose == Purpose::assignQueue;
    const bool shared = hasSharedAssignment();
    PickerEntries entries;
    // The "Choose" entry is offered for as long as the jobs differ, even after a choice, so the
    // user can go back to undecided. For jobs in queues A and B the list is "Choose queue",
    // "Default" and then the named queues; for jobs sharing a queue it begins with "Default".
    if (!shared)
        entries.emplace_back(queues ? QStringLiteral("Choose queue") : QStringLiteral("Choose category"), mixedValue);
    entries.emplace_back(queues ? QStringLiteral("Default") : QStringLiteral("Uncategorized"), noneValue);
    addNamedEntries(entries, draft_.workspace, queues);
    const AssignmentChoice choice = assignmentSelection();
    const QString value = choice.kind == AssignmentChoice::Kind::mixed  ? mixedValue
                          : choice.kind == AssignmentChoice::Kind::none ? noneValue
                                                                        : qs(choice.id);
    fill(*assignmentPicker_, entries, value);
    // The note goes away once a choice is made and returns if the user picks the "Choose" entry
    // again, the same condition under which canSave refuses a group of differing jobs.
    mixedNote_->setVisible(!shared && !assignmentChosen_);
}

}  // namespace tavro
