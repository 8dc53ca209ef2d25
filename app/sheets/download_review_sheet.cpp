/*
 * Builds a dialog that reviews one link and passes the chosen options to a submit callback.
 * Control handlers write to fields of the sheet or to the checks object, and where the screen
 * depends on the value, render() copies sheet, checks and model state back into the widgets. The
 * widgets are created once by build(), which has to finish before the first render(), because
 * render() uses their pointers untested. The primary action validates the destination, may start a
 * size check instead of submitting, and otherwise sends a snapshot of the choices. Closing or
 * destroying the sheet deactivates the checks, so a late result finds no sheet to update.
 */
#include "app/sheets/download_review_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/model/app_settings.h"
#include "app/sheets/accessibility_identity.h"
#include "app/sheets/destination_fields.h"
#include "app/sheets/display_text.h"
#include "app/sheets/review_checks.h"
#include "app/style/palette_tint.h"
#include "app/style/tavro_visual_style.h"
#include "app/style/wheel_guard.h"
#include "core/model/capture_job.h"
#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"

namespace tavro {
namespace {

namespace Frame {
// Width and height are the minimum size of the sheet, not a fixed one. All values are in pixels
// except errorLines, which counts text lines and is multiplied by the line spacing in build().
inline constexpr int width = 530;
inline constexpr int height = 450;
inline constexpr int inset = 20;
inline constexpr int partSpacing = 16;
inline constexpr int rowSpacing = 12;
inline constexpr int errorLines = 4;
}  // namespace Frame


QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The secondary form is for standing hints in smaller, dimmer text; the plain form keeps the
// normal font for advice the user may have to act on. Both wrap, so a long sentence does not widen
// the form.
QLabel* note(const QString& text, QWidget* parent, bool secondary) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (secondary) {
        label->setFont(TavroVisualStyle::metadata());
        TavroVisualStyle::tintSecondary(*label);
    }
    return label;
}

void tint(QWidget& widget, PaletteColour colour) {
    PaletteTint::follow(widget, {QPalette::WindowText, QPalette::Text}, std::move(colour));
}

// Options as (label, value); an empty value stands for "none".
using Options = std::vector<std::pair<QString, QString>>;

// Refills a picker only when its options changed, so an open list or a
// choice in progress is not disturbed by every redraw; `selected` absent or
// naming no option shows no selection.
void fill(QComboBox& picker, const Options& options, const QString& selected) {
    // clear(), addItem() and setCurrentIndex() all move the current index, and the blocker keeps
    // those steps from being reported as changes. It lasts until the function returns, so the
    // final selection is covered too.
    const QSignalBlocker quiet(&picker);
    // The counts are compared first, so the loop below cannot index past the end of the options.
    // With equal counts it stops at the first label or value that differs.
    bool same = picker.count() == static_cast<int>(options.size());
    for (int i = 0; same && i < picker.count(); ++i)
        same = picker.itemText(i) == options[static_cast<std::size_t>(i)].first &&
               picker.itemData(i).toString() == options[static_cast<std::size_t>(i)].second;
    if (!same) {
        picker.clear();
        for (const auto& [label, value] : options) picker.addItem(label, value);
    }
    // Runs even when the list was kept, since the selection can change without the options
    // changing. findData() gives -1 for an unknown value, and index -1 clears the selection.
    picker.setCurrentIndex(picker.findData(selected));
}

// The inverse of chosenId(): no id becomes the empty string, which is the value stored in the
// first entry of the queue and category pickers, so "Default" or "Automatic" is shown as selected.
QString optionValue(const std::optional<std::string>& id) { return id ? QString::fromStdString(*id) : QString(); }

// Turns a picker entry back into an id. The empty value of the first entry becomes nullopt, so the
// fields never hold an empty string as an id. An index without data also reads as an empty string
// and gives nullopt.
std::optional<std::string> chosenId(const QComboBox& picker, int index) {
    const QString value = picker.itemData(index).toString();
    if (value.isEmpty()) return std::nullopt;
    return value.toStdString();
}

QString audioValue(DownloadReviewSheet::AudioChoice choice) {
    switch (choice) {
        case DownloadReviewSheet::AudioChoice::video:
            return QStringLiteral("video");
        case DownloadReviewSheet::AudioChoice::original:
            return QStringLiteral("original");
        case DownloadReviewSheet::AudioChoice::mp3:
            return QStringLiteral("mp3");
        case DownloadReviewSheet::AudioChoice::m4a:
            return QStringLiteral("m4a");
    }
    // Reached only by a value outside the four enumerators; it gives the function a result on
    // every path.
    return QStringLiteral("video");
}

// Track choices are stored in the picker by position among the reported
// tracks; the empty value is "None / custom".
QString trackValue(int index) { return index < 0 ? QString() : QString::number(index); }

}  // namespace

