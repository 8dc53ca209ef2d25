/*
 * Turns a dropped batch, pasted text or a playlist or channel link into a preview batch, and hands
 * the sheet to BatchSubmissionRun when the selection is submitted. The fields hold the truth: an
 * accepted edit of an input updates its field and drops the preview, and changed() then redraws
 * the widgets from the fields and tells listeners. Pasted text is parsed at once, while a
 * collection is read in the background and comes back through finishCollectionRead(). The inputs
 * carry a revision, renewed on each change, by which a late result is recognized as stale. Editing
 * is refused while inputLocked() holds.
 */
#include "app/sheets/batch_download_sheet.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/sheets/accessibility_identity.h"
#include "app/sheets/batch_review_list.h"
#include "app/sheets/batch_submission_run.h"
#include "app/sheets/display_text.h"
#include "app/sheets/sheet_chrome.h"
#include "app/style/palette_tint.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_icon_action.h"
#include "app/style/tavro_visual_style.h"
#include "core/util/cancellation.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace tavro {
namespace {

namespace M = BatchSheetMessages;

// The length is passed along because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// The size is a minimum, so the sheet can still be made larger.
constexpr int kWidth = 650;
constexpr int kHeight = 450;
constexpr int kSideMargin = 18;
constexpr int kTopBottomMargin = 12;

// Wrapping is on by default here; a caller that needs a single line turns it off again, as the
// counts label does.
QLabel* noteLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TavroVisualStyle::metadata());
    TavroVisualStyle::tintSecondary(*label);
    label->setWordWrap(true);
    return label;
}

// The button is checkable but joins no button group, so a click on the current source unchecks it
// until render() sets the check marks again from sourceMode_.
QToolButton* sourceButton(const QString& title, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(false);
    button->setCheckable(true);
    button->setAccessibleName(title);
    return button;
}

}  // namespace

// A dropped batch opens the sheet with its preview already made; without one the sheet starts with
// no preview.
BatchDownloadSheet::BatchDownloadSheet(AppModel& model, std::optional<PastedDownloadBatch> droppedBatch,
                                       QWidget* parent)
    : SheetDialog(parent, QStringLiteral("batch-downloads"), QStringLiteral("Batch downloads")),
      model_(model),
      inputRevision_(makeUuid()) {
    // With a single thread, tasks given to this pool run one after another.
    pool_.setMaxThreadCount(1);
    if (droppedBatch) {
        std::string links;
        // Rebuilds the text the batch stands for, so that Edit links later shows the dropped links
        // in the editor. Rows a and b give "a", a line break and "b", with no break at the end.
        // The rows are read before the batch is moved into preview_ below.
        for (const auto& row : droppedBatch->rows()) {
            if (!links.empty()) links += '\n';
            links += row.url;
        }
        draft_ = std::move(links);
        preview_ = std::move(droppedBatch);
        message_ = fromUtf8(M::dropped);
    }
    // The widgets must exist before the first render(), which uses them without null checks, and
    // so before a model change can trigger one.
    buildFace();
    connect(&model_, &AppModel::changed, this, [this] { render(); });
    render();
}

// waitForDone() blocks until the pool's tasks have ended. The stop request therefore comes first,
// so that a task that heeds it can end early and shorten the wait.
BatchDownloadSheet::~BatchDownloadSheet() {
    if (collectionStop_) collectionStop_->request_stop();
    pool_.waitForDone();
}

// Three things lock the inputs: a run of this sheet, a preview from which a submission has been
// attempted, and a URL submission under way in the model. The second outlasts the run, so the
// links and the row states of an attempted batch stay together.
bool BatchDownloadSheet::inputLocked() const {
    return isSubmitting_ || (preview_ && preview_->hasAttempted()) || model_.state().isSubmittingURL;
}

// --- Inputs

void BatchDownloadSheet::setDraft(const std::string& text) {
    // A refused or unchanged value still redraws, which puts the stored text back in the widget.
    // Because equal text returns here, it does not cost the user the preview.
    if (inputLocked() || text == draft_) return render();
    draft_ = text;
    invalidatePreview();
}

