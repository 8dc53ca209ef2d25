/*
 * Builds a review sheet from a frame description and drives the run that acts on its selected
 * rows. The constructor only creates and connects widgets; render() then copies the current state
 * into them and is called again as that state changes. A run goes from startRun() to runNext() and
 * the derived sheet's sendNextRow(), and comes back through rowAnswered(), which stops at a
 * refusal or calls runNext() again. isSubmitting_ and stopRequested_ carry the run between these
 * steps, while the derived sheet supplies the selection, the rows and the requests.
 */
#include "app/sheets/review_run_sheet.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include "app/sheets/accessibility_identity.h"
#include "app/sheets/display_text.h"
#include "app/style/palette_tint.h"
#include "app/style/picker_width.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

// Does not call render(), because that needs pure virtuals which a base constructor cannot reach.
// A derived constructor must call it once its own widgets exist; until then the action button has
// no text.
ReviewRunSheet::ReviewRunSheet(QWidget* parent, const QString& identifier, const ReviewRunFrame& frame,
                               ReviewRunTexts texts)
    : SheetDialog(parent, identifier, frame.title),
      prefix_(frame.prefix),
      texts_(texts),
      countsInHeader_(frame.countsInHeader) {
    const QString& prefix = frame.prefix;
    setMinimumSize(frame.size);
    PaletteTint::follow(*this, {QPalette::Window}, &TavroVisualStyle::canvas);

    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(frame.title, this);
    QFont titleFont = title->font();
    // Scaled from the label's own font, so the title follows the platform's text size: 10 points
    // become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    if (frame.countsInHeader) {
        auto* header = new QHBoxLayout;
        header->addWidget(title);
        header->addStretch(1);
        counts_ = new QLabel(this);
        counts_->setObjectName(prefix + QStringLiteral("-counts"));
        counts_->setFont(TavroVisualStyle::caption());
        TavroVisualStyle::tintSecondary(*counts_);
        header->addWidget(counts_);
        column->addLayout(header);
    } else {
        column->addWidget(title);
    }

    reviewBox_ = new QWidget(this);
    auto* review = new QVBoxLayout(reviewBox_);
    review->setContentsMargins(0, 0, 0, 0);
    actionPicker_ = new QComboBox(reviewBox_);
    setAccessibilityIdentity(*actionPicker_, prefix + QStringLiteral("-action"), frame.actionPickerName);
    actionPicker_->addItems(frame.actions);
    review->addWidget(actionPicker_);
    auto* searchRow = new QHBoxLayout;
    search_ = new QLineEdit(reviewBox_);
    search_->setPlaceholderText(frame.searchPrompt);
    setAccessibilityIdentity(*search_, prefix + QStringLiteral("-search"), frame.searchPrompt);
    sortPicker_ = new QComboBox(reviewBox_);
    setAccessibilityIdentity(*sortPicker_, prefix + QStringLiteral("-sort"), QStringLiteral("Review sort"));
    sortPicker_->addItems(frame.sorts);
    fitPickerToEntries(*sortPicker_, frame.sortWidth);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(sortPicker_);
    review->addLayout(searchRow);
    if (!frame.countsInHeader) {
        counts_ = new QLabel(reviewBox_);
        counts_->setObjectName(prefix + QStringLiteral("-counts"));
        review->addWidget(counts_);
    }
    selectionRow_ = new QWidget(reviewBox_);
    auto* selection = new QHBoxLayout(selectionRow_);
    selection->setContentsMargins(0, 0, 0, 0);
    // Without filters filterPicker_ stays null, so code using it must test it first, as the layout
    // step below does.
    if (!frame.filters.isEmpty()) {
        filterPicker_ = new QComboBox(selectionRow_);
        setAccessibilityIdentity(*filterPicker_, prefix + QStringLiteral("-filter"), frame.filterName);
        filterPicker_->addItems(frame.filters);
        fitPickerToEntries(*filterPicker_, frame.filterWidth);
    }
    auto* selectVisibleButton = new QPushButton(QStringLiteral("Select visible"), selectionRow_);
    selectVisibleButton->setObjectName(prefix + QStringLiteral("-select-visible"));
    // Push buttons in a dialog are auto-default unless told otherwise. Turning that off here and
    // in the footer leaves Enter to the action button, which is made the default.
    selectVisibleButton->setAutoDefault(false);
    auto* clearButton = new QPushButton(QStringLiteral("Clear selection"), selectionRow_);
    clearButton->setObjectName(prefix + QStringLiteral("-clear-selection"));
    clearButton->setAutoDefault(false);
    shownCount_ = new QLabel(selectionRow_);
    shownCount_->setObjectName(prefix + QStringLiteral("-shown"));
    shownCount_->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*shownCount_);
    if (filterPicker_) selection->addWidget(filterPicker_);
    selection->addWidget(selectVisibleButton);
    selection->addWidget(clearButton);
    selection->addStretch(1);
    selection->addWidget(shownCount_);
    review->addWidget(selectionRow_);
    auto* scroll = new QScrollArea(reviewBox_);
    scroll->setWidgetResizable(true);
    // Created without a parent because setWidget() takes ownership. The layout is installed before
    // that call, as QScrollArea requires for the contents to be sized and shown.
    rowsBox_ = new QWidget;
    rowsBox_->setObjectName(prefix + QStringLiteral("-rows"));
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setAlignment(Qt::AlignTop);
    scroll->setWidget(rowsBox_);
    review->addWidget(scroll, 1);
    help_ = new QLabel(reviewBox_);
    help_->setObjectName(prefix + QStringLiteral("-help"));
    help_->setWordWrap(true);
    help_->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*help_);
    review->addWidget(help_);
    auto* note = new QLabel(frame.note, reviewBox_);
    note->setWordWrap(true);
    note->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*note);
    review->addWidget(note);
    column->addWidget(reviewBox_, 1);

    messageLine_ = new QLabel(this);
    messageLine_->setObjectName(prefix + QStringLiteral("-message"));
    messageLine_->setWordWrap(true);
    // A message may carry text that came with a refusal, so characters that look like markup are
    // shown literally.
    messageLine_->setTextFormat(Qt::PlainText);
    column->addWidget(messageLine_);

    footer_ = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(prefix + QStringLiteral("-close"));
    close_->setAutoDefault(false);
    footer_->addWidget(close_);
    footer_->addStretch(1);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(prefix + QStringLiteral("-stop"));
    stop_->setAutoDefault(false);
    action_ = new QPushButton(this);
    action_->setObjectName(prefix + QStringLiteral("-apply"));
    action_->setDefault(true);
    footer_->addWidget(stop_);
    footer_->addWidget(action_);
    column->addLayout(footer_);
    disableWhileBusy(close_);

    connect(close_, &QPushButton::clicked, this, [this] {
        // Tested here as well as through the disabled button, so a click on Close does nothing
        // while a request is out.
        if (!isSubmitting_) reject();
    });
    connect(stop_, &QPushButton::clicked, this, &ReviewRunSheet::requestStop);
    // This slot and the two selection slots are pure virtual; the call is resolved at click time,
    // when the derived sheet is complete. The pickers and the search field are left for the
    // derived sheet to connect.
    connect(action_, &QPushButton::clicked, this, &ReviewRunSheet::pressAction);
    connect(selectVisibleButton, &QPushButton::clicked, this, &ReviewRunSheet::selectVisible);
    connect(clearButton, &QPushButton::clicked, this, &ReviewRunSheet::clearSelection);
}