// url_ is declared before checks_ and so is initialised first. The checks have to be given the
// member, because the url parameter has already been moved from by then. build() comes before the
// connections and the first render(), since it creates the widgets they touch and already wires
// buttons to checks_.
DownloadReviewSheet::DownloadReviewSheet(AppModel& model, std::string url, bool checkFileSizeOnOpen, Submit submit,
                                         QWidget* parent)
    : SheetDialog(parent, QStringLiteral("download-review"), QStringLiteral("Review download")),
      model_(model),
      url_(std::move(url)),
      checkFileSizeOnOpen_(checkFileSizeOnOpen),
      submit_(std::move(submit)),
      checks_(new DownloadReviewChecks(model, url_, this)) {
    build();
    // The checks are told about the new settings before the redraw, so render() reads their state
    // after they have had the chance to react.
    connect(&model_, &AppModel::changed, this, [this] {
        checks_->noticeSettings();
        render();
    });
    connect(checks_, &DownloadReviewChecks::changed, this, &DownloadReviewSheet::render);
    // Starting a quality check removes the sentence of an earlier failed submission, which no
    // longer describes what is going on.
    connect(checks_, &DownloadReviewChecks::qualityCheckStarted, this, [this] { setError({}); });
    render();
}

// The disconnect comes first so that a signal sent by deactivate() cannot call render() on a sheet
// that is being destroyed. checks_ is a child object of the sheet and is deleted later, by the
// QObject base, so the pointer is still valid here.
DownloadReviewSheet::~DownloadReviewSheet() {
    disconnect(checks_, nullptr, this, nullptr);
    checks_->deactivate();
}

