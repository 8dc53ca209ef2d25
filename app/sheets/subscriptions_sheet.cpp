/*
 * Runs a dialog that lists followed feeds on the left and edits one of them, or a new one, on the
 * right. The editor's fields write into draft_ as the user types or picks, and saving reads draft_
 * rather than the fields. select() and startNewSubscription() load the editor: they reset the
 * draft and the copies taken at opening, then refresh the fields, rows, buttons and status line. A
 * model change refreshes what surrounds the draft but not the draft itself, so unsaved edits
 * survive it. Saves and deletions are handed to the model with a callback that first checks that
 * the sheet still exists.
 */
#include "app/sheets/subscriptions_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

#include "app/model/app_model.h"
#include "app/sheets/destination_fields.h"
#include "app/sheets/display_text.h"
#include "app/sheets/sheet_chrome.h"
#include "app/sheets/subscription_row.h"
#include "app/style/palette_tint.h"
#include "app/style/qt_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"
#include "core/util/crypto.h"

namespace tavro {

namespace {

// Gives UTF-8, the form in which the draft and the model calls take text; qs() is used for the way
// back.
std::string str(const QString& text) { return text.toStdString(); }

// One entry of the "Check every" picker: its label and the poll interval it stands for, in
// seconds.
struct IntervalItem {
    const char* text;
    std::int64_t seconds;
};
// The position here is also the item's index in the picker, since buildEditorPane() adds the items
// in this order and its handler indexes back into the table. Picking index 2, "6 hours", stores
// 21600. Reordering or adding entries therefore needs no change in the handlers.
constexpr std::array<IntervalItem, 5> intervalItems{{{"15 minutes", 900},
                                                     {"1 hour", 3600},
                                                     {"6 hours", 21600},
                                                     {"Daily", 86400},
                                                     {"Weekly", 604800}}};

// One entry of the quality picker: its label and the choice copied into the draft when it is
// picked.
struct QualityItem {
    const char* text;
    QualityChoice choice;
};
// Shares its indexes with the picker's first six items. showDraft() may append an item after them,
// so the picker's count can exceed this table's size.
const std::array<QualityItem, 6> qualityItems{{{"Best", QualityChoice::best()},
                                               {"Up to 2160p", QualityChoice::upTo(2160)},
                                               {"Up to 1080p", QualityChoice::upTo(1080)},
                                               {"Up to 720p", QualityChoice::upTo(720)},
                                               {"Up to 480p", QualityChoice::upTo(480)},
                                               {"Audio only", QualityChoice::audioOnly()}}};

// Label first, then the value stored in the draft's audioChoice. "Video" must stay first, because
// showDraft() falls back to index 0 for a value it does not find here.
constexpr std::array<std::pair<const char*, const char*>, 4> outputItems{
    {{"Video", "video"}, {"Original audio", "original"}, {"MP3 audio", "mp3"}, {"M4A audio", "m4a"}}};

QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// A picker item's index for a value, or -1.
template <typename Items, typename Value, typename Get>
int indexOf(const Items& items, const Value& value, Get get) {
    // The first match wins. The getter picks which member of an item is compared, so one search
    // serves all three tables; searching intervalItems for 3600 gives 1, and for 7200 gives -1.
    for (std::size_t at = 0; at < items.size(); ++at)
        if (get(items[at]) == value) return static_cast<int>(at);
    return -1;
}

}  // namespace

// Builds every widget before it loads anything, because select() and startNewSubscription() write
// to the fields, the list, the footer button and the status row. Calling either before those exist
// would use pointers that are not set yet.
SubscriptionsSheet::SubscriptionsSheet(AppModel& model, QWidget* parent)
    : SheetDialog(parent, QStringLiteral("subscriptions-sheet"), QStringLiteral("Subscriptions")), model_(model) {
    setMinimumSize(740, 500);
    resize(780, 540);
    SheetChrome::paintCanvas(*this);

    auto* body = new QVBoxLayout(this);
    body->addWidget(buildHeader());
    body->addWidget(divider(Qt::Horizontal, this));
    auto* panes = new QHBoxLayout;
    panes->setAlignment(Qt::AlignTop);
    panes->addWidget(buildListPane(), 0);
    panes->addWidget(divider(Qt::Vertical, this));
    auto* editorScroll = new QScrollArea(this);
    editorScroll->setObjectName(QStringLiteral("subscription-editor-scroll"));
    editorScroll->setWidgetResizable(true);
    editorScroll->setFrameShape(QFrame::NoFrame);
    // The editor pane is created without a parent; setWidget() makes the scroll area its owner.
    editorScroll->setWidget(buildEditorPane());
    editorScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    panes->addWidget(editorScroll, 1);
    body->addLayout(panes, 1);

    // One row serves both errors and the model's status text. updateStatusLine() decides which is
    // shown, whether the warning icon goes with it, and whether the row is visible at all.
    statusRow_ = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusIcon_ = new QLabel(statusRow_);
    PaletteTint::showSymbol(*statusIcon_, QStringLiteral("exclamationmark.triangle"), 12, &TavroVisualStyle::error);
    statusLayout->addWidget(statusIcon_);
    status_ = new QLabel(statusRow_);
    status_->setObjectName(QStringLiteral("subscriptions-status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setFont(TavroVisualStyle::metadata());
    statusLayout->addWidget(status_, 1);
    body->addWidget(statusRow_);
    body->addWidget(divider(Qt::Horizontal, this));
    body->addWidget(buildFooter());

    connect(&model_, &AppModel::changed, this, &SubscriptionsSheet::onModelChanged);

    // Opening: the stored global cap once, then the first subscription or a
    // new one.
    if (const auto cap = model_.state().globalSubscriptionCapBytes) {
        // The text put in the field is kept beside the exact byte count it came from, and
        // saveGlobalCap() passes both to readCapField(). Formatting as gigabytes can round, so the
        // text alone need not lead back to the same number of bytes.
        shownGlobalCap_ = ShownCap{formatGigabytesInput(*cap), *cap};
        globalCap_->setText(qs(shownGlobalCap_->text));
    }
    refreshCategories();
    const auto& subscriptions = model_.state().subscriptions;
    if (!subscriptions.empty())
        select(subscriptions.front());
    else
        startNewSubscription();
    rebuildRows();
    updateControls();
    updateStatusLine();
}

// --- Building

QWidget* SubscriptionsSheet::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    titles->addWidget(SheetChrome::title(QStringLiteral("Channel & playlist subscriptions"), header));
    titles->addWidget(SheetChrome::metadataLine(
        QStringLiteral("Polls locally while Tavro is open. Zero cloud polling or background services."), header));
    row->addLayout(titles);
    row->addStretch(1);

    row->addWidget(SheetChrome::metadataLine(QStringLiteral("Global cap (GB):"), header));
    globalCap_ = new QLineEdit(header);
    globalCap_->setObjectName(QStringLiteral("global-cap"));
    globalCap_->setPlaceholderText(QStringLiteral("Unlimited"));
    globalCap_->setFixedWidth(76);
    globalCap_->setFont(TavroVisualStyle::metadata());
    globalCap_->setAccessibleName(QStringLiteral("Global subscription storage cap in gigabytes"));
    // Enter in the field and a click on "Set" take the same path, so both validate the text in the
    // same way.
    connect(globalCap_, &QLineEdit::returnPressed, this, &SubscriptionsSheet::saveGlobalCap);
    row->addWidget(globalCap_);
    setCap_ = new QPushButton(QStringLiteral("Set"), header);
    setCap_->setToolTip(QStringLiteral("Save global storage cap across all subscriptions"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a line edit
    // would then click one of them. Turning this off on the sheet's buttons keeps Enter in the cap
    // field from also triggering an unrelated command.
    setCap_->setAutoDefault(false);
    connect(setCap_, &QPushButton::clicked, this, &SubscriptionsSheet::saveGlobalCap);
    row->addWidget(setCap_);

    checkDue_ = new QPushButton(symbolIcon(u"arrow.clockwise"), QStringLiteral("Check due"), header);
    checkDue_->setToolTip(QStringLiteral("Check all enabled subscriptions whose poll interval has elapsed"));
    checkDue_->setAccessibleName(QStringLiteral("Check due subscriptions"));
    checkDue_->setAutoDefault(false);
    connect(checkDue_, &QPushButton::clicked, this, [this] { model_.checkAllDueSubscriptions(); });
    row->addWidget(checkDue_);
    return header;
}

// Builds the count line, the scrolling list and the empty placeholder. The list and the
// placeholder take the same place in the column, and rebuildRows() shows exactly one of them,
// depending on whether there are subscriptions.
QWidget* SubscriptionsSheet::buildListPane() {
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("subscription-list"));
    pane->setFixedWidth(270);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    auto* countLine = new QHBoxLayout;
    // Left empty here; rebuildRows() writes the count each time it fills the list.
    feedCount_ = SheetChrome::metadataLine(QString(), pane);
    feedCount_->setObjectName(QStringLiteral("feed-count"));
    feedCount_->setFont(TavroVisualStyle::metadata());
    countLine->addWidget(feedCount_);
    countLine->addStretch(1);
    add_ = new QPushButton(symbolIcon(u"plus"), QStringLiteral("Add"), pane);
    add_->setAccessibleName(QStringLiteral("Add subscription"));
    add_->setToolTip(QStringLiteral("Add a new channel or playlist subscription"));
    add_->setAutoDefault(false);
    connect(add_, &QPushButton::clicked, this, &SubscriptionsSheet::startNewSubscription);
    countLine->addWidget(add_);
    column->addLayout(countLine);

    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    // The stretch stays the last item and pushes the rows to the top. rebuildRows() inserts from
    // index 0 upwards, which keeps every row ahead of it; appending rows instead would put them
    // below the stretch.
    rowsLayout_->addStretch(1);
    scroll->setWidget(rows);
    listScroll_ = scroll;
    column->addWidget(scroll, 1);

    emptyState_ = new QWidget(pane);
    emptyState_->setObjectName(QStringLiteral("subscriptions-empty"));
    auto* empty = new QVBoxLayout(emptyState_);
    empty->addStretch(1);
    auto* symbol = new QLabel(emptyState_);
    PaletteTint::showSymbol(*symbol, QStringLiteral("dot.radiowaves.left.and.right"), 32,
                            &TavroVisualStyle::secondaryText);
    symbol->setAlignment(Qt::AlignCenter);
    empty->addWidget(symbol);
    auto* emptyTitle = new QLabel(QStringLiteral("No subscriptions"), emptyState_);
    QFont emptyFont = emptyTitle->font();
    emptyFont.setWeight(QFont::DemiBold);
    emptyTitle->setFont(emptyFont);
    emptyTitle->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle);
    auto* emptyText = SheetChrome::metadataLine(
        QStringLiteral("Add a channel or playlist URL to follow new episodes automatically."), emptyState_);
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyText);
    empty->addStretch(1);
    column->addWidget(emptyState_, 1);
    return pane;
}

// Creates the fields and connects each to its part of draft_. The pickers and the spin box get
// their items and range before they are connected, because adding the first item or raising the
// minimum to 1 changes the current value, and that change must not reach the draft as if the user
// had made it.
QWidget* SubscriptionsSheet::buildEditorPane() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("subscription-editor"));
    auto* column = new QVBoxLayout(pane);
    column->setAlignment(Qt::AlignTop);

    auto* headerRow = new QHBoxLayout;
    heading_ = new QLabel(pane);
    QFont headingFont = heading_->font();
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    headerRow->addWidget(heading_);
    headerRow->addStretch(1);
    checkNow_ = new QPushButton(QStringLiteral("Check now"), pane);
    checkNow_->setAutoDefault(false);
    connect(checkNow_, &QPushButton::clicked, this, [this] {
        // The selection is looked up at the moment of the click, not captured when the button is
        // built, so the button serves whichever subscription is open and does nothing when there
        // is none.
        if (const auto selected = selectedSubscription()) model_.checkSubscriptionNow(selected->id);
    });
    headerRow->addWidget(checkNow_);
    remove_ = new QPushButton(QStringLiteral("Remove\u2026"), pane);
    remove_->setAutoDefault(false);
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (const auto selected = selectedSubscription()) confirmRemoval(*selected);
    });
    headerRow->addWidget(remove_);
    column->addLayout(headerRow);

    title_ = new QLineEdit(pane);
    title_->setPlaceholderText(QStringLiteral("Title"));
    title_->setAccessibleName(QStringLiteral("Subscription title"));
    connect(title_, &QLineEdit::textChanged, this, [this](const QString& text) { draft_.title = str(text); });
    column->addWidget(title_);
    feed_ = new QLineEdit(pane);
    feed_->setPlaceholderText(QStringLiteral("Channel or playlist URL (https://\u2026)"));
    feed_->setAccessibleName(QStringLiteral("Channel or playlist URL"));
    connect(feed_, &QLineEdit::textChanged, this, [this](const QString& text) { draft_.feedURL = str(text); });
    column->addWidget(feed_);

    auto* pollRow = new QHBoxLayout;
    enabled_ = new QCheckBox(QStringLiteral("Enabled"), pane);
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { draft_.enabled = on; });
    pollRow->addWidget(enabled_);
    pollRow->addWidget(new QLabel(QStringLiteral("Check every"), pane));
    interval_ = new QComboBox(pane);
    interval_->setAccessibleName(QStringLiteral("Check every"));
    for (const auto& item : intervalItems) interval_->addItem(QString::fromUtf8(item.text));
    interval_->setMinimumWidth(165);
    interval_->setMaximumWidth(205);
    connect(interval_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A picker with nothing selected reports -1, which has no table entry. The check keeps
        // such an index from reading outside the array and leaves the draft's interval as it was.
        if (index >= 0 && index < static_cast<int>(intervalItems.size()))
            draft_.pollIntervalSeconds = intervalItems[static_cast<std::size_t>(index)].seconds;
    });
    pollRow->addWidget(interval_);
    items_ = new QSpinBox(pane);
    // showDraft() clamps to the same limits, 1 to 25, so a change here must be made there too.
    items_->setRange(1, 25);
    items_->setSingleStep(1);
    items_->setPrefix(QStringLiteral("Max "));
    items_->setSuffix(QStringLiteral("/poll"));
    items_->setFont(TavroVisualStyle::metadata());
    items_->setToolTip(QStringLiteral("Maximum new items queued per poll check"));
    items_->setAccessibleName(QStringLiteral("Maximum new items per poll"));
    connect(items_, &QSpinBox::valueChanged, this, [this](int value) { draft_.maxItemsPerPoll = value; });
    pollRow->addWidget(items_);
    pollRow->addStretch(1);
    column->addLayout(pollRow);

    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(new QLabel(QStringLiteral("Quality"), pane));
    quality_ = new QComboBox(pane);
    quality_->setAccessibleName(QStringLiteral("Quality"));
    quality_->setToolTip(QStringLiteral("Quality limit applies when Output is set to Video"));
    for (const auto& item : qualityItems) quality_->addItem(QString::fromUtf8(item.text));
    connect(quality_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(qualityItems.size()))
            draft_.quality = qualityItems[static_cast<std::size_t>(index)].choice;
    });
    qualityRow->addWidget(quality_);
    qualityRow->addWidget(new QLabel(QStringLiteral("Output"), pane));
    output_ = new QComboBox(pane);
    output_->setAccessibleName(QStringLiteral("Output"));
    for (const auto& [text, value] : outputItems) output_->addItem(QString::fromUtf8(text));
    connect(output_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(outputItems.size()))
            draft_.audioChoice = outputItems[static_cast<std::size_t>(index)].second;
    });
    qualityRow->addWidget(output_);
    qualityRow->addStretch(1);
    column->addLayout(qualityRow);

    auto* subtitleRow = new QHBoxLayout;
    subtitle_ = new QLineEdit(pane);
    subtitle_->setPlaceholderText(QStringLiteral("Subtitle language (optional, e.g. en)"));
    subtitle_->setAccessibleName(QStringLiteral("Subtitle language code"));
    subtitle_->setToolTip(QStringLiteral("Optional ISO language code (e.g. en) to save subtitles alongside episodes"));
    connect(subtitle_, &QLineEdit::textChanged, this,
            [this](const QString& text) { draft_.subtitleLanguage = str(text); });
    subtitleRow->addWidget(subtitle_, 1);
    subtitleRow->addWidget(new QLabel(QStringLiteral("Subtitle format"), pane));
    subtitleFormat_ = new QComboBox(pane);
    subtitleFormat_->setAccessibleName(QStringLiteral("Subtitle format"));
    subtitleFormat_->addItem(QStringLiteral("VTT"));
    subtitleFormat_->addItem(QStringLiteral("SRT"));
    subtitleFormat_->setFixedWidth(150);
    connect(subtitleFormat_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index 1 is SRT because it is added second; every other index, -1 included, means VTT.
        // showDraft() uses the same mapping in reverse.
        draft_.subtitleFormat = index == 1 ? MediaOutput::Subtitle::srt : MediaOutput::Subtitle::vtt;
    });
    subtitleRow->addWidget(subtitleFormat_);
    column->addLayout(subtitleRow);

    auto* categoryRow = new QHBoxLayout;
    categoryRow->addWidget(new QLabel(QStringLiteral("Category"), pane));
    category_ = new QComboBox(pane);
    category_->setAccessibleName(QStringLiteral("Category"));
    connect(category_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Clearing a combo box or deselecting its item gives -1, which is not a choice of category
        // and must not reset the draft's.
        if (index < 0) return;
        const QVariant id = category_->itemData(index);
        // "Default routing" is added without item data, so its QVariant is invalid and becomes
        // nullopt. The other items carry a category id, which is stored as it is. The test is on
        // the data and not on the index, so it does not depend on where that item stands.
        draft_.categoryId = id.isValid() ? std::optional(str(id.toString())) : std::nullopt;
        // The folder shown while none is chosen follows the category.
        destination_->setDefaultFolder(model_.destinationFolder(std::nullopt, draft_.categoryId));
    });
    categoryRow->addWidget(category_);
    categoryRow->addStretch(1);
    categoryRow->addWidget(SheetChrome::metadataLine(QStringLiteral("Cap (GB):"), pane));
    cap_ = new QLineEdit(pane);
    cap_->setPlaceholderText(QStringLiteral("Unlimited"));
    cap_->setFixedWidth(82);
    cap_->setFont(TavroVisualStyle::metadata());
    cap_->setAccessibleName(QStringLiteral("Per-subscription storage cap in gigabytes"));
    // The cap stays as typed text in the draft. It is turned into bytes only when saveCurrent()
    // builds the subscription, so half-typed input raises no error while the user is still
    // writing.
    connect(cap_, &QLineEdit::textChanged, this, [this](const QString& text) { draft_.maxTotalGBText = str(text); });
    categoryRow->addWidget(cap_);
    column->addLayout(categoryRow);

    auto* saveTo = new QLabel(QStringLiteral("Save to"), pane);
    QFont saveToFont = saveTo->font();
    saveToFont.setWeight(QFont::DemiBold);
    saveTo->setFont(saveToFont);
    column->addWidget(saveTo);
    destination_ = new DownloadDestinationFields(model_, pane);
    connect(destination_, &DownloadDestinationFields::destinationChanged, this,
            [this](const DownloadDestination& destination) { draft_.destination = destination; });
    column->addWidget(destination_);
    column->addStretch(1);
    return pane;
}