void BatchDownloadSheet::setCollectionURL(const std::string& text) {
    if (inputLocked() || text == collectionURL_) return render();
    collectionURL_ = text;
    invalidatePreview();
}

// Changing between now and later discards the preview just as a changed link does, so a new
// preview is needed before submitting.
void BatchDownloadSheet::setDownloadLater(bool later) {
    if (inputLocked() || later == downloadLater_) return render();
    downloadLater_ = later;
    invalidatePreview();
}

void BatchDownloadSheet::chooseSource(SourceMode mode) {
    // The redraw matters even when the mode is unchanged: the click has just unchecked the current
    // source's button, and render() checks it again.
    if (inputLocked() || mode == sourceMode_) return render();
    sourceMode_ = mode;
    invalidatePreview();
}

// Drops what was derived from the inputs and keeps the inputs themselves. The new revision makes
// the result of a running collection read stale, but the read is not stopped; collectionStop_
// stays set, so another read cannot start until this one has reported back.
void BatchDownloadSheet::invalidatePreview() {
    inputRevision_ = makeUuid();
    replacePreview(std::nullopt);
    collectionTitles_.clear();
    message_.clear();
    changed();
}

void BatchDownloadSheet::makePreview() {
    if (isSubmitting_ || (preview_ && preview_->hasAttempted()) || model_.state().isSubmittingURL) return;
    if (sourceMode_ != SourceMode::paste) return;
    try {
        // The batch is built before replacePreview() is entered. If its constructor throws, the
        // preview and its generation stay as they were and the message alone changes.
        replacePreview(PastedDownloadBatch(draft_));
        message_ = fromUtf8(M::previewMade);
    } catch (const PastedDownloadBatch::ValidationError& refusal) {
        message_ = fromUtf8(refusal.kind() == PastedDownloadBatch::ValidationError::Case::tooManyLinks
                                ? M::tooManyLinks
                                : M::noLinks);
    }
    changed();
}

// Starts a background read of the trimmed link. Nothing happens while an earlier read is pending,
// while the inputs are locked or when the link is blank.
void BatchDownloadSheet::readCollection() {
    if (collectionStop_ || inputLocked()) return;
    const std::string link = text::trimmed(collectionURL_);
    if (link.empty()) return;
    // Copied now and carried into the completion, which compares it with the revision of that
    // moment to see whether the inputs have changed.
    const std::string revision = inputRevision_;
    message_.clear();
    auto read = std::make_shared<std::stop_source>();
    // From here until finishCollectionRead() clears it, this pointer marks a read as pending and
    // turns further calls away. It is set before changed() so that the redraw already reflects the
    // read.
    collectionStop_ = read;
    changed();

    auto queue = model_.queue();
    // The work captures the queue, link and token by value and so touches no member of the sheet.
    // The sheet's fields are changed in the completion, through finishCollectionRead().
    continuation_.run<std::vector<CollectionItem>>(
        this, [queue, link, token = read->get_token()] { return queue->collectionPreview(link, token); }, {},
        [revision, read](SheetDialog& sheet, const WorkOutcome<std::vector<CollectionItem>>& outcome) {
            static_cast<BatchDownloadSheet&>(sheet).finishCollectionRead(revision, read, outcome);
        });
}