void DownloadReviewSheet::build() {
    setMinimumSize(Frame::width, Frame::height);
    // The sheet stands on the content canvas (its background role) and
    // selects in the accent, both of the palette it has now.
    PaletteTint::follow(*this, {QPalette::Highlight}, &TavroVisualStyle::accent);

    auto* sheet = new QVBoxLayout(this);
    sheet->setContentsMargins(Frame::inset, Frame::inset, Frame::inset, Frame::inset);
    sheet->setSpacing(Frame::partSpacing);

    auto* title = new QLabel(QStringLiteral("Review download"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Scales the dialog font instead of setting a fixed size, so the title follows the user's
    // font: 10 pt becomes 14 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);
    sheet->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("review-form"));
    // Lets the form take the width of the viewport, which the word-wrapped labels need in order to
    // wrap to the sheet instead of keeping their own width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sheet grows until the form needs no scrolling; only a screen too
    // small for it shows the scroll bars.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* form = new QWidget(scroll);
    form->setBackgroundRole(QPalette::Base);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 4, 0);
    rows->setSpacing(Frame::rowSpacing);

    rows->addWidget(heading(QStringLiteral("URL"), form));
    auto* link = new QLabel(DisplayText::link(url_), form);
    link->setObjectName(QStringLiteral("review-url"));
    link->setWordWrap(true);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(link);

    rows->addWidget(heading(QStringLiteral("Link type (from URL)"), form));
    kind_ = new QLabel(form);
    kind_->setObjectName(QStringLiteral("review-kind"));
    rows->addWidget(kind_);

    rows->addWidget(heading(QStringLiteral("Save to"), form));
    destinationFields_ = new DownloadDestinationFields(model_, form);
    rows->addWidget(destinationFields_);
    connect(destinationFields_, &DownloadDestinationFields::destinationChanged, this,
            [this](const DownloadDestination& destination) {
                // destination_ is the copy that validation and submission read, so it is stored
                // before anything redraws. setError() redraws only if there was an error to clear,
                // hence the separate render() for the usual case without one.
                destination_ = destination;
                setError({});
                render();
            });

    auto* pickers = new QHBoxLayout;
    queue_ = new QComboBox(form);
    setAccessibilityIdentity(*queue_, QStringLiteral("review-queue"), QStringLiteral("Queue"));
    category_ = new QComboBox(form);
    setAccessibilityIdentity(*category_, QStringLiteral("review-category"), QStringLiteral("Category"));
    auto* queueTitle = new QLabel(QStringLiteral("Queue"), form);
    queueTitle->setBuddy(queue_);
    auto* categoryTitle = new QLabel(QStringLiteral("Category"), form);
    categoryTitle->setBuddy(category_);
    pickers->addWidget(queueTitle);
    pickers->addWidget(queue_, 1);
    pickers->addWidget(categoryTitle);
    pickers->addWidget(category_, 1);
    rows->addLayout(pickers);
    // activated is emitted for a choice by the user and not for setCurrentIndex(), so the redraw
    // that follows cannot lead back into this handler. The same holds for the other pickers of the
    // sheet.
    connect(queue_, &QComboBox::activated, this, [this](int index) {
        queueId_ = chosenId(*queue_, index);
        render();
    });
    connect(category_, &QComboBox::activated, this, [this](int index) {
        categoryId_ = chosenId(*category_, index);
        render();
    });

    rows->addWidget(note(QStringLiteral("A chosen folder overrides category routing. Saved links use the routing and "
                                        "default folder in effect when they start."),
                         form, true));

    auto* startRow = new QHBoxLayout;
    start_ = new QComboBox(form);
    // The entry order is fixed: render() selects index 0 for now and 1 for later, while the
    // handler below reads the bool stored with the entry. A new entry has to keep both in step.
    start_->addItem(QStringLiteral("Download now"), false);
    start_->addItem(QStringLiteral("Download later"), true);
    setAccessibilityIdentity(*start_, QStringLiteral("review-start"), QStringLiteral("When to download"));
    auto* startTitle = new QLabel(QStringLiteral("Start"), form);
    startTitle->setBuddy(start_);
    startRow->addWidget(startTitle);
    startRow->addWidget(start_);
    startRow->addStretch();
    rows->addLayout(startRow);
    connect(start_, &QComboBox::activated, this, [this](int index) {
        downloadLater_ = start_->itemData(index).toBool();
        render();
    });

    stoppedQueue_ = new QLabel(
        QStringLiteral("This queue is stopped. New queued work waits until you start the queue."), form);
    stoppedQueue_->setObjectName(QStringLiteral("review-stopped-queue"));
    stoppedQueue_->setWordWrap(true);
    tint(*stoppedQueue_, &TavroVisualStyle::warning);
    rows->addWidget(stoppedQueue_);
    laterNote_ = new QLabel(QStringLiteral("Find this link in Saved. Links may expire."), form);
    laterNote_->setObjectName(QStringLiteral("review-later-note"));
    laterNote_->setWordWrap(true);
    rows->addWidget(laterNote_);

    // The group is created as a child of the sheet; adding it to this layout moves it under the
    // form, so it scrolls with the other rows. qualityRows_ is handled the same way.
    outputGroup_ = buildOutputGroup();
    rows->addWidget(outputGroup_);

    force_ = new QCheckBox(QStringLiteral("Download again even if already saved"), form);
    force_->setObjectName(QStringLiteral("review-force"));
    rows->addWidget(force_);
    // No redraw here, because nothing else on the sheet depends on this flag. render() does not
    // set the checkbox either, so the box and forceDownload_ stay equal only as long as this
    // handler is the one place that writes the flag.
    connect(force_, &QCheckBox::toggled, this, [this](bool on) { forceDownload_ = on; });

    sizeRow_ = new QWidget(form);
    auto* sizeLayout = new QVBoxLayout(sizeRow_);
    sizeLayout->setContentsMargins(0, 0, 0, 0);
    checkSize_ = new QPushButton(QStringLiteral("Check file size"), sizeRow_);
    checkSize_->setObjectName(QStringLiteral("review-check-size"));
    // In a dialog an auto-default button becomes the default while it has the focus. Turning that
    // off here, and on the other secondary buttons, leaves Enter with the primary button.
    checkSize_->setAutoDefault(false);
    sizeStatus_ = new QLabel(sizeRow_);
    sizeStatus_->setObjectName(QStringLiteral("review-size-status"));
    sizeStatus_->setWordWrap(true);
    auto* sizeButtonRow = new QHBoxLayout;
    sizeButtonRow->addWidget(checkSize_);
    sizeButtonRow->addStretch();
    sizeLayout->addLayout(sizeButtonRow);
    sizeLayout->addWidget(sizeStatus_);
    rows->addWidget(sizeRow_);
    // The click goes straight to the checks object. Its changed signal, connected in the
    // constructor, brings the progress and the result back through render().
    connect(checkSize_, &QPushButton::clicked, checks_, &DownloadReviewChecks::checkFileSize);

    rows->addWidget(heading(QStringLiteral("Quality"), form));
    original_ = new QLabel(QStringLiteral("Original media \u2014 no reported-height selection."), form);
    original_->setObjectName(QStringLiteral("review-original"));
    rows->addWidget(original_);
    qualityRows_ = buildQualityRows();
    rows->addWidget(qualityRows_);

    rows->addWidget(note(QStringLiteral("Quality is checked on request. Audio conversion runs locally with ffmpeg."),
                         form, true));
    rows->addWidget(note(QStringLiteral("For sign-in or expired links, play the source in your browser and save "
                                        "through the extension. Desktop paste does not use browser cookies."),
                         form, false));
    rows->addStretch();
    scroll->setWidget(form);
    WheelGuard::install(*form);
    sheet->addWidget(scroll, 1);

    errorLine_ = new QWidget(this);
    auto* errorLayout = new QHBoxLayout(errorLine_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorIcon_ = new QLabel(errorLine_);
    errorText_ = new QLabel(errorLine_);
    errorText_->setObjectName(QStringLiteral("review-error"));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Caps the message at four lines so a long one cannot squeeze the form: with a line spacing of
    // 17 pixels the label stops at 68. Text beyond that is cut off, which is why render() also
    // puts the full message in the tooltip.
    errorText_->setMaximumHeight(errorText_->fontMetrics().lineSpacing() * Frame::errorLines);
    errorLayout->addWidget(errorIcon_, 0, Qt::AlignTop);
    errorLayout->addWidget(errorText_, 1);
    sheet->addWidget(errorLine_);

    auto* footer = new QHBoxLayout;
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("review-cancel"));
    cancel_->setAutoDefault(false);
    // Created without a caption, because render() picks it from the start choice and the
    // submission state.
    primary_ = new QPushButton(this);
    primary_->setObjectName(QStringLiteral("review-primary"));
    primary_->setDefault(true);
    QPalette prominent = primary_->palette();
    prominent.setColor(QPalette::Button, TavroVisualStyle::primaryAction());
    prominent.setColor(QPalette::ButtonText, Qt::white);
    primary_->setPalette(prominent);
    footer->addWidget(cancel_);
    footer->addStretch();
    footer->addWidget(primary_);
    sheet->addLayout(footer);
    disableWhileBusy(cancel_);
    connect(cancel_, &QPushButton::clicked, this, &DownloadReviewSheet::reject);
    connect(primary_, &QPushButton::clicked, this, &DownloadReviewSheet::primaryAction);
}

