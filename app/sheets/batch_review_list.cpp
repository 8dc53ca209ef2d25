/*
 * Shows the sheet's held preview as filterable, selectable rows and sends user actions back to it.
 * The search field, pickers, selection buttons and row checkboxes edit the batch through the
 * sheet's changePreview(), and render() then copies the resulting state into the widgets. Row
 * widgets are built once per preview generation by rebuildRows(). After that, a new filter or
 * order merely rearranges them, and updateRowLine() refreshes their check mark and status. Rows
 * are matched to widgets by row id, so render() must rebuild for a new generation before it looks
 * any row up.
 */
#include "app/sheets/batch_review_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/app_model.h"
#include "app/model/app_settings.h"
#include "app/sheets/batch_download_sheet.h"
#include "app/sheets/display_text.h"
#include "app/style/palette_tint.h"
#include "app/style/picker_width.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {
namespace {

namespace M = BatchReviewMessages;
using Filter = PastedDownloadBatch::Filter;
using Sort = PastedDownloadBatch::Sort;
using Case = PastedDownloadBatch::Row::State::Case;

// The length is passed explicitly because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// The position in this table is also the picker's entry index: the constructor adds entries in
// this order, the activated handler indexes back into it, and render() selects by it. The sort
// table below works the same way, so entries can be reordered in the table alone.
constexpr std::pair<const char16_t*, Filter> kFilters[] = {
    {u"All types", Filter::all},   {u"Media", Filter::media}, {u"Streams", Filter::streams},
    {u"Watch pages", Filter::pages}, {u"Files", Filter::files},
};
constexpr std::pair<const char16_t*, Sort> kSorts[] = {
    {u"Source order", Sort::pasteOrder},
    {u"Link A\u2013Z", Sort::linkAscending},
    {u"Link Z\u2013A", Sort::linkDescending},
};
constexpr int kTypeWidth = 117;
constexpr int kOrderWidth = 124;
constexpr int kCornerRadius = 7;

void secondary(QLabel& label) {
    label.setFont(TavroVisualStyle::metadata());
    TavroVisualStyle::tintSecondary(label);
}

// The four streaming kinds share one wording. A row without a kind gives an empty string.
QString kindWord(const std::optional<MediaKind>& kind) {
    if (!kind) return {};
    switch (*kind) {
        case MediaKind::progressive: return QStringLiteral("Media link");
        case MediaKind::hls:
        case MediaKind::dash:
        case MediaKind::smooth:
        case MediaKind::hds: return QStringLiteral("Stream link");
        case MediaKind::page: return QStringLiteral("Watch page");
        case MediaKind::file: return QStringLiteral("File link");
    }
    // Reached when the value matches none of the enumerators; the switch has no default.
    return {};
}

// The row's link as the user may see and copy it; empty for a line that is
// no link.
QString rowLink(const PastedDownloadBatch::Row& row) { return row.kind ? DisplayText::link(row.url) : QString(); }

}  // namespace

// Builds the status from the row's state and the sheet's current choice of when to download. A
// queued row therefore reads as saved or as accepted depending on the flag passed at this render,
// not on anything kept in the row.
QString BatchReviewList::rowStatus(const PastedDownloadBatch::Row& row, bool downloadLater) {
    switch (row.state.kind) {
        // A ready row of kind hls reads "Stream link (from URL) · size unknown".
        case Case::ready: return kindWord(row.kind) + QStringLiteral(" (from URL) \u00B7 size unknown");
        case Case::invalid:
            return QStringLiteral(
                "Invalid \u2014 use an absolute HTTP or HTTPS URL without embedded credentials or a fragment.");
        case Case::duplicate: return QStringLiteral("Exact duplicate \u2014 not selected.");
        case Case::submitting: return QStringLiteral("Submitting\u2026");
        case Case::queued:
            return downloadLater ? QStringLiteral("Saved \u2014 Waiting to start.")
                                 : QStringLiteral("Accepted by the queue.");
        case Case::rejected: return QStringLiteral("Rejected: ") + DisplayText::text(row.state.message);
    }
    return {};
}