void BatchDownloadSheet::finishCollectionRead(const std::string& revision,
                                              const std::shared_ptr<std::stop_source>& read,
                                              const WorkOutcome<std::vector<CollectionItem>>& outcome) {
    // Cleared before the stale check, because a read whose result is dropped must still make room
    // for the next. The comparison keeps a completion from clearing a stop source other than its
    // own.
    if (collectionStop_ == read) collectionStop_.reset();
    // A cancelled read or one for inputs that changed meanwhile shows nothing.
    if (read->stop_requested() || revision != inputRevision_) return changed();
    // A failed read and an empty collection leave the preview alone and show a message.
    if (!outcome.ok()) {
        message_ = outcome.errorText();
        return changed();
    }
    const auto& items = outcome.value();
    if (items.empty()) {
        message_ = fromUtf8(M::noVideos);
        return changed();
    }
    // The items are written out as one link per line and parsed by the same class as pasted text,
    // so both sources obey the same limits and refusals.
    std::string links;
    std::map<std::string, std::string> titles;
    for (const auto& item : items) {
        if (!links.empty()) links += '\n';
        links += item.url;
        titles.emplace(item.url, item.title);  // the first title of a repeated link wins
    }
    try {
        // The titles are stored after the batch has been accepted. If the constructor throws,
        // collectionTitles_ keeps matching the preview that remains.
        replacePreview(PastedDownloadBatch(links));
        collectionTitles_ = std::move(titles);
        // A list of exactly maximumLinks items gets its own message. Otherwise the number of items
        // read is put before the text, so 12 items give "12" followed by videosLoaded; a link that
        // occurs twice counts twice.
        message_ = items.size() == PastedDownloadBatch::maximumLinks
                       ? fromUtf8(M::hundredVideos)
                       : QString::number(items.size()) + fromUtf8(M::videosLoaded);
    } catch (const PastedDownloadBatch::ValidationError& refusal) {
        message_ = fromUtf8(refusal.kind() == PastedDownloadBatch::ValidationError::Case::tooManyLinks
                                ? M::tooManyLinks
                                : M::noLinks);
    }
    changed();
}

// --- Shared with the review list and the run

void BatchDownloadSheet::changePreview(const std::function<void(PastedDownloadBatch&)>& change) {
    // The change is applied to a copy, so a callback that throws leaves the preview untouched. The
    // generation is not raised, since this is still the same batch with edited rows. Without a
    // preview the callback is not called.
    if (!preview_) return;
    PastedDownloadBatch changedPreview = *preview_;
    change(changedPreview);
    preview_ = std::move(changedPreview);
    changed();
}

void BatchDownloadSheet::setMessage(QString message) {
    message_ = std::move(message);
    changed();
}

// The flag and the dialog's busy state change together: the flag locks the inputs and switches the
// footer, and the busy state makes done() leave the sheet open.
void BatchDownloadSheet::setSubmitting(bool submitting) {
    isSubmitting_ = submitting;
    setBusy(submitting);
    changed();
}

// Raises a flag and interrupts nothing itself. isSubmitting_ stays true, so the footer shows
// "Stopping…" until setSubmitting(false) is called.
void BatchDownloadSheet::requestStop() {
    if (!isSubmitting_) return;
    stopRequested_ = true;
    changed();
}

void BatchDownloadSheet::beginRun() {
    // Cleared before setSubmitting() redraws; a request left from an earlier run would otherwise
    // show the Stop button disabled from the start.
    stopRequested_ = false;
    setSubmitting(true);
}

void BatchDownloadSheet::submitSelected() { BatchSubmissionRun::start(*this); }

// Joins the links exactly as given, so any redacting has to be done by the caller. A single empty
// entry cancels the whole copy: the clipboard is left alone and no message appears.
void BatchDownloadSheet::copyRedactedLinks(const std::vector<std::string>& links) {
    if (isSubmitting_ || model_.state().isSubmittingURL || links.empty()) return;
    std::string text;
    for (const auto& link : links) {
        if (link.empty()) return;
        if (!text.empty()) text += '\n';
        text += link;
    }
    const bool copied = model_.copyString(text, "redacted links");
    setMessage(fromUtf8(copied ? BatchReviewMessages::copied : BatchReviewMessages::notCopied));
}

void BatchDownloadSheet::done(int result) {
    // The base class decides first. Were the revision renewed before that, a refused close would
    // make the result of a pending read stale although the sheet stays open.
    SheetDialog::done(result);
    if (isOpen()) return;  // refused while busy
    inputRevision_ = makeUuid();
    if (collectionStop_) collectionStop_->request_stop();
}