QWidget* SubscriptionsSheet::buildFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    close_ = new QPushButton(QStringLiteral("Close"), footer);
    close_->setToolTip(QStringLiteral("Close Subscriptions"));
    close_->setAutoDefault(false);
    // Escape closes the sheet through the dialog's own reject().
    connect(close_, &QPushButton::clicked, this, &SubscriptionsSheet::reject);
    row->addWidget(close_);
    row->addStretch(1);
    // Created without a label; updateControls() gives it one that depends on whether the sheet is
    // saving, creating or editing.
    save_ = new QPushButton(footer);
    save_->setObjectName(QStringLiteral("subscription-save"));
    save_->setAutoDefault(false);
    SheetChrome::makeProminent(*save_);
    connect(save_, &QPushButton::clicked, this, &SubscriptionsSheet::saveCurrent);
    row->addWidget(save_);
    return footer;
}

// --- State

std::optional<MediaSubscription> SubscriptionsSheet::selectedSubscription() const {
    // Returns a copy, so the caller's value does not depend on the model's list staying unchanged.
    // The result is empty while a new subscription is being written, when nothing is selected, and
    // also when the selected id is no longer in the model's list; callers must handle all three.
    if (isCreating_ || !selectedID_) return std::nullopt;
    for (const auto& subscription : model_.state().subscriptions)
        if (subscription.id == *selectedID_) return subscription;
    return std::nullopt;
}