QWidget* DownloadReviewSheet::buildOutputGroup() {
    auto* group = new QWidget(this);
    auto* layout = new QFormLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    output_ = new QComboBox(group);
    setAccessibilityIdentity(*output_, QStringLiteral("review-output"), QStringLiteral("Output"));
    // The entries must stay in the order of AudioChoice: the handler casts the index to the enum
    // and render() casts the enum back to an index. Index 2, for example, is both "MP3 audio" and
    // AudioChoice::mp3. Inserting or reordering an entry without changing the enum would submit a
    // different output than the one shown.
    output_->addItem(QStringLiteral("Video"), audioValue(AudioChoice::video));
    output_->addItem(QStringLiteral("Original audio"), audioValue(AudioChoice::original));
    output_->addItem(QStringLiteral("MP3 audio"), audioValue(AudioChoice::mp3));
    output_->addItem(QStringLiteral("M4A audio"), audioValue(AudioChoice::m4a));
    layout->addRow(QStringLiteral("Output"), output_);
    connect(output_, &QComboBox::activated, this, [this](int index) {
        audio_ = static_cast<AudioChoice>(index);
        render();
    });

    subtitleRows_ = new QWidget(group);
    auto* subtitles = new QFormLayout(subtitleRows_);
    subtitles->setContentsMargins(0, 0, 0, 0);
    trackRow_ = new QWidget(subtitleRows_);
    auto* trackLayout = new QHBoxLayout(trackRow_);
    trackLayout->setContentsMargins(0, 0, 0, 0);
    tracks_ = new QComboBox(trackRow_);
    setAccessibilityIdentity(*tracks_, QStringLiteral("review-subtitle-tracks"), QStringLiteral("Available subtitles"));
    trackLayout->addWidget(new QLabel(QStringLiteral("Available subtitles"), trackRow_));
    trackLayout->addWidget(tracks_, 1);
    subtitles->addRow(trackRow_);
    // The entry's value is a position in the reported tracks, so "1" means the second one. The
    // empty value of "None / custom" fails the conversion, leaves ok false and clears the track.
    // The range test is made against the list as it is now, so a position that no longer exists
    // also clears the track instead of reading past the end.
    connect(tracks_, &QComboBox::activated, this, [this](int index) {
        bool ok = false;
        const int track = tracks_->itemData(index).toString().toInt(&ok);
        const auto& reported = checks_->subtitles();
        if (ok && track >= 0 && static_cast<std::size_t>(track) < reported.size())
            checks_->selectSubtitleTrack(reported[static_cast<std::size_t>(track)]);
        else
            checks_->selectSubtitleTrack(std::nullopt);
    });

    subtitleLanguage_ = new QLineEdit(subtitleRows_);
    subtitleLanguage_->setPlaceholderText(QStringLiteral("Subtitle language (optional, for example en)"));
    setAccessibilityIdentity(*subtitleLanguage_, QStringLiteral("review-subtitle-language"),
                             QStringLiteral("Subtitle language (optional, for example en)"));
    subtitles->addRow(subtitleLanguage_);
    // textEdited reports typing only, not setText(), so the text render() writes is not sent back
    // to the checks. The language, the chosen track and the automatic captions flag are kept by
    // the checks object, not by the sheet.
    connect(subtitleLanguage_, &QLineEdit::textEdited, this,
            [this](const QString& text) { checks_->setSubtitleLanguage(text.toStdString()); });

    subtitleFile_ = new QComboBox(subtitleRows_);
    setAccessibilityIdentity(*subtitleFile_, QStringLiteral("review-subtitle-format"), QStringLiteral("Subtitle file"));
    // Here the enum value is stored with the entry and looked up with findData() in render(), so
    // unlike the output picker the order of these entries is free.
    subtitleFile_->addItem(QStringLiteral("VTT"), static_cast<int>(MediaOutput::Subtitle::vtt));
    subtitleFile_->addItem(QStringLiteral("SRT"), static_cast<int>(MediaOutput::Subtitle::srt));
    subtitles->addRow(QStringLiteral("Subtitle file"), subtitleFile_);
    connect(subtitleFile_, &QComboBox::activated, this, [this](int index) {
        subtitleFormat_ = static_cast<MediaOutput::Subtitle>(subtitleFile_->itemData(index).toInt());
    });

    automaticSubtitles_ = new QCheckBox(QStringLiteral("Allow automatic captions"), subtitleRows_);
    automaticSubtitles_->setObjectName(QStringLiteral("review-automatic-subtitles"));
    subtitles->addRow(automaticSubtitles_);
    connect(automaticSubtitles_, &QCheckBox::toggled, this, [this](bool on) { checks_->setAutomaticSubtitles(on); });

    layout->addRow(subtitleRows_);
    return group;
}