// The generation also rises when the preview is cleared or the same links are previewed again,
// which tells a replaced batch from one edited through changePreview().
void BatchDownloadSheet::replacePreview(std::optional<PastedDownloadBatch> preview) {
    preview_ = std::move(preview);
    ++previewGeneration_;
}

void BatchDownloadSheet::changed() {
    // Redraws first, so that listeners to stateChanged() find the widgets up to date.
    render();
    emit stateChanged();
}

// --- Face

void BatchDownloadSheet::buildFace() {
    setMinimumSize(kWidth, kHeight);
    SheetChrome::paintCanvas(*this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSideMargin, kTopBottomMargin, kSideMargin, kTopBottomMargin);
    layout->setSpacing(8);

    // 1. Header
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Batch downloads"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Scales from the dialog's own font, so 10 points become 13.5.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    counts_ = noteLabel(QString(), this);
    counts_->setWordWrap(false);
    counts_->setObjectName(QStringLiteral("batch-counts"));
    // Digits of one width, so the counts do not shift as they change.
    QFont countsFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font has a size of its own; this matches it to the other notes.
    countsFont.setPointSizeF(TavroVisualStyle::metadata().pointSizeF());
    counts_->setFont(countsFont);
    header->addWidget(counts_);
    layout->addLayout(header);

    // 2. Sources
    sourceRow_ = buildSourceRow();
    layout->addWidget(sourceRow_);

    // 3. Source fields
    collectionFields_ = new QWidget(this);
    auto* collectionLayout = new QVBoxLayout(collectionFields_);
    collectionLayout->setContentsMargins(0, 0, 0, 0);
    collectionLayout->setSpacing(4);
    collectionField_ = new QLineEdit(collectionFields_);
    collectionField_->setPlaceholderText(QStringLiteral("Playlist or channel URL"));
    setAccessibilityIdentity(*collectionField_, QStringLiteral("collection-url"),
                             QStringLiteral("Playlist or channel URL"));
    // textEdited reports the user's typing and not setText(), so render() can fill the field
    // without coming back through this handler.
    connect(collectionField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { setCollectionURL(toUtf8(text)); });
    collectionLayout->addWidget(collectionField_);
    collectionLayout->addWidget(noteLabel(
        QStringLiteral("Anonymous preview of up to 100 finished videos. Browser login is not used."), collectionFields_));
    layout->addWidget(collectionFields_);

    pasteFields_ = new QWidget(this);
    auto* pasteLayout = new QVBoxLayout(pasteFields_);
    pasteLayout->setContentsMargins(0, 0, 0, 0);
    pasteLayout->setSpacing(4);
    auto* instruction = new QLabel(
        QStringLiteral("Paste one HTTP or HTTPS link per line, up to 100. Preview does not submit anything."),
        pasteFields_);
    instruction->setWordWrap(true);
    pasteLayout->addWidget(instruction);
    editor_ = new QPlainTextEdit(pasteFields_);
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setFrameShape(QFrame::Box);
    editor_->setLineWidth(1);
    // Tab moves the focus on instead of inserting a tab character into the links.
    editor_->setTabChangesFocus(true);
    setAccessibilityIdentity(*editor_, QStringLiteral("batch-links"), QStringLiteral("Batch download links"));
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged also fires when render() calls setPlainText(), unlike the signal used for
        // the collection field. The flag keeps that from being taken for an edit.
        if (!rendering_) setDraft(toUtf8(editor_->toPlainText()));
    });
    pasteLayout->addWidget(editor_, 1);
    pasteLayout->addWidget(
        noteLabel(QStringLiteral("Desktop paste does not use browser cookies. For signed-in or expired sources, play "
                                 "the source in your browser and save through the extension."),
                  pasteFields_));
    layout->addWidget(pasteFields_, 1);

    // 4. When to download
    whenChoice_ = new QWidget(this);
    whenChoice_->setAccessibleName(QStringLiteral("When to download"));
    auto* whenLayout = new QHBoxLayout(whenChoice_);
    whenLayout->setContentsMargins(0, 0, 0, 0);
    whenLayout->setSpacing(0);
    whenLayout->addWidget(new QLabel(QStringLiteral("When to download"), whenChoice_));
    whenLayout->addSpacing(8);
    auto* group = new QButtonGroup(whenChoice_);
    downloadNow_ = new QPushButton(QStringLiteral("Download now"), whenChoice_);
    saveLater_ = new QPushButton(QStringLiteral("Save for later"), whenChoice_);
    downloadNow_->setObjectName(QStringLiteral("batch-download-now"));
    saveLater_->setObjectName(QStringLiteral("batch-save-later"));
    for (QPushButton* option : {downloadNow_, saveLater_}) {
        option->setCheckable(true);
        option->setAutoDefault(false);
        group->addButton(option);
        whenLayout->addWidget(option);
    }
    group->setExclusive(true);
    // clicked is not emitted by setChecked(), so the redraw that follows does not call the setter
    // again.
    connect(downloadNow_, &QPushButton::clicked, this, [this] { setDownloadLater(false); });
    connect(saveLater_, &QPushButton::clicked, this, [this] { setDownloadLater(true); });
    whenLayout->addStretch(1);
    layout->addWidget(whenChoice_);

    // 5. Content
    reviewList_ = new BatchReviewList(*this, this);
    // The paste fields, this list and the collection introduction each have stretch 1, and
    // render() shows exactly one of them, which then takes the spare height.
    layout->addWidget(reviewList_, 1);

    collectionIntro_ = new QWidget(this);
    auto* introLayout = new QVBoxLayout(collectionIntro_);
    introLayout->setAlignment(Qt::AlignCenter);
    auto* symbol = new QLabel(collectionIntro_);
    PaletteTint::showSymbol(*symbol, QStringLiteral("play.rectangle.on.rectangle"), 28,
                            &TavroVisualStyle::secondaryText);
    symbol->setAlignment(Qt::AlignCenter);
    introLayout->addWidget(symbol);
    introHeadline_ = new QLabel(collectionIntro_);
    QFont headline = introHeadline_->font();
    headline.setBold(true);
    introHeadline_->setFont(headline);
    introHeadline_->setAlignment(Qt::AlignCenter);
    introLayout->addWidget(introHeadline_);
    introLine_ = noteLabel(QString(), collectionIntro_);
    introLine_->setAlignment(Qt::AlignCenter);
    introLayout->addWidget(introLine_);
    layout->addWidget(collectionIntro_, 1);

    // 6. Message line
    feedback_ = noteLabel(QString(), this);
    feedback_->setObjectName(QStringLiteral("batch-feedback"));
    // Limits a long message to about three lines: a line spacing of 15 pixels gives a maximum of
    // 47. render() puts the whole text in the tooltip as well.
    feedback_->setMaximumHeight(feedback_->fontMetrics().lineSpacing() * 3 + 2);
    layout->addWidget(feedback_);

    // 7. Divider and 8. footer
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    layout->addWidget(buildFooter());
}