// Reads the rows back from the layout, which is the only record of them, in display order. The
// trailing stretch has no widget, so its cast gives null and it is skipped.
std::vector<SubscriptionRow*> SubscriptionsSheet::rows() const {
    std::vector<SubscriptionRow*> found;
    for (int at = 0; at < rowsLayout_->count(); ++at) {
        if (auto* row = qobject_cast<SubscriptionRow*>(rowsLayout_->itemAt(at)->widget())) found.push_back(row);
    }
    return found;
}

// Finds the row by subscription id and returns null if the list has none. The pointer is good only
// until the next rebuildRows(), which replaces every row.
SubscriptionRow* SubscriptionsSheet::row(const std::string& id) const {
    for (auto* row : rows())
        if (row->subscriptionId() == id) return row;
    return nullptr;
}

// Opens a stored subscription and discards whatever draft was there. It keeps two references for
// saveCurrent(): opened_, the record as it was now, and openedDraft_, the draft before any edit.
// The state is set before the refresh calls because rebuildRows() and updateControls() read
// isCreating_ and selectedID_ to mark the row and choose the labels.
void SubscriptionsSheet::select(const MediaSubscription& subscription) {
    isCreating_ = false;
    selectedID_ = subscription.id;
    opened_ = subscription;
    draft_ = SubscriptionDraft::of(subscription);
    openedDraft_ = draft_;
    shownCap_ = SubscriptionDraft::shownCap(subscription);
    error_.clear();
    showDraft();
    rebuildRows();
    updateControls();
    updateStatusLine();
}