QWidget* DownloadReviewSheet::buildQualityRows() {
    auto* rows = new QWidget(this);
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* ceilingRow = new QHBoxLayout;
    // Left empty here; render() adds "Automatic" and the reported heights, and refills the list
    // when the checks report others.
    ceiling_ = new QComboBox(rows);
    setAccessibilityIdentity(*ceiling_, QStringLiteral("review-quality-ceiling"), QStringLiteral("Quality ceiling"));
    auto* ceilingTitle = new QLabel(QStringLiteral("Quality ceiling"), rows);
    ceilingTitle->setBuddy(ceiling_);
    ceilingRow->addWidget(ceilingTitle);
    ceilingRow->addWidget(ceiling_);
    ceilingRow->addStretch();
    layout->addLayout(ceilingRow);
    connect(ceiling_, &QComboBox::activated, this, [this](int index) {
        const QString value = ceiling_->itemData(index).toString();
        // The empty value of "Automatic" becomes nullopt, meaning no explicit ceiling. Any other
        // value is the plain height render() stored, so "1080" becomes 1080.
        checks_->setSelectedHeight(value.isEmpty() ? std::nullopt : std::optional<std::int64_t>(value.toLongLong()));
    });

    layout->addWidget(note(QStringLiteral("An explicit ceiling uses reported video height; it does not promise exact "
                                          "pixels or conversion."),
                           rows, true));
    appCap_ = note(QString(), rows, true);
    appCap_->setObjectName(QStringLiteral("review-app-cap"));
    layout->addWidget(appCap_);

    checkQuality_ = new QPushButton(rows);
    checkQuality_->setObjectName(QStringLiteral("review-check-quality"));
    checkQuality_->setAutoDefault(false);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(checkQuality_);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    connect(checkQuality_, &QPushButton::clicked, checks_, &DownloadReviewChecks::check);

    checkStatus_ = new QLabel(rows);
    checkStatus_->setObjectName(QStringLiteral("review-check-status"));
    checkStatus_->setWordWrap(true);
    checkStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(checkStatus_);
    return rows;
}