QWidget* BatchDownloadSheet::buildSourceRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    pasteSource_ = sourceButton(QStringLiteral("Paste links"), row);
    collectionSource_ = sourceButton(QStringLiteral("Playlist or channel"), row);
    connect(pasteSource_, &QToolButton::clicked, this, [this] { chooseSource(SourceMode::paste); });
    connect(collectionSource_, &QToolButton::clicked, this, [this] { chooseSource(SourceMode::collection); });
    layout->addWidget(pasteSource_);
    layout->addWidget(collectionSource_);
    layout->addStretch(1);
    return row;
}

QWidget* BatchDownloadSheet::buildFooter() {
    auto* footer = new QWidget(this);
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto plain = [footer](const QString& title) {
        auto* button = new QPushButton(title, footer);
        // Push buttons in a dialog are auto-default unless told otherwise, and would then answer
        // Return when they have the focus.
        button->setAutoDefault(false);
        return button;
    };
    closeButton_ = plain(QStringLiteral("Cancel"));
    closeButton_->setObjectName(QStringLiteral("batch-close"));
    connect(closeButton_, &QPushButton::clicked, this, [this] { reject(); });
    editButton_ = plain(QStringLiteral("Edit links"));
    editButton_->setObjectName(QStringLiteral("batch-edit"));
    connect(editButton_, &QPushButton::clicked, this, [this] {
        // Going back to editing means dropping the preview; draft_ is kept, so the editor
        // reappears with its links.
        if (!inputLocked()) invalidatePreview();
    });
    stopButton_ = plain(QStringLiteral("Stop"));
    stopButton_->setObjectName(QStringLiteral("batch-stop"));
    connect(stopButton_, &QPushButton::clicked, this, [this] { requestStop(); });
    submitButton_ = new TavroIconAction(QStringLiteral("Download selected"), QString(), true,
                                        [this] { submitSelected(); }, footer);
    submitButton_->setAutoDefault(false);
    submitButton_->setIcon(QIcon());
    submitButton_->setObjectName(QStringLiteral("batch-submit"));
    previewCollectionButton_ = plain(QStringLiteral("Preview collection"));
    previewCollectionButton_->setObjectName(QStringLiteral("batch-preview-collection"));
    connect(previewCollectionButton_, &QPushButton::clicked, this, [this] { readCollection(); });
    previewButton_ = plain(QStringLiteral("Preview"));
    previewButton_->setObjectName(QStringLiteral("batch-preview"));
    connect(previewButton_, &QPushButton::clicked, this, [this] { makePreview(); });

    layout->addWidget(closeButton_);
    layout->addWidget(editButton_);
    layout->addStretch(1);
    // These four share the right-hand side, and renderFooter() leaves exactly one of them visible
    // at a time.
    for (QPushButton* trailing : {stopButton_, submitButton_, previewCollectionButton_, previewButton_})
        layout->addWidget(trailing);
    return footer;
}