// The counterpart of select() for a subscription that is not stored yet. With no selected id and
// no opened record, no row is marked, "Check now" and "Remove" are hidden, and saveCurrent() takes
// the path for a new record.
void SubscriptionsSheet::startNewSubscription() {
    isCreating_ = true;
    selectedID_.reset();
    opened_.reset();
    draft_ = SubscriptionDraft{};
    openedDraft_ = draft_;
    shownCap_.reset();
    error_.clear();
    showDraft();
    rebuildRows();
    updateControls();
    updateStatusLine();
}

void SubscriptionsSheet::showDraft() {
    // Blocked until the function returns, so that filling a field does not write back into the
    // draft. The fields cannot show every stored value: 40 items per poll appears as 25, and
    // without the block that 25 would replace the 40 although the user had changed nothing.
    const QSignalBlocker titleBlock(title_), feedBlock(feed_), enabledBlock(enabled_), intervalBlock(interval_),
        itemsBlock(items_), qualityBlock(quality_), outputBlock(output_), subtitleBlock(subtitle_),
        formatBlock(subtitleFormat_), capBlock(cap_);
    title_->setText(qs(draft_.title));
    feed_->setText(qs(draft_.feedURL));
    enabled_->setChecked(draft_.enabled);
    // An interval outside the table, such as 7200, gives -1 and leaves the picker blank. The draft
    // still holds 7200 until the user picks something else.
    interval_->setCurrentIndex(indexOf(intervalItems, draft_.pollIntervalSeconds, [](const auto& i) { return i.seconds; }));
    items_->setValue(static_cast<int>(std::clamp<std::int64_t>(draft_.maxItemsPerPoll, 1, 25)));
    // A ceiling of 1440 is not in the table, so it gives -1 and is added as "Up to 1440p" and
    // selected. When the value is in the table, items beyond the first six are removed, so a
    // ceiling added for one subscription is not offered for the next.
    const int quality = indexOf(qualityItems, draft_.quality, [](const auto& i) { return i.choice; });
    if (quality < 0) {
        // A stored ceiling the picker does not list is shown as its own item.
        quality_->addItem(QStringLiteral("Up to %1p").arg(draft_.quality.height));
        quality_->setCurrentIndex(quality_->count() - 1);
    } else {
        while (quality_->count() > static_cast<int>(qualityItems.size())) quality_->removeItem(quality_->count() - 1);
        quality_->setCurrentIndex(quality);
    }
    // Both sides are compared as string_view, because comparing the table's const char pointers
    // directly would compare addresses instead of characters. A value that is not found gives -1,
    // which max() turns into index 0.
    output_->setCurrentIndex(
        std::max(0, indexOf(outputItems, std::string_view(draft_.audioChoice), [](const auto& i) {
                     return std::string_view(i.second);
                 })));
    subtitle_->setText(qs(draft_.subtitleLanguage));
    subtitleFormat_->setCurrentIndex(draft_.subtitleFormat == MediaOutput::Subtitle::srt ? 1 : 0);
    cap_->setText(qs(draft_.maxTotalGBText));
    refreshCategories();
    destination_->setDestination(draft_.destination);
    // Set here by hand because refreshCategories() blocks the category picker's signals, so the
    // handler that normally updates the default folder does not run.
    destination_->setDefaultFolder(model_.destinationFolder(std::nullopt, draft_.categoryId));
}