// A category picked by the user wins over the one the model matches to the link. With neither the
// result is nullopt, and the folder is then worked out without a category.
std::optional<std::string> DownloadReviewSheet::routingCategory() const {
    if (categoryId_) return categoryId_;
    if (const auto matching = model_.matchingCategory(url_)) return matching->id;
    return std::nullopt;
}

// Passes the current destination_, whereas render() passes nullopt to get the folder shown as the
// default for routing.
std::string DownloadReviewSheet::effectiveFolder() const {
    return model_.destinationFolder(destination_, routingCategory());
}

// Builds a fresh snapshot from the sheet's fields and the checks and changes nothing, so it can be
// called at any time, also before the destination has been validated.
PastedLinkChoices DownloadReviewSheet::choices() const {
    PastedLinkChoices choices;
    // A height ceiling is sent for video only. If the user picks 720 and then switches to MP3, the
    // checks still hold 720 but the submitted choices carry no limit; switching back to video
    // applies it again.
    if (audio_ == AudioChoice::video) choices.heightLimit = checks_->selectedHeight();
    choices.downloadLater = downloadLater_;
    MediaOutput output;
    switch (audio_) {
        case AudioChoice::video:
            break;
        case AudioChoice::original:
            output.audio = MediaOutput::Audio::original;
            break;
        case AudioChoice::mp3:
            output.audio = MediaOutput::Audio::mp3;
            break;
        case AudioChoice::m4a:
            output.audio = MediaOutput::Audio::m4a;
            break;
    }
    // Without a language the subtitle controls mean nothing, whatever they
    // show.
    if (!checks_->subtitleLanguage().empty()) {
        output.subtitleLanguage = checks_->subtitleLanguage();
        output.subtitleFormat = subtitleFormat_;
        output.automaticSubtitles = checks_->automaticSubtitles();
    }
    choices.output = output;
    choices.forceDownload = forceDownload_;
    // An untouched destination leaves the folder to routing.
    if (destination_ != DownloadDestination{}) choices.destination = destination_;
    choices.queueId = queueId_;
    choices.categoryId = categoryId_;
    choices.checkedBytes = checks_->checkedBytes();
    return choices;
}

void DownloadReviewSheet::primaryAction() {
    // The button is disabled in both of these states, but this method is public and can be called
    // without it, so the test is repeated here to prevent a second submission or one in the middle
    // of a check.
    if (model_.state().isSubmittingURL || checks_->isChecking()) return;
    // The destination rules of the whole system, the ones the queue applies
    // again at admission.
    try {
        validate(destination_);
    } catch (const EngineError& error) {
        setError(DisplayText::text(error.message()));
        return;
    } catch (...) {
        setError(QStringLiteral("Check the folder and filename."));
        return;
    }
    const auto job = CaptureJob::fromPastedURL(url_);
    // A plain file that is to be downloaded now needs a size status first. With an empty status
    // this press only starts the check and returns; nothing in the sheet submits by itself
    // afterwards, so the user sees the result and presses again, and the status that is now set
    // lets that press through. Saving for later skips this step.
    if (!downloadLater_ && job && job->kind == MediaKind::file && checks_->fileSizeStatus().empty()) {
        checks_->checkFileSize();
        return;
    }
    // The choices are copied before the check is stopped, so whatever stopping resets cannot alter
    // what is submitted.
    const PastedLinkChoices submitted = choices();
    checks_->stopCheck();
    // Calling an empty std::function would throw, so a sheet created without a submit closure does
    // nothing here.
    if (!submit_) return;
    // The answer may arrive after the sheet was closed or deleted. The QPointer becomes null on
    // deletion, so the closure can test for that where a captured this would dangle.
    QPointer<DownloadReviewSheet> self(this);
    submit_(submitted, [self](bool accepted) {
        // The presenter closes the sheet after an acceptance; a sheet closed
        // meanwhile is not touched.
        if (accepted || !self || !self->isOpen()) return;
        // The reason for the refusal is taken from the model's status text at the moment the
        // answer arrives; the callback itself carries only the bool.
        self->setError(DisplayText::text(self->model_.state().status));
    });
}