void ReviewRunSheet::requestStop() {
    // Only raises a flag: the row already sent still gets its answer, and runNext() reads the flag
    // afterwards. Outside a run the call has no effect.
    if (!isSubmitting_) return;
    stopRequested_ = true;
    render();
}

// --- The run

void ReviewRunSheet::startRun() {
    isSubmitting_ = true;
    // A Stop left over from an earlier run would otherwise end this one before its first row.
    stopRequested_ = false;
    message_ = QString::fromUtf8(texts_.running);
    render();
    runNext();
}

void ReviewRunSheet::runNext() {
    // Stop is read here, between rows, never while a request is out.
    if (stopRequested_ || !hasReview() || !sendNextRow()) finishRun();
}

void ReviewRunSheet::rowAnswered(const std::string& id, const std::optional<std::string>& refusal) {
    // The answer is recorded in the batch before anything else, so the row shows its outcome
    // whether the run ends here or goes on.
    if (!hasReview()) return;
    completeRow(id, refusal);
    if (refusal) {
        isSubmitting_ = false;
        message_ = QString::fromUtf8(texts_.refused);
        render();
        return;
    }
    runNext();
}

void ReviewRunSheet::finishRun() {
    isSubmitting_ = false;
    // The flag decides the text, not the rows left: a Stop pressed while the last of three rows is
    // out still ends with the stopped text.
    message_ = QString::fromUtf8(stopRequested_ ? texts_.stopped : texts_.finished);
    render();
}