// Refills the picker from the workspace and selects the draft's category again. Signals are
// blocked because clearing the box and adding its first item both change the current index, and
// the handler would take index 0 for a choice of "Default routing" and erase the draft's category.
void SubscriptionsSheet::refreshCategories() {
    const QSignalBlocker block(category_);
    category_->clear();
    // Kept so that onModelChanged() can tell whether the picker is out of date.
    shownCategories_ = model_.state().workspace.categories;
    category_->addItem(QStringLiteral("Default routing"));
    int current = 0;
    for (const auto& category : model_.state().workspace.categories) {
        category_->addItem(DisplayText::text(category.name), qs(category.id));
        // The item was just added, so its index is the count minus one. The first category gets
        // index 1, after "Default routing", which leaves 0 free to mean that no match was found.
        if (draft_.categoryId == category.id) current = category_->count() - 1;
    }
    if (draft_.categoryId && current == 0) {
        // A category the workspace no longer lists keeps its value.
        category_->addItem(DisplayText::text(*draft_.categoryId), qs(*draft_.categoryId));
        current = category_->count() - 1;
    }
    category_->setCurrentIndex(current);
}

// --- Following the model

void SubscriptionsSheet::onModelChanged() {
    // The model changes with every progress tick; the rows are rebuilt only
    // when what they show changed, so a click is never lost to a rebuild.
    const auto& state = model_.state();
    if (state.subscriptions != shownSubscriptions_ || state.checkingSubscriptionIds != shownChecking_) rebuildRows();
    // Compared for the same reason as the rows: refilling the picker on each tick could disturb it
    // while the user has it open.
    if (state.workspace.categories != shownCategories_) refreshCategories();
    updateControls();
    updateStatusLine();
}