BatchReviewList::BatchReviewList(BatchDownloadSheet& sheet, QWidget* parent) : QWidget(parent), sheet_(sheet) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    // Tools, row one: search, link type, display order.
    toolsRow_ = new QWidget(this);
    auto* tools = new QHBoxLayout(toolsRow_);
    tools->setContentsMargins(0, 0, 0, 0);
    search_ = new QLineEdit(toolsRow_);
    search_->setPlaceholderText(QStringLiteral("Search links"));
    search_->setObjectName(QStringLiteral("batch-search"));
    search_->setAccessibleName(QStringLiteral("Search links"));
    search_->setClearButtonEnabled(false);
    // textEdited fires for the user's typing but not for setText(), so render() can write the
    // query back without triggering another edit. The text is captured by value as UTF-8, and the
    // filter and sort arguments stay empty because this control supplies the query alone.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        sheet_.changePreview([query = toUtf8(text)](PastedDownloadBatch& batch) {
            batch.setView(query, std::nullopt, std::nullopt);
        });
    });
    tools->addWidget(search_, 1);
    type_ = new QComboBox(toolsRow_);
    type_->setObjectName(QStringLiteral("batch-link-type"));
    type_->setAccessibleName(QStringLiteral("Link type"));
    fitPickerToEntries(*type_, kTypeWidth);
    for (const auto& [label, filter] : kFilters) type_->addItem(QString::fromUtf16(label));
    // activated reports a choice by the user, not a setCurrentIndex() call. That is why render()
    // can set both pickers without blocking their signals.
    connect(type_, &QComboBox::activated, this, [this](int index) {
        // Guards the table access below against an index outside the entries, such as -1 for no
        // entry.
        if (index < 0 || index >= static_cast<int>(std::size(kFilters))) return;
        sheet_.changePreview([filter = kFilters[index].second](PastedDownloadBatch& batch) {
            batch.setView(std::nullopt, filter, std::nullopt);
        });
    });
    tools->addWidget(type_);
    order_ = new QComboBox(toolsRow_);
    order_->setObjectName(QStringLiteral("batch-display-order"));
    order_->setAccessibleName(QStringLiteral("Display order"));
    fitPickerToEntries(*order_, kOrderWidth);
    for (const auto& [label, sort] : kSorts) order_->addItem(QString::fromUtf16(label));
    connect(order_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(std::size(kSorts))) return;
        sheet_.changePreview([sort = kSorts[index].second](PastedDownloadBatch& batch) {
            batch.setView(std::nullopt, std::nullopt, sort);
        });
    });
    tools->addWidget(order_);
    layout->addWidget(toolsRow_);

    // Tools, row two: the selection and the copy.
    selectionRow_ = new QWidget(this);
    auto* selection = new QHBoxLayout(selectionRow_);
    selection->setContentsMargins(0, 0, 0, 0);
    const auto button = [this](const QString& title) {
        auto* b = new QPushButton(title, selectionRow_);
        // Inside a dialog a push button is auto-default unless told otherwise, and could then be
        // triggered by Enter.
        b->setAutoDefault(false);
        return b;
    };
    selectVisible_ = button(QStringLiteral("Select visible"));
    clearSelection_ = button(QStringLiteral("Clear selection"));
    copyLinks_ = button(QStringLiteral("Copy redacted links"));
    connect(selectVisible_, &QPushButton::clicked, this, [this] {
        // The ids are collected from the rows passing the current filter and search before the
        // selection changes, so filtered-out rows are not named in the call. Clearing, below,
        // passes no id list and so is not tied to the view.
        sheet_.changePreview([](PastedDownloadBatch& batch) {
            std::vector<std::size_t> ids;
            for (const auto& row : batch.visibleRows()) ids.push_back(row.id);
            batch.setAllSelected(true, ids);
        });
    });
    connect(clearSelection_, &QPushButton::clicked, this, [this] {
        sheet_.changePreview([](PastedDownloadBatch& batch) { batch.setAllSelected(false, std::nullopt); });
    });
    connect(copyLinks_, &QPushButton::clicked, this, [this] {
        sheet_.copyRedactedLinks(sheet_.preview() ? sheet_.preview()->selectedRedactedLinks()
                                                  : std::vector<std::string>{});
    });
    selection->addWidget(selectVisible_);
    selection->addWidget(clearSelection_);
    selection->addWidget(copyLinks_);
    selection->addStretch(1);
    layout->addWidget(selectionRow_);

    // The list area on the chrome colour, in a rounded frame.
    area_ = new QScrollArea(this);
    area_->setObjectName(QStringLiteral("batch-review-rows"));
    area_->setWidgetResizable(true);
    area_->setMinimumHeight(65);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The first selector goes by object name so that it styles this area alone. The second reaches
    // through the viewport to the rows host, which would otherwise paint its own background over
    // the chrome colour.
    PaletteTint::followStyleSheet(*area_, [](const QPalette& around) {
        return QStringLiteral("QScrollArea#batch-review-rows { background: %1; border-radius: %2px; }"
                              "QScrollArea#batch-review-rows > QWidget > QWidget { background: %1; }")
            .arg(TavroVisualStyle::chrome(around).name())
            .arg(kCornerRadius);
    });
    rowsHost_ = new QWidget(area_);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(6, 4, 6, 4);
    rowsLayout_->setSpacing(0);
    // The empty notice stays at layout index 0 and the stretch stays last. render() inserts row
    // lines between them, starting at index 1, and the stretch keeps a short list at the top.
    empty_ = new QLabel(fromUtf8(M::noMatch), rowsHost_);
    TavroVisualStyle::tintSecondary(*empty_);
    rowsLayout_->addWidget(empty_);
    rowsLayout_->addStretch(1);
    area_->setWidget(rowsHost_);
    layout->addWidget(area_, 1);

    auto* help = new QLabel(fromUtf8(M::help), this);
    secondary(*help);
    help->setWordWrap(true);
    layout->addWidget(help);
    destination_ = new QLabel(this);
    destination_->setObjectName(QStringLiteral("batch-destination"));
    secondary(*destination_);
    layout->addWidget(destination_);
}