// An empty string clears the error and hides its line. An unchanged message returns early without
// a redraw, so callers that need one in any case have to call render() themselves.
void DownloadReviewSheet::setError(QString error) {
    if (error == error_) return;
    error_ = std::move(error);
    render();
}

void DownloadReviewSheet::render() {
    const AppModelState& state = model_.state();
    const bool submitting = state.isSubmittingURL;
    // Passed on at every redraw, so the sheet becomes busy when the model starts submitting and is
    // released when it stops, whichever way the submission ended.
    setBusy(submitting);
    const auto job = CaptureJob::fromPastedURL(url_);
    // Plain flags rather than an optional kind: GCC's release build warns
    // that the optional's value may be read uninitialised when it is not.
    const bool fileLink = job && job->kind == MediaKind::file;
    const bool pageLink = job && job->kind == MediaKind::page;
    // Files and progressive media have no heights to choose from, so they show the "Original
    // media" line in place of the quality rows. A page, or a link for which no job could be made,
    // shows the quality rows.
    const bool original = fileLink || (job && job->kind == MediaKind::progressive);

    kind_->setText(fileLink   ? QStringLiteral("File link")
                   : pageLink ? QStringLiteral("Watch page")
                                             : QStringLiteral("Media link"));

    destinationFields_->setDestination(destination_);
    // What applies while no folder is chosen, so "Use routing" shows it at
    // once.
    destinationFields_->setDefaultFolder(model_.destinationFolder(std::nullopt, routingCategory()));

    Options queues{{QStringLiteral("Default"), QString()}};
    // Stays null unless a chosen id matches a queue in the list, so with "Default" selected the
    // stopped-queue note is hidden. It points into the model's state and must not be kept beyond
    // this call.
    const NamedDownloadQueue* selectedQueue = nullptr;
    for (const auto& queue : state.workspace.queues) {
        QString label = DisplayText::text(queue.name);
        if (queue.stopped) label += QStringLiteral(" (stopped)");
        queues.emplace_back(label, QString::fromStdString(queue.id));
        if (queueId_ && queue.id == *queueId_) selectedQueue = &queue;
    }
    fill(*queue_, queues, optionValue(queueId_));

    const auto matching = model_.matchingCategory(url_);
    // The first entry names the category that applies without a choice, such as "Automatic
    // (Music)" when the link matches a category called Music. Its value is empty, so selecting it
    // clears categoryId_.
    Options categories{{matching ? QStringLiteral("Automatic (") + DisplayText::text(matching->name) + u')'
                                 : QStringLiteral("Automatic"),
                        QString()}};
    for (const auto& category : state.workspace.categories)
        categories.emplace_back(DisplayText::text(category.name), QString::fromStdString(category.id));
    fill(*category_, categories, optionValue(categoryId_));

    {
        const QSignalBlocker quiet(start_);
        start_->setCurrentIndex(downloadLater_ ? 1 : 0);
    }
    start_->setEnabled(!submitting);
    // The note concerns work that is queued now, so it gives way to the Saved note when the link
    // is only kept for later.
    stoppedQueue_->setVisible(selectedQueue != nullptr && selectedQueue->stopped && !downloadLater_);
    laterNote_->setVisible(downloadLater_);

    // Hidden only when the link is known to be a plain file; a link without a job still gets the
    // output choice. The subtitle rows inside are stricter and need a job whose kind uses the page
    // extractor.
    outputGroup_->setVisible(!job || job->kind != MediaKind::file);
    {
        const QSignalBlocker quiet(output_);
        output_->setCurrentIndex(static_cast<int>(audio_));
    }
    subtitleRows_->setVisible(job && usesPageExtractor(job->kind));
    const auto& reported = checks_->subtitles();
    trackRow_->setVisible(!reported.empty());
    Options tracks{{QStringLiteral("None / custom"), trackValue(-1)}};
    int selectedTrack = -1;
    for (std::size_t i = 0; i < reported.size(); ++i) {
        tracks.emplace_back(DownloadReviewChecks::trackLabel(reported[i]), trackValue(static_cast<int>(i)));
        // If the list holds two equal tracks, the first is shown as selected. With no track
        // selected the comparison is false for each entry, the index stays -1, and trackValue()
        // turns that into the empty value of "None / custom".
        if (checks_->selectedSubtitleTrack() == reported[i] && selectedTrack < 0) selectedTrack = static_cast<int>(i);
    }
    fill(*tracks_, tracks, trackValue(selectedTrack));
    const QString language = QString::fromStdString(checks_->subtitleLanguage());
    // setText() moves the cursor to the end and drops the undo history. Writing only a different
    // text keeps the cursor in place when the redraw was caused by the user's own typing in the
    // middle of the word.
    if (subtitleLanguage_->text() != language) {
        const QSignalBlocker quiet(subtitleLanguage_);
        subtitleLanguage_->setText(language);
    }
    {
        // setChecked() emits toggled on a change, and that handler writes to the checks. Without
        // the blocker, showing their value would set it again in the middle of a redraw.
        const QSignalBlocker quiet(automaticSubtitles_);
        automaticSubtitles_->setChecked(checks_->automaticSubtitles());
    }
    {
        const QSignalBlocker quiet(subtitleFile_);
        subtitleFile_->setCurrentIndex(subtitleFile_->findData(static_cast<int>(subtitleFormat_)));
    }

    // Both check buttons and the primary button go by this one flag, so while it is set no second
    // check and no submission can be started from the sheet.
    const bool checking = checks_->isChecking();
    sizeRow_->setVisible(fileLink && !downloadLater_);
    checkSize_->setText(checking ? QStringLiteral("Checking\u2026") : QStringLiteral("Check file size"));
    checkSize_->setEnabled(!checking && !submitting);
    const QString sizeStatus = DisplayText::text(checks_->fileSizeStatus());
    sizeStatus_->setText(sizeStatus);
    sizeStatus_->setVisible(!sizeStatus.isEmpty());

    original_->setVisible(original);
    qualityRows_->setVisible(!original);
    Options ceilings{{QStringLiteral("Automatic"), QString()}};
    for (const std::int64_t height : checks_->heights())
        ceilings.emplace_back(DownloadReviewChecks::heightLabel(height), QString::number(height));
    const auto& chosenHeight = checks_->selectedHeight();
    // A chosen height that is missing from the reported ones leaves the picker without a
    // selection: with 1080 and 720 reported and 1440 chosen, no entry is marked.
    fill(*ceiling_, ceilings, chosenHeight ? QString::number(*chosenHeight) : QString());
    const auto& appCap = model_.settings().maxHeight;
    appCap_->setText(appCap ? QStringLiteral("Current app cap: %1p").arg(*appCap)
                            : QStringLiteral("Current app cap: highest available"));
    checkQuality_->setText(checking ? QStringLiteral("Checking\u2026") : QStringLiteral("Check available quality"));
    checkQuality_->setEnabled(!checking && !submitting);
    const QString status = DisplayText::text(checks_->checkStatus());
    checkStatus_->setText(status);
    // The prefix tells a screen reader what the sentence is about, since the label has no visible
    // title of its own.
    checkStatus_->setAccessibleName(QStringLiteral("Quality check status: ") + status);

    errorLine_->setVisible(!error_.isEmpty());
    errorText_->setText(error_);
    errorText_->setToolTip(error_);
    errorText_->setAccessibleName(QStringLiteral("Download could not be submitted: ") + error_);
    tint(*errorText_, &TavroVisualStyle::error);
    PaletteTint::showSymbol(*errorIcon_, QStringLiteral("exclamationmark.triangle.fill"),
                            errorText_->fontMetrics().height(), &TavroVisualStyle::error);

    cancel_->setEnabled(!submitting);
    // The start choice selects the pair of captions and the submission state the one within it:
    // "Save for later" turns into "Saving…", and "Download" into "Submitting…".
    primary_->setText(downloadLater_ ? (submitting ? QStringLiteral("Saving\u2026") : QStringLiteral("Save for later"))
                                     : (submitting ? QStringLiteral("Submitting\u2026") : QStringLiteral("Download")));
    primary_->setEnabled(!submitting && !checking);
}

void DownloadReviewSheet::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    // A window can be shown more than once, for example after being minimised. The flag limits the
    // automatic size check to the first time, so a later show event does not repeat the request.
    if (appeared_) return;
    appeared_ = true;
    if (checkFileSizeOnOpen_) checks_->checkFileSize();
}

void DownloadReviewSheet::done(int result) {
    // The base class goes first because it may refuse to close while the sheet is busy. isOpen()
    // then tells whether it really closed; if it did not, the checks stay active for the sheet
    // that is still on screen.
    SheetDialog::done(result);
    // Gone from the screen: whatever check still runs is stopped and its
    // result never reaches the sheet.
    if (!isOpen()) checks_->deactivate();
}

}  // namespace tavro