// Replaces every row with a new one built from the model's current state. select() and
// startNewSubscription() call it even when the model has not changed, because the selected mark is
// fixed when a row is constructed.
void SubscriptionsSheet::rebuildRows() {
    for (auto* old : rows()) {
        rowsLayout_->removeWidget(old);
        // deleteLater() leaves the old row alive until control returns to the event loop, and a
        // row taken out of the layout would still be painted at its last position, so it is hidden
        // first. The deletion must wait because a click on a row can lead here through that row's
        // own signal, and deleting it at once would destroy the sender in the middle of its
        // emission.
        old->hide();
        old->deleteLater();
    }
    const auto& state = model_.state();
    // Snapshots of what the rows now show. onModelChanged() compares the model against them, so
    // they must be updated at every rebuild.
    shownSubscriptions_ = state.subscriptions;
    shownChecking_ = state.checkingSubscriptionIds;
    int at = 0;
    for (const auto& subscription : state.subscriptions) {
        const bool selected = !isCreating_ && selectedID_ == subscription.id;
        const bool checking = state.checkingSubscriptionIds.contains(subscription.id);
        auto* row = new SubscriptionRow(subscription, selected, checking);
        // The handlers capture the id by value, since the loop's reference points into the model's
        // list and may not outlive the next change. A click looks up the current record by that id
        // and does nothing if it is gone.
        const std::string id = subscription.id;
        connect(row, &SubscriptionRow::activated, this, [this, id] {
            for (const auto& current : model_.state().subscriptions)
                if (current.id == id) return select(current);
        });
        connect(row, &SubscriptionRow::checkRequested, this, [this, id] { model_.checkSubscriptionNow(id); });
        // The row has no parent until it enters the layout, which gives it to the list widget as
        // its owner.
        rowsLayout_->insertWidget(at++, row);
    }
    const auto count = state.subscriptions.size();
    feedCount_->setText(QString::number(count) + (count == 1 ? QStringLiteral(" feed") : QStringLiteral(" feeds")));
    listScroll_->setVisible(count > 0);
    emptyState_->setVisible(count == 0);
}