void ReviewRunSheet::askConfirmation(const ReviewRunConfirmation& texts) {
    if (confirmation_) return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName(texts.objectName);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(texts.title);
    alert->setText(texts.title);
    alert->setInformativeText(texts.details);
    QPushButton* confirm = alert->addButton(texts.confirm, QMessageBox::DestructiveRole);
    confirm->setObjectName(texts.confirmName);
    QPushButton* keep = alert->addButton(texts.keep, QMessageBox::RejectRole);
    keep->setObjectName(texts.keepName);
    // Keep is both the default and the escape button, so Enter and Escape leave everything as it
    // was.
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    connect(confirm, &QPushButton::clicked, this, &ReviewRunSheet::performSelected);
    connect(alert, &QDialog::finished, this, [this, alert] {
        // Clearing the pointer allows the next confirmation to open. deleteLater() is used because
        // the alert is still emitting this signal.
        if (confirmation_ == alert) confirmation_ = nullptr;
        alert->deleteLater();
    });
    confirmation_ = alert;
    alert->open();
}

// --- Drawing

void ReviewRunSheet::render() {
    // While this is set, the checkbox handler in addRow() ignores toggles, so drawing is not
    // mistaken for the user's choice.
    rendering_ = true;
    setBusy(isSubmitting_);
    const bool review = hasReview();
    reviewBox_->setVisible(review);
    // Header counts lie outside reviewBox_ and need hiding separately; otherwise they vanish with
    // the box.
    if (countsInHeader_) counts_->setVisible(review);
    if (review) renderReview();
    messageLine_->setVisible(!message_.isEmpty());
    messageLine_->setText(message_);
    messageLine_->setToolTip(message_);
    messageLine_->setAccessibleName(message_);
    // runShowsStop() is asked last because an override may read the review, which exists only when
    // the first test holds.
    stop_->setVisible(review && isSubmitting_ && runShowsStop());
    stop_->setText(stopRequested_ ? QStringLiteral("Stopping\u2026") : QStringLiteral("Stop"));
    stop_->setEnabled(!stopRequested_);
    renderFooter(review);
    action_->setVisible(review && !isSubmitting_);
    action_->setText(actionButtonTitle());
    action_->setEnabled(review && selectedCount() > 0);
    close_->setEnabled(!isSubmitting_);
    // Cleared before the signal, so a row toggled by a listener counts as a real change.
    rendering_ = false;
    emit stateChanged();
}

void ReviewRunSheet::clearRows(std::size_t shown) {
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately; it returns null once the layout is empty.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Detaching at once keeps old rows from being found under the same object names as the
            // new ones while they await deletion.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    shownCount_->setText(QString::number(shown) + QStringLiteral(" shown"));
}

void ReviewRunSheet::addRow(const std::string& id, const std::string& title, bool selected, bool selectable,
                            const QString& status, const std::function<void(QWidget& line, QVBoxLayout& texts)>& more) {
    const QString& prefix = prefix_;
    const QString rowId = QString::fromStdString(id);
    auto* line = new QWidget(rowsBox_);
    // With prefix "saved" and id "7" the name is "saved-row:7"; the id keeps names apart between
    // rows.
    line->setObjectName(prefix + QStringLiteral("-row:") + rowId);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* check = new QCheckBox(line);
    check->setObjectName(prefix + QStringLiteral("-row-check:") + rowId);
    check->setAccessibleName(QStringLiteral("Select ") + DisplayText::text(title));
    check->setChecked(selected);
    check->setEnabled(selectable && !isSubmitting_);
    // Connected after setChecked(), so the initial state is not reported. The id is captured by
    // value because the handler outlives the caller's string.
    connect(check, &QCheckBox::toggled, this, [this, id](bool on) {
        if (!rendering_) setRowSelected(id, on);
    });
    layout->addWidget(check, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* titleLine = new QLabel(DisplayText::text(title), line);
    titleLine->setTextFormat(Qt::PlainText);
    titleLine->setToolTip(DisplayText::text(title));
    texts->addWidget(titleLine);
    auto* statusLine = new QLabel(status, line);
    statusLine->setObjectName(prefix + QStringLiteral("-row-status:") + rowId);
    statusLine->setTextFormat(Qt::PlainText);
    statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLine->setFont(TavroVisualStyle::caption());
    texts->addWidget(statusLine);
    // Called before addRow() returns, so a callback may hold references to the caller's locals.
    if (more) more(*line, *texts);
    layout->addLayout(texts, 1);
    rowsLayout_->addWidget(line);
}

}  // namespace tavro