void BatchDownloadSheet::render() {
    // Filling the widgets emits signals that can lead back here, so a nested call returns at once.
    // The same flag tells the editor's handler that the text change is not the user's.
    if (rendering_) return;
    rendering_ = true;
    const bool locked = inputLocked();
    const bool collection = sourceMode_ == SourceMode::collection;

    if (preview_) {
        // Three selected rows out of five visible ones, with none queued yet, read "3 selected · 5
        // shown · 0 accepted".
        counts_->setText(QStringLiteral("%1 selected \u00B7 %2 shown \u00B7 %3 accepted")
                             .arg(preview_->selectedCount())
                             .arg(preview_->visibleRows().size())
                             .arg(preview_->queuedCount()));
    }
    counts_->setVisible(preview_.has_value());

    sourceRow_->setEnabled(!locked);
    for (auto [button, mode, symbol] :
         {std::tuple{pasteSource_, SourceMode::paste, u"link"},
          std::tuple{collectionSource_, SourceMode::collection, u"play.rectangle.on.rectangle"}}) {
        // The checked state is derived from sourceMode_ on each redraw, which undoes the toggle
        // made by the click. The current source shows a checkmark in place of its own symbol.
        const bool current = sourceMode_ == mode;
        button->setChecked(current);
        button->setIcon(symbolIcon(current ? QStringView(u"checkmark") : QStringView(symbol)));
    }

    collectionFields_->setVisible(collection);
    collectionField_->setEnabled(!locked);
    // Written only when the text differs. Setting it on each redraw would move the cursor to the
    // end while the user types in the middle of the link.
    if (toUtf8(collectionField_->text()) != collectionURL_) collectionField_->setText(fromUtf8(collectionURL_));
    pasteFields_->setVisible(!collection && !preview_);
    editor_->setEnabled(!locked);
    // setPlainText() resets the cursor and the undo history, so it too is skipped when the editor
    // already holds the draft.
    if (toUtf8(editor_->toPlainText()) != draft_) editor_->setPlainText(fromUtf8(draft_));

    whenChoice_->setEnabled(!locked);
    // In an exclusive group Qt ignores setChecked(false) on the checked button. On a change to
    // later this line therefore has no effect, and checking saveLater_ below is what unchecks
    // downloadNow_.
    downloadNow_->setChecked(!downloadLater_);
    saveLater_->setChecked(downloadLater_);

    reviewList_->setVisible(preview_.has_value());
    reviewList_->render();
    collectionIntro_->setVisible(collection && !preview_);
    if (isReadingCollection()) {
        introHeadline_->setText(QStringLiteral("Reading collection"));
        introLine_->setText(QStringLiteral("You can edit the link while it loads. Preview the edited link again."));
    } else {
        introHeadline_->setText(QStringLiteral("Preview a collection"));
        introLine_->setText(QStringLiteral("Choose which finished videos to include after reading the collection."));
    }

    // Every message may hold a model's or a tool's words.
    const QString shown = DisplayText::text(message_);
    feedback_->setText(shown);
    feedback_->setToolTip(shown);
    feedback_->setVisible(!message_.isEmpty());

    renderFooter();
    rendering_ = false;
}