// Sets every button's text, visibility and enabled state from isCreating_, isSaving_ and the
// model, so a change to any of these must be followed by a call here. "Check due" waits until no
// check is running at all, while "Check now" is disabled only while the open subscription itself
// is being checked.
void SubscriptionsSheet::updateControls() {
    const auto& state = model_.state();
    checkDue_->setEnabled(!state.subscriptions.empty() && state.checkingSubscriptionIds.empty());
    heading_->setText(isCreating_ ? QStringLiteral("New subscription") : QStringLiteral("Edit subscription"));
    const auto selected = selectedSubscription();
    checkNow_->setVisible(selected.has_value());
    remove_->setVisible(selected.has_value());
    checkNow_->setEnabled(selected && !state.checkingSubscriptionIds.contains(selected->id));
    save_->setText(isSaving_     ? QStringLiteral("Saving\u2026")
                   : isCreating_ ? QStringLiteral("Add subscription")
                                 : QStringLiteral("Save changes"));
    save_->setToolTip(isCreating_ ? QStringLiteral("Add this subscription feed")
                                  : QStringLiteral("Save changes to the selected subscription"));
    // Disabled while a save is under way so that a second click cannot send the same draft again;
    // afterSave() lifts this.
    save_->setEnabled(!isSaving_);
}

// The sheet's own error comes before the model's status, and stays through model changes until a
// new command, select() or startNewSubscription() clears it. With neither text the whole row is
// hidden.
void SubscriptionsSheet::updateStatusLine() {
    if (!error_.empty()) {
        const QString text = DisplayText::text(error_);
        status_->setText(text);
        status_->setToolTip(text);
        status_->setAccessibleName(text);
        PaletteTint::follow(*status_, {QPalette::WindowText}, &TavroVisualStyle::error);
        // The same label serves both cases, so the height limit set for a status text has to be
        // lifted here or a long error would be cut off.
        status_->setMaximumHeight(QWIDGETSIZE_MAX);
        statusIcon_->setVisible(true);
        statusRow_->setVisible(true);
    } else if (!model_.state().subscriptionStatus.empty()) {
        const QString text = DisplayText::text(model_.state().subscriptionStatus);
        status_->setText(text);
        status_->setToolTip(text);
        status_->setAccessibleName(text);
        PaletteTint::follow(*status_, {QPalette::WindowText}, &TavroVisualStyle::secondaryText);
        // Limits routine status text to two lines: with a line spacing of 16 pixels the maximum is
        // 2 * 16 + 2 = 34. The tooltip set above holds the full text.
        status_->setMaximumHeight(2 * status_->fontMetrics().lineSpacing() + 2);
        statusIcon_->setVisible(false);
        statusRow_->setVisible(true);
    } else {
        status_->clear();
        status_->setToolTip(QString());
        statusRow_->setVisible(false);
    }
}

// An empty string clears the error, which lets the model's status text show again if there is one.
void SubscriptionsSheet::setError(std::string text) {
    error_ = std::move(text);
    updateStatusLine();
}

// --- Commands

void SubscriptionsSheet::saveGlobalCap() {
    setError({});
    const GigabyteInput cap = readCapField(str(globalCap_->text()), shownGlobalCap_);
    if (!cap.valid) {
        setError(std::string(SubscriptionsSheetMessages::globalCapText));
        return;
    }
    // The model may answer after the sheet has been destroyed. QPointer turns null in that case,
    // and the callback then does nothing.
    QPointer<SubscriptionsSheet> self(this);
    model_.updateGlobalSubscriptionCapBytes(cap.bytes, [self](std::optional<std::string> failure) {
        if (self && failure) self->setError(*failure);
    });
}