// Finds the widgets of a row that is currently laid out. A row hidden by the filter gives null
// although its line still exists in the map, and so does an unknown id.
const BatchReviewList::RowLine* BatchReviewList::rowLine(std::size_t id) const {
    if (std::find(shown_.begin(), shown_.end(), id) == shown_.end()) return nullptr;
    const auto found = lines_.find(id);
    return found == lines_.end() ? nullptr : &found->second;
}

std::vector<std::size_t> BatchReviewList::shownIds() const { return shown_; }

// Brings the widgets in line with the sheet, in a fixed order: controls, rebuild if the preview
// was replaced, layout of the visible rows, then row contents. The at() lookups throw for an id
// without a line, so edits that keep the generation must keep the same row ids.
void BatchReviewList::render() {
    const auto& preview = sheet_.preview();
    const bool modelSubmitting = sheet_.model().state().isSubmittingURL;
    const bool controlsEnabled = !sheet_.isSubmitting() && !modelSubmitting;

    // The two tool rows lock differently. Search, type and order follow inputLocked(), which stays
    // set once a row was attempted, while the selection buttons come back when submitting ends.
    toolsRow_->setEnabled(!sheet_.inputLocked());
    selectionRow_->setEnabled(controlsEnabled);
    {
        const QString query = preview ? fromUtf8(preview->query()) : QString();
        // Written only on a difference, because setText() moves the cursor to the end and would
        // disturb someone typing in the middle of the query.
        if (search_->text() != query) {
            const QSignalBlocker block(search_);
            search_->setText(query);
        }
        const Filter filter = preview ? preview->filter() : Filter::all;
        const Sort sort = preview ? preview->sort() : Sort::pasteOrder;
        for (int i = 0; i < static_cast<int>(std::size(kFilters)); ++i)
            if (kFilters[i].second == filter) type_->setCurrentIndex(i);
        for (int i = 0; i < static_cast<int>(std::size(kSorts)); ++i)
            if (kSorts[i].second == sort) order_->setCurrentIndex(i);
    }
    // This button sits in the selection row, so while that row is disabled it stays disabled
    // whatever is set here.
    copyLinks_->setEnabled(preview && !preview->selectedRedactedLinks().empty());

    // Editing the held preview leaves the generation alone, so its row widgets survive. The built_
    // flag forces the first build even if the generation numbers already agree.
    if (!built_ || shownGeneration_ != sheet_.previewGeneration()) rebuildRows();

    // Lay the shown lines out in the view's order; the others are hidden.
    std::vector<std::size_t> visible;
    if (preview) {
        for (const auto& row : preview->visibleRows()) visible.push_back(row.id);
    }
    // Compares order as well as membership. If ids 0, 1, 2 were shown and the new order is 2, 1,
    // 0, the lines are taken out and put back at layout indexes 1, 2 and 3. An unchanged view
    // skips this work.
    if (visible != shown_) {
        for (auto& [id, line] : lines_) {
            rowsLayout_->removeWidget(line.line);
            line.line->hide();
        }
        int at = 1;  // after the empty line
        for (std::size_t id : visible) {
            QWidget* line = lines_.at(id).line;
            rowsLayout_->insertWidget(at++, line);
            line->show();
        }
        shown_ = std::move(visible);
    }
    // The notice means that a preview exists but no row passes the view; without a preview the
    // area stays blank.
    empty_->setVisible(preview && shown_.empty());
    // Hidden rows are refreshed too, so a line already has its current status when a later filter
    // change brings it back.
    if (preview) {
        for (const auto& row : preview->rows()) updateRowLine(lines_.at(row.id), row, controlsEnabled);
    }

    destination_->setText(destinationText());
    destination_->setToolTip(DisplayText::text(sheet_.model().settings().outputDirectory.string()));
}