// Chooses the buttons by three states: a run shows Stop, a preview without a run shows the submit
// button, and neither shows the preview button of the current source.
void BatchDownloadSheet::renderFooter() {
    const bool attempted = preview_ && preview_->hasAttempted();
    const bool modelSubmitting = model_.state().isSubmittingURL;
    const bool collection = sourceMode_ == SourceMode::collection;

    closeButton_->setText(attempted ? QStringLiteral("Close") : QStringLiteral("Cancel"));
    closeButton_->setEnabled(!isSubmitting_);

    editButton_->setVisible(preview_ && !attempted);
    editButton_->setText(collection ? QStringLiteral("Clear preview") : QStringLiteral("Edit links"));
    editButton_->setEnabled(!inputLocked());

    stopButton_->setVisible(isSubmitting_);
    stopButton_->setText(stopRequested_ ? QStringLiteral("Stopping\u2026") : QStringLiteral("Stop"));
    stopButton_->setEnabled(!stopRequested_);

    submitButton_->setVisible(!isSubmitting_ && preview_);
    // An earlier attempt takes precedence over the later choice, so a partly submitted batch reads
    // "Continue selected" even when it is being saved for later.
    const QString submitTitle = attempted      ? QStringLiteral("Continue selected")
                                : downloadLater_ ? QStringLiteral("Save selected for later")
                                                 : QStringLiteral("Download selected");
    submitButton_->setText(submitTitle);
    submitButton_->setAccessibleName(submitTitle);
    submitButton_->setToolTip(submitTitle);
    // preview_ is tested first, since selectedCount() may not be called on an empty optional. With
    // no row selected the button stays visible but disabled.
    submitButton_->setEnabled(preview_ && preview_->selectedCount() > 0 && !modelSubmitting);

    const bool noPreview = !isSubmitting_ && !preview_;
    previewCollectionButton_->setVisible(noPreview && collection);
    previewCollectionButton_->setText(isReadingCollection() ? QStringLiteral("Reading collection\u2026")
                                                            : QStringLiteral("Preview collection"));
    // Trims as readCollection() does, so a link made of spaces leaves the button disabled instead
    // of letting a click do nothing.
    previewCollectionButton_->setEnabled(!isReadingCollection() && !text::trimmed(collectionURL_).empty() &&
                                         !modelSubmitting);
    previewButton_->setVisible(noPreview && !collection);
    // The draft is not examined here. An empty one can still be previewed, and makePreview() turns
    // the batch's refusal into a message.
    previewButton_->setEnabled(!modelSubmitting);

    // Return belongs to the preview buttons only.
    previewCollectionButton_->setDefault(noPreview && collection);
    previewButton_->setDefault(noPreview && !collection);
}

}  // namespace tavro