// Builds a subscription from the draft and sends it to the model, as a new record when none is
// selected and as an edit otherwise. A draft that cannot be built shows its error and leaves the
// sheet ready for another try.
void SubscriptionsSheet::saveCurrent() {
    setError({});
    const std::optional<MediaSubscription> selected = selectedSubscription();
    const DraftBuild built = buildSubscription(draft_, selected, makeUuid(), shownCap_);
    if (!built.subscription) {
        setError(built.error);
        return;
    }
    // Set before the model is called, so that afterSave() can clear it no matter how soon the
    // callback runs.
    isSaving_ = true;
    updateControls();
    QPointer<SubscriptionsSheet> self(this);
    auto done = [self, subscription = *built.subscription](std::optional<std::string> failure) {
        if (self) self->afterSave(subscription, std::move(failure));
    };
    if (!selected) {
        model_.saveSubscription(*built.subscription, true, std::move(done));
        return;
    }
    // What the editor would have saved untouched: the fields that differ
    // from it are the user's edits, the only ones the save applies.
    std::optional<MediaSubscription> baseline;
    // The opened draft goes through the same conversion as the edited one, so text turned into
    // values is treated alike on both sides. If only the title was changed from "A" to "B", the
    // title is what should differ, even when a check has updated the stored record since. If no
    // baseline can be built, the selected record takes its place.
    if (opened_ && opened_->id == selected->id)
        baseline = buildSubscription(openedDraft_, opened_, opened_->id, SubscriptionDraft::shownCap(*opened_))
                       .subscription;
    // Takes the state to compare with, the wanted result and the callback, in that order.
    model_.saveSubscriptionEdit(baseline ? *baseline : *selected, *built.subscription, std::move(done));
}

// A failure keeps the draft and the selection, so the user can correct the input and save again. A
// success opens the saved subscription through select(), which starts a fresh draft, and after a
// new subscription this also turns the editor from creating to editing.
void SubscriptionsSheet::afterSave(const MediaSubscription& built, std::optional<std::string> failure) {
    isSaving_ = false;
    if (failure) {
        setError(*failure);
        updateControls();
        return;
    }
    // The stored record, with whatever a check changed meanwhile.
    for (const auto& stored : model_.state().subscriptions)
        if (stored.id == built.id) return select(stored);
    // Reached when the model's list does not hold the saved id; the editor then shows the record
    // that was sent.
    select(built);
}

// Asks before removing and returns at once, as open() does not wait for an answer. The record is
// kept in confirmingDelete_ and the outcome is handled when the box reports that it has finished.
void SubscriptionsSheet::confirmRemoval(const MediaSubscription& subscription) {
    confirmingDelete_ = subscription;
    if (alert_) alert_->deleteLater();
    alert_ = new QMessageBox(this);
    alert_->setObjectName(QStringLiteral("subscription-removal"));
    alert_->setWindowModality(Qt::WindowModal);
    alert_->setIcon(QMessageBox::Warning);
    alert_->setText(QStringLiteral("Remove ") + DisplayText::text(subscription.title) + QStringLiteral("?"));
    alert_->setInformativeText(qs(SubscriptionsSheetMessages::removalMessage));
    QPushButton* removeButton = alert_->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    alert_->addButton(QMessageBox::Cancel);
    // Enter on the open box therefore cancels, and removal takes a deliberate click on the other
    // button.
    alert_->setDefaultButton(QMessageBox::Cancel);
    QPointer<QMessageBox> alert = alert_;
    connect(alert_, &QMessageBox::finished, this, [this, alert, removeButton] {
        // Only the "Remove" button counts as consent; closing the box with Escape or Cancel gives
        // another clicked button. The pending record is copied out and reset before the removal
        // starts, so it does not linger whichever answer was given.
        const bool confirmed = alert && alert->clickedButton() == removeButton;
        const auto subscription = confirmingDelete_;
        confirmingDelete_.reset();
        if (alert) alert->deleteLater();
        if (confirmed && subscription) removeConfirmed(*subscription);
    });
    alert_->open();
}

// Asks the model to delete by id and acts on the result in the callback. A failure only shows its
// error and leaves the editor where it was.
void SubscriptionsSheet::removeConfirmed(const MediaSubscription& subscription) {
    QPointer<SubscriptionsSheet> self(this);
    model_.deleteSubscription(subscription.id, [self, id = subscription.id](std::optional<std::string> failure) {
        if (!self) return;
        if (failure) return self->setError(*failure);
        // Only an editor that still shows the removed one moves on.
        if (self->selectedID_ != id || self->isCreating_) return;
        // Read inside the callback, so it is the list as it stands after the deletion. With A, B
        // and C stored and B open, removing B opens A; removing the last one opens an empty draft.
        const auto& left = self->model_.state().subscriptions;
        if (left.empty())
            self->startNewSubscription();
        else
            self->select(left.front());
    });
}

}  // namespace tavro