// Drops the old lines and makes one for each row of the new preview, visible or not. Clearing
// shown_ makes render() lay out any visible rows afresh. The generation is recorded even without a
// preview, so the next render does not rebuild again.
void BatchReviewList::rebuildRows() {
    for (auto& [id, line] : lines_) {
        rowsLayout_->removeWidget(line.line);
        line.line->hide();
        // Later: a toggle of the old preview may be the sender right now.
        line.line->deleteLater();
    }
    lines_.clear();
    shown_.clear();
    built_ = true;
    shownGeneration_ = sheet_.previewGeneration();
    const auto& preview = sheet_.preview();
    if (!preview) return;
    for (const auto& row : preview->rows()) lines_.emplace(row.id, makeRowLine(row));
}

// Creates the parts of a row that stay fixed while its preview lives: title, link text and copy
// button. Check mark, enabled state and status text are left to updateRowLine(). The widgets
// belong to the rows host through Qt parenting; the returned struct just points at them.
BatchReviewList::RowLine BatchReviewList::makeRowLine(const PastedDownloadBatch::Row& row) {
    RowLine line;
    line.line = new QWidget(rowsHost_);
    // Hidden explicitly so that showing the host does not reveal a line before render() has placed
    // it.
    line.line->hide();
    auto* outer = new QVBoxLayout(line.line);
    outer->setContentsMargins(0, 4, 0, 0);
    outer->setSpacing(4);
    auto* content = new QHBoxLayout;
    content->setAlignment(Qt::AlignTop);
    outer->addLayout(content);

    // Names count from one: the row with id 0 gets "Select link 1" and "batch-select-1".
    const QString number = QString::number(row.id + 1);
    line.toggle = new QCheckBox(line.line);
    line.toggle->setAccessibleName(QStringLiteral("Select link ") + number);
    line.toggle->setObjectName(QStringLiteral("batch-select-") + number);
    // The id is captured rather than the row, since the reference need not outlive this call. By
    // the time clicked arrives the box has already flipped, so the render afterwards restores the
    // batch's own value if it differs.
    connect(line.toggle, &QCheckBox::clicked, this, [this, id = row.id](bool selected) {
        sheet_.changePreview([id, selected](PastedDownloadBatch& batch) { batch.setSelected(selected, id); });
        // A refused change shows the row as it stays.
        render();
    });
    content->addWidget(line.toggle, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Titles are looked up by the row's exact URL. A link without an entry gets no title label.
    const auto title = sheet_.collectionTitles().find(row.url);
    if (title != sheet_.collectionTitles().end()) {
        const QString shown = DisplayText::text(title->second);
        line.title = new QLabel(shown, line.line);
        QFont font = line.title->font();
        font.setWeight(QFont::DemiBold);
        line.title->setFont(font);
        line.title->setToolTip(shown);
        texts->addWidget(line.title);
    }
    const QString link = rowLink(row);
    line.link = new QLabel(link.isEmpty() ? fromUtf8(M::invalidLink) : link, line.line);
    line.link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line.link->setToolTip(link);
    // A long link never widens the list; its full text is the hover help.
    line.link->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With the size hint ignored, this floor keeps the link from being squeezed away by its
    // neighbours.
    line.link->setMinimumWidth(120);
    line.status = new QLabel(line.line);
    line.status->setFont(TavroVisualStyle::metadata());
    line.status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line.status->setObjectName(QStringLiteral("batch-status-") + number);
    line.status->setWordWrap(true);
    // The status under the link: a long link is cut, never laid over it.
    texts->addWidget(line.link);
    texts->addWidget(line.status);
    content->addLayout(texts, 1);

    // A line that is no link gets no copy button. Otherwise the handler keeps the displayed form
    // of the link, so what is copied is the same text the row shows, not the raw URL.
    if (!link.isEmpty()) {
        line.copy = new QToolButton(line.line);
        line.copy->setIcon(symbolIcon(u"doc.on.doc"));
        line.copy->setAutoRaise(true);
        line.copy->setAccessibleName(QStringLiteral("Copy redacted link ") + number);
        line.copy->setObjectName(QStringLiteral("batch-copy-") + number);
        line.copy->setToolTip(QStringLiteral("Copy redacted link"));
        connect(line.copy, &QToolButton::clicked, this,
                [this, copied = toUtf8(link)] { sheet_.copyRedactedLinks({copied}); });
        content->addWidget(line.copy, 0, Qt::AlignTop);
    }

    auto* divider = new QFrame(line.line);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    PaletteTint::follow(*divider, {QPalette::WindowText}, &TavroVisualStyle::border);
    outer->addWidget(divider);
    return line;
}

void BatchReviewList::updateRowLine(RowLine& line, const PastedDownloadBatch::Row& row, bool controlsEnabled) {
    {
        // Writing the model's value must not be announced as a change of the check box.
        const QSignalBlocker block(line.toggle);
        line.toggle->setChecked(row.selected);
    }
    // Both conditions are needed: the row's own state must permit selection, and no submission may
    // be going on.
    line.toggle->setEnabled(row.canSelect() && controlsEnabled);
    line.status->setText(rowStatus(row, sheet_.downloadLater()));
    // A ready row's status is kept in the quieter secondary colour and any other state uses the
    // full text colour. The second branch sets its tint explicitly because the same label may have
    // been given the secondary one while the row was ready.
    if (row.state.is(Case::ready)) {
        TavroVisualStyle::tintSecondary(*line.status);
    } else {
        PaletteTint::follow(*line.status, {QPalette::WindowText},
                            [](const QPalette& around) { return around.color(QPalette::WindowText); });
    }
    if (line.copy) line.copy->setEnabled(controlsEnabled);
}

// Saving for later takes precedence and names no folder. Otherwise one category with both a folder
// and a host is enough to mention category folders, with the general output folder as the
// alternative; a category with just one of the two does not count.
QString BatchReviewList::destinationText() const {
    if (sheet_.downloadLater()) return QStringLiteral("Saved links wait for Start in Saved.");
    const QString folder = DisplayText::text(sheet_.model().settings().outputDirectory.string());
    for (const auto& category : sheet_.model().state().workspace.categories) {
        if (category.folder && category.host) return QStringLiteral("Save to: matching category folder, or ") + folder;
    }
    return QStringLiteral("Save to: ") + folder;
}

}  // namespace tavro
