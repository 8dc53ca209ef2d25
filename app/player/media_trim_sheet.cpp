/*
 * Builds the trim sheet: one dialog that either cuts a single clip from a media file or splits the
 * file at its chapters. The constructor makes the widgets, shows the first state and starts a
 * probe on the thread pool that fills in duration, streams and chapters. Handlers change the
 * sheet's state and then call refresh(), which derives texts, visibility and enabled state from
 * it. Both exports go through runExport(), which locks the controls, works on the pool and brings
 * the outcome back to the sheet. The probe and the running export each have a stop source, and
 * done() and the destructor ask both to stop.
 */
#include "app/player/media_trim_sheet.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>


#include "app/model/app_model.h"
#include "app/player/editable_timestamp.h"
#include "app/style/elided_label.h"
#include "app/sheets/display_text.h"
#include "app/sheets/gui_continuation.h"
#include "app/sheets/sheet_chrome.h"
#include "app/style/palette_tint.h"
#include "app/style/qt_text.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_visual_style.h"
#include "core/media/chapter_naming.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/media/media_probe.h"
#include "core/model/display_formats.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Ties both text roles to the same colour source, so a widget takes the colour whichever of the
// two roles it draws its text with.
void paintText(QWidget* widget, PaletteColour colour) {
    PaletteTint::follow(*widget, {QPalette::WindowText, QPalette::Text}, std::move(colour));
}

QLabel* metadataLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TavroVisualStyle::metadata());
    paintText(label, &TavroVisualStyle::secondaryText);
    return label;
}

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The accessible name is taken from the title as it is now. A button whose title changes later
// needs its name set again, as refresh() does for the primary button, which is made with an empty
// title.
QPushButton* button(const QString& title, const QString& help, const QString& identifier, QWidget* parent) {
    auto* result = new QPushButton(title, parent);
    result->setObjectName(identifier);
    result->setToolTip(help);
    result->setAccessibleName(title);
    // Return belongs to the primary button alone.
    result->setAutoDefault(false);
    return result;
}

// A line with a symbol before its text, in one colour: the probe's and the
// tools' warnings and the run's error.
QLabel* notice(const PaletteColour& colour, const QString& identifier, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(identifier);
    label->setWordWrap(true);
    // Messages can hold paths and tool output. As plain text, a name with angle brackets shows as
    // written and is not read as markup.
    label->setTextFormat(Qt::PlainText);
    paintText(label, colour);
    return label;
}

// The label behind its symbol; the row shows and hides with the label's
// message.
QWidget* noticeRow(const QString& symbol, QLabel* label, const PaletteColour& colour, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    PaletteTint::showSymbol(*icon, symbol, 14, colour);
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    // The label must stay a direct child of the row: refresh() has no pointer to the row and
    // reaches it through the label's parentWidget() to show or hide symbol and text together.
    label->setParent(row);
    layout->addWidget(label, 1);
    return row;
}

// A small spinner, or with reduced motion a still hourglass.
QWidget* busyIndicator(bool reduceMotion, QWidget* parent) {
    if (reduceMotion) {
        auto* hourglass = new QLabel(parent);
        PaletteTint::showSymbol(*hourglass, QStringLiteral("hourglass"), 14, &TavroVisualStyle::secondaryText);
        hourglass->setObjectName(QStringLiteral("hourglass"));
        return hourglass;
    }
    auto* spinner = new QProgressBar(parent);
    // An equal minimum and maximum of 0 puts the bar in its indeterminate state, so it moves
    // without a value to report.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    spinner->setObjectName(QStringLiteral("spinner"));
    return spinner;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// The text follows the mode passed in, which runExport() fixes at the start of the run.
QString canceledText(EditorMode mode) {
    return QString::fromUtf8(mode == EditorMode::trim ? TrimSheetText::trimCanceled : TrimSheetText::splitCanceled);
}

}  // namespace

MediaTrimSheet::MediaTrimSheet(QWidget* parent, AppModel& model, PlayingItem item, std::function<void()> onClose,
                               MediaTrimSheetOptions options)
    : SheetDialog(parent, QStringLiteral("mediaTrimSheet"), QStringLiteral("Trim Clip and Split by Chapters")),
      model_(&model),
      item_(std::move(item)),
      onClose_(std::move(onClose)),
      options_(options),
      pool_(options.pool != nullptr ? options.pool : QThreadPool::globalInstance()),
      // Looked up once: each lookup walks the search path.
      ffmpeg_(model.ffmpegLocation()),
      ffprobe_(model.ffprobeLocation()),
      probeStop_(std::make_shared<std::stop_source>()) {
    setMinimumSize(TrimSheetMetrics::kMinimumWidth, TrimSheetMetrics::kMinimumHeight);
    resize(TrimSheetMetrics::kIdealWidth, TrimSheetMetrics::kIdealHeight);

    auto* column = new QVBoxLayout(this);
    buildHeader(column);
    buildModePicker(column);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always there, the width for the content stays the same when sections appear or
    // go, so wrapped texts don't reflow.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* contentColumn = new QVBoxLayout(content);

    probeStatus_ = new QWidget(content);
    auto* probeRow = new QHBoxLayout(probeStatus_);
    probeRow->setContentsMargins(0, 6, 0, 6);
    probeRow->addWidget(busyIndicator(options_.reduceMotion, probeStatus_));
    probeRow->addWidget(metadataLabel(QStringLiteral("Inspecting media streams and chapters\u2026"), probeStatus_));
    probeRow->addStretch(1);
    contentColumn->addWidget(probeStatus_);

    const PaletteColour warning = &TavroVisualStyle::warning;
    probeErrorLabel_ = notice(warning, QStringLiteral("probeError"), content);
    contentColumn->addWidget(noticeRow(QStringLiteral("exclamationmark.triangle.fill"), probeErrorLabel_, warning, content));
    ffmpegWarning_ = notice(warning, QStringLiteral("ffmpegMissing"), content);
    ffmpegWarning_->setText(QString::fromUtf8(TrimSheetText::ffmpegMissing));
    contentColumn->addWidget(noticeRow(QStringLiteral("exclamationmark.triangle.fill"), ffmpegWarning_, warning, content));

    // The section builders make their widgets as children of the sheet; the new parent moves them
    // into the scrolled content before its layout takes them.
    trimSection_ = buildTrimSection();
    trimSection_->setParent(content);
    contentColumn->addWidget(trimSection_);
    chaptersSection_ = buildChaptersSection();
    chaptersSection_->setParent(content);
    contentColumn->addWidget(chaptersSection_);
    auto* accuracy = buildAccuracyAndDestination();
    accuracy->setParent(content);
    contentColumn->addWidget(accuracy);

    const PaletteColour error = &TavroVisualStyle::error;
    errorLabel_ = notice(error, QStringLiteral("trimError"), content);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    contentColumn->addWidget(noticeRow(QStringLiteral("exclamationmark.triangle.fill"), errorLabel_, error, content));
    auto* results = buildResultRows();
    results->setParent(content);
    contentColumn->addWidget(results);
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    column->addWidget(divider(this));
    buildFooter(column);

    // This must come after all the builders, because refresh() uses the widget pointers they set
    // without checking them. The probe starts last, since it calls refresh() too and ends right
    // here in the constructor when ffprobe is not found.
    refresh();
    loadMediaMetadata();
}

// Only asks the work to stop and does not wait for it. The workers hold their own token or shared
// stop source, so these stay valid after the sheet is gone.
MediaTrimSheet::~MediaTrimSheet() {
    probeStop_->request_stop();
    if (exportStop_) exportStop_->request_stop();
}

// --- Pieces of the sheet

void MediaTrimSheet::buildHeader(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    PaletteTint::showSymbol(*icon, QStringLiteral("scissors"), 24, &TavroVisualStyle::accent);
    row->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* title = headline(DisplayText::text(item_.title), this);
    title->setObjectName(QStringLiteral("trimTitle"));
    names->addWidget(title);
    summaryLine_ = metadataLabel(QString(), this);
    summaryLine_->setObjectName(QStringLiteral("metadataSummaryLine"));
    names->addWidget(summaryLine_);
    row->addLayout(names, 1);
    // An empty place in the header row. The pill is made by refresh(), which may replace it after
    // the probe without disturbing the rest of the row.
    pillSlot_ = new QWidget(this);
    auto* slotLayout = new QHBoxLayout(pillSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pillSlot_);
    column->addLayout(row);
}

// The two buttons form an exclusive group, so one of them is checked at a time. They are connected
// by clicked and not by toggled, because refresh() sets their checked state itself and must not
// call setMode() again by doing so.
void MediaTrimSheet::buildModePicker(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("Mode"), this);
    row->addWidget(label);
    row->addSpacing(8);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    trimModeButton_ = button(QStringLiteral("Trim Clip"), QString(), QStringLiteral("modeTrim"), this);
    chaptersModeButton_ =
        button(QStringLiteral("Split by Chapters"), QString(), QStringLiteral("modeChapters"), this);
    for (QPushButton* segment : {trimModeButton_, chaptersModeButton_}) {
        segment->setCheckable(true);
        group->addButton(segment);
        row->addWidget(segment);
    }
    trimModeButton_->setChecked(true);
    connect(trimModeButton_, &QPushButton::clicked, this, [this] { setMode(EditorMode::trim); });
    connect(chaptersModeButton_, &QPushButton::clicked, this, [this] { setMode(EditorMode::chapters); });
    row->addStretch(1);
    column->addLayout(row);
}

QWidget* MediaTrimSheet::buildTrimSection() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(headline(QStringLiteral("Clip range"), section));

    // A fixed-width font keeps the digits of both time fields in step; the style hint leads the
    // font matching when no family of that name is found.
    QFont digits = font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    const QString hint = QStringLiteral("Enter seconds, MM:SS, or H:MM:SS");
    auto* fields = new QHBoxLayout;
    // Makes one captioned time field and adds it to the row. The format hint is given as
    // accessible description, so a screen reader can say it apart from the field's name.
    auto field = [&](const QString& caption, const QString& name, const QString& identifier) {
        auto* box = new QVBoxLayout;
        box->addWidget(metadataLabel(caption, section));
        auto* edit = new QLineEdit(section);
        edit->setObjectName(identifier);
        edit->setFont(digits);
        edit->setAccessibleName(name);
        edit->setAccessibleDescription(hint);
        box->addWidget(edit);
        fields->addLayout(box);
        return edit;
    };
    startEdit_ = field(QStringLiteral("Start (H:MM:SS or seconds)"), QStringLiteral("Clip start time"),
                       QStringLiteral("clipStart"));
    startEdit_->setPlaceholderText(QStringLiteral("0:00"));
    // Real text and not just the placeholder: runTrim() parses what the field holds, so an
    // untouched sheet starts the clip at zero.
    startEdit_->setText(QStringLiteral("0:00"));
    endEdit_ = field(QStringLiteral("End (H:MM:SS or seconds)"), QStringLiteral("Clip end time"),
                     QStringLiteral("clipEnd"));
    column->addLayout(fields);

    trimToEnd_ = new QCheckBox(QStringLiteral("Trim through the end of the file"), section);
    trimToEnd_->setObjectName(QStringLiteral("trimToEnd"));
    trimToEnd_->setChecked(true);
    // Connected after the box is ticked above. The toggled signal runs refresh(), which would use
    // widgets that don't exist yet. It also fires when useChapterInTrim() unticks the box from
    // code.
    connect(trimToEnd_, &QCheckBox::toggled, this, [this] { refresh(); });
    column->addWidget(trimToEnd_);

    totalDuration_ = metadataLabel(QString(), section);
    totalDuration_->setObjectName(QStringLiteral("totalDuration"));
    column->addWidget(totalDuration_);
    return section;
}

QWidget* MediaTrimSheet::buildChaptersSection() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(headline(QStringLiteral("Detected chapters"), section));
    chapterRows_ = new QWidget(section);
    chapterRows_->setObjectName(QStringLiteral("chapterRows"));
    // A layout made with a widget as its argument installs itself there, so the pointer need not
    // be kept; rebuildChapterRows() gets it back through layout().
    new QVBoxLayout(chapterRows_);
    chapterRows_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(chapterRows_);
    chapterNotice_ = new QLabel(section);
    chapterNotice_->setObjectName(QStringLiteral("chapterNotice"));
    paintText(chapterNotice_, &TavroVisualStyle::secondaryText);
    column->addWidget(chapterNotice_);
    return section;
}

// Replaces the rows with one for each entry in chapters_. The probe's continuation calls it before
// refresh(), which then sets the visibility of the rows and the enabled state of the new buttons.
void MediaTrimSheet::rebuildChapterRows() {
    // Goes first: these pointers belong to buttons in the rows deleted below, and refresh() walks
    // this list.
    useInTrimButtons_.clear();
    QLayout* rows = chapterRows_->layout();
    // takeAt() hands the item over to the caller, and the item does not own its widget, so both
    // are deleted. Deleting a row takes its labels and button with it.
    while (QLayoutItem* old = rows->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // With no chapter or just one there is nothing to split, so the list stays empty and refresh()
    // shows the notice in its place.
    if (chapters_.size() < 2) return;
    for (const MediaChapter& chapter : chapters_) {
        auto* row = new QWidget(chapterRows_);
        row->setObjectName(QStringLiteral("chapter%1").arg(chapter.id));
        row->setAccessibleName(qs(chapter.title));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        // Ids count from 0 and the display from 1, padded to two digits: id 0 shows as 01, id 11
        // as 12, and id 99 as 100.
        auto* number =
            metadataLabel(QStringLiteral("%1").arg(static_cast<qlonglong>(chapter.id + 1), 2, 10, QLatin1Char('0')),
                          row);
        number->setObjectName(QStringLiteral("chapter-number"));
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(number);
        auto* title = new ElidedLabel(row);
        title->setFullText(DisplayText::text(chapter.title));
        layout->addWidget(title, 1);
        layout->addWidget(metadataLabel(qs(EditableTimestamp::format(chapter.startSeconds)) +
                                            QStringLiteral(" \u2013 ") +
                                            qs(EditableTimestamp::format(chapter.endSeconds)),
                                        row));
        auto* use = button(QStringLiteral("Use in Trim"),
                           QStringLiteral("Populate Trim Clip start and end times from this chapter"),
                           QStringLiteral("useInTrim%1").arg(chapter.id), row);
        // The chapter is captured by value, so the button does not depend on the place of its
        // entry in chapters_.
        connect(use, &QPushButton::clicked, this, [this, chapter] { useChapterInTrim(chapter); });
        useInTrimButtons_.push_back(use);
        layout->addWidget(use);
        rows->addWidget(row);
        // A line goes between rows but not after the last one. The last row is told by its id,
        // which relies on ids being unique in the list.
        if (chapter.id != chapters_.back().id) rows->addWidget(divider(chapterRows_));
    }
    // The number labels share one object name, which lets findChildren() collect them from all the
    // rows, so the column can be fitted as a whole.
    SheetChrome::fitLabelColumn(chapterRows_->findChildren<QLabel*>(QStringLiteral("chapter-number")),
                                TrimSheetMetrics::kChapterNumberWidth);
}

QWidget* MediaTrimSheet::buildAccuracyAndDestination() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 8, 0, 0);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(QStringLiteral("Export mode"), section));
    accuracyPicker_ = new QComboBox(section);
    accuracyPicker_->setObjectName(QStringLiteral("exportMode"));
    accuracyPicker_->setAccessibleName(QStringLiteral("Export mode"));
    accuracyPicker_->addItem(QStringLiteral("Frame-accurate (Re-encode)"));
    accuracyPicker_->addItem(QStringLiteral("Fast (Keyframe copy)"));
    // Connected after the items are added, because adding the first item to an empty box changes
    // the current index and would run refresh() before the folder widgets exist. Later, refresh()
    // sets the index from accuracy_; that is the value just stored here, so no further signal
    // follows and there is no loop.
    connect(accuracyPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        accuracy_ = index == 1 ? TrimAccuracy::fastKeyframeCopy : TrimAccuracy::frameAccurate;
        refresh();
    });
    pickerRow->addWidget(accuracyPicker_);
    pickerRow->addStretch(1);
    column->addLayout(pickerRow);
    accuracyExplanation_ = metadataLabel(QString(), section);
    accuracyExplanation_->setObjectName(QStringLiteral("exportModeExplanation"));
    accuracyExplanation_->setWordWrap(true);
    column->addWidget(accuracyExplanation_);

    auto* folderRow = new QHBoxLayout;
    auto* caption = metadataLabel(QStringLiteral("Output folder:"), section);
    QFont semibold = caption->font();
    semibold.setWeight(QFont::DemiBold);
    caption->setFont(semibold);
    folderRow->addWidget(caption);
    destinationLabel_ = new ElidedLabel(section);
    destinationLabel_->setObjectName(QStringLiteral("outputFolderLabel"));
    destinationLabel_->setFont(TavroVisualStyle::metadata());
    folderRow->addWidget(destinationLabel_, 1);
    chooseButton_ = button(QStringLiteral("Choose\u2026"), QStringLiteral("Choose output folder"),
                           QStringLiteral("chooseOutputFolder"), section);
    connect(chooseButton_, &QPushButton::clicked, this, &MediaTrimSheet::chooseFolder);
    folderRow->addWidget(chooseButton_);
    defaultButton_ = button(QStringLiteral("Default"), QStringLiteral("Use source file folder"),
                            QStringLiteral("defaultOutputFolder"), section);
    // Without a chosen folder the label falls back to the default place, and the exports are
    // passed an empty optional. The refresh() also hides this button, as there is nothing left to
    // reset.
    connect(defaultButton_, &QPushButton::clicked, this, [this] {
        outputFolder_.reset();
        refresh();
    });
    folderRow->addWidget(defaultButton_);
    column->addLayout(folderRow);
    return section;
}

QWidget* MediaTrimSheet::buildResultRows() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 8, 0, 0);
    // Makes the part both result rows have in common and hands the two labels back through the
    // reference arguments. It returns the layout so that the caller can add its own buttons at the
    // end and get the row itself from parentWidget().
    const auto resultRow = [&](const QString& identifier, QLabel*& first, QLabel*& second) {
        auto* row = new QWidget(section);
        row->setObjectName(identifier);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(row);
        PaletteTint::showSymbol(*icon, QStringLiteral("checkmark.circle.fill"), 20, &TavroVisualStyle::accent);
        layout->addWidget(icon);
        auto* lines = new QVBoxLayout;
        first = headline(QString(), row);
        lines->addWidget(first);
        second = metadataLabel(QString(), row);
        second->setWordWrap(true);
        second->setTextFormat(Qt::PlainText);
        lines->addWidget(second);
        layout->addLayout(lines, 1);
        column->addWidget(row);
        return layout;
    };

    QLabel* clipTitle = nullptr;
    auto* clipLayout = resultRow(QStringLiteral("clipResult"), clipTitle, clipName_);
    clipResult_ = clipLayout->parentWidget();
    clipTitle->setText(QStringLiteral("Clip saved"));
    auto* play =
        button(QStringLiteral("Play"), QStringLiteral("Play exported clip in Tavro player"), QStringLiteral("playClip"),
               clipResult_);
    connect(play, &QPushButton::clicked, this, &MediaTrimSheet::playClip);
    clipLayout->addWidget(play);
    auto* reveal = button(QStringLiteral("Reveal"), QStringLiteral("Reveal exported clip in the file manager"),
                          QStringLiteral("revealClip"), clipResult_);
    // The path is read at the click and not captured when the row is built, since it is set only
    // by a finished export and cleared again by the next one.
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (trimmedOutput_ && model_) model_->revealInFileManager(*trimmedOutput_);
    });
    clipLayout->addWidget(reveal);

    auto* splitLayout = resultRow(QStringLiteral("splitResult"), splitCount_, splitFolder_);
    splitResultRow_ = splitLayout->parentWidget();
    auto* revealFolder = button(QStringLiteral("Reveal Folder"),
                                QStringLiteral("Open chapters output folder in the file manager"),
                                QStringLiteral("revealChapters"), splitResultRow_);
    connect(revealFolder, &QPushButton::clicked, this, [this] {
        if (splitResult_ && model_) model_->revealInFileManager(splitResult_->outputDirectory);
    });
    splitLayout->addWidget(revealFolder);
    return section;
}

// Close and Stop share the left end: refresh() shows Close while idle and Stop during an export.
// The progress part beside them is visible only with Stop.
void MediaTrimSheet::buildFooter(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    closeButton_ = button(QStringLiteral("Close"), QStringLiteral("Close (Esc)"), QStringLiteral("closeTrimSheet"),
                          this);
    connect(closeButton_, &QPushButton::clicked, this, &MediaTrimSheet::reject);
    row->addWidget(closeButton_);
    stopButton_ = button(QStringLiteral("Stop"), QStringLiteral("Cancel current export"), QStringLiteral("stopExport"),
                         this);
    // A request only. The controls stay locked until the work returns and finishExport() runs, so
    // a stop may take a moment to show.
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        if (exportStop_) exportStop_->request_stop();
    });
    row->addWidget(stopButton_);
    exportProgress_ = new QWidget(this);
    auto* progress = new QHBoxLayout(exportProgress_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->addWidget(busyIndicator(options_.reduceMotion, exportProgress_));
    exportProgressText_ = metadataLabel(QString(), exportProgress_);
    exportProgressText_->setObjectName(QStringLiteral("exportProgressText"));
    progress->addWidget(exportProgressText_);
    row->addWidget(exportProgress_);
    row->addStretch(1);
    primaryButton_ = button(QString(), QString(), QStringLiteral("primaryAction"), this);
    // Makes this the button that Return presses; the others have autoDefault off, so focus on them
    // does not take that role over.
    primaryButton_->setDefault(true);
    QPalette prominent = primaryButton_->palette();
    prominent.setColor(QPalette::Button, TavroVisualStyle::primaryAction());
    prominent.setColor(QPalette::ButtonText, Qt::white);
    primaryButton_->setPalette(prominent);
    // The mode is looked up at the click, so one connection serves both actions. The two run
    // methods check their own preconditions and don't rely on this button being disabled.
    connect(primaryButton_, &QPushButton::clicked, this, [this] {
        if (mode_ == EditorMode::trim)
            runTrim();
        else
            runSplitChapters();
    });
    row->addWidget(primaryButton_);
    column->addLayout(row);
}

// --- Texts

QString MediaTrimSheet::metadataSummaryLine(const std::string& path, const std::optional<MediaStreamSummary>& summary,
                                            const std::vector<MediaChapter>& chapters) {
    // Joins just the parts that are known. A file talk.mp4 with both streams, no duration and 3
    // chapters gives "talk.mp4 · Video + Audio · 3 chapters"; before the probe ends it is the file
    // name alone.
    QStringList parts{qs(fs::path(path).filename().string())};
    if (summary && summary->durationSeconds) parts << qs(Completeness::formatDuration(*summary->durationSeconds));
    if (summary) {
        if (summary->hasVideo && summary->hasAudio)
            parts << QStringLiteral("Video + Audio");
        else if (summary->hasVideo)
            parts << QStringLiteral("Video (silent)");
        else if (summary->hasAudio)
            parts << QStringLiteral("Audio only");
    }
    // The plural also for one chapter, as the sheet has always said it.
    if (!chapters.empty()) parts << QString::number(chapters.size()) + QStringLiteral(" chapters");
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString MediaTrimSheet::effectiveDestinationLabel(const std::string& path,
                                                  const std::optional<fs::path>& outputFolder, EditorMode mode) {
    // A chosen folder wins in both modes. Otherwise, for /v/talk.mp4, trimming shows /v, and
    // splitting shows a folder inside /v whose name is made from the stem "talk".
    if (outputFolder) return qs(outputFolder->string());
    const fs::path source(path);
    if (mode == EditorMode::chapters)
        return qs((source.parent_path() / MediaEditor::defaultChaptersDirectoryName(source.stem().string())).string());
    return qs(source.parent_path().string());
}

QString MediaTrimSheet::kindText(const std::string& path) {
    // The extension comes with its dot, so a size of 1 means a name that ends in a dot. "talk.mp4"
    // gives MP4 and "a.tar.gz" gives GZ, while "talk", "talk." and ".mp4" have no usable extension
    // and give MEDIA.
    const std::string extension = fs::path(path).extension().string();
    if (extension.size() <= 1) return QStringLiteral("MEDIA");
    return qs(extension.substr(1)).toUpper();
}

// --- The probe

void MediaTrimSheet::loadMediaMetadata() {
    isProbing_ = true;
    probeError_.reset();
    const auto ffprobe = ffprobe_;
    // A missing ffprobe is shown as a message and ends the probe, but does not block trimming:
    // canExport() asks for ffmpeg and not for ffprobe. The finished signal is sent on this path as
    // well, so a listener sees the same end either way.
    if (!ffprobe) {
        probeError_ = TrimSheetText::ffprobeMissing;
        isProbing_ = false;
        refresh();
        emit probeFinished();
        return;
    }
    refresh();
    // The worker gets copies of the path, the tool's location and the token, and does not touch
    // the sheet, which may close while it runs.
    const fs::path media = item_.path;
    const std::stop_token token = probeStop_->get_token();
    // The empty argument is the place where runExport() passes what must happen even without the
    // sheet. A probe result matters to this sheet alone, so nothing goes there.
    GuiContinuation(*pool_).run<Probed>(
        this,
        [media, ffprobe = *ffprobe, token] { return MediaEditor::probeStreamsAndChapters(media, ffprobe, token); },
        {},
        [this](SheetDialog&, const WorkOutcome<Probed>& outcome) {
            if (outcome.ok()) {
                summary_ = outcome.value().summary;
                chapters_ = outcome.value().chapters;
                // Fills the end field only while it is empty, so a time typed or taken over during
                // the probe is kept.
                if (summary_->durationSeconds && endEdit_->text().isEmpty())
                    endEdit_->setText(qs(EditableTimestamp::format(*summary_->durationSeconds)));
                rebuildChapterRows();
            } else {
                probeError_ = outcome.errorText().toStdString();
            }
            // Must be cleared before refresh(), which hides the error and shows the busy row for
            // as long as this is true.
            isProbing_ = false;
            refresh();
            emit probeFinished();
        });
}

// --- The runs

bool MediaTrimSheet::canExport() const { return !isExporting_ && model_ && ffmpeg_; }

// Called at the start of a run, before the input is checked, so a refused time does not leave an
// earlier result beside the new error. It changes state only; the caller has to refresh().
void MediaTrimSheet::clearResults() {
    errorMessage_.reset();
    trimmedOutput_.reset();
    splitResult_.reset();
}

// Starts the work on the pool and returns at once. The caller must have checked canExport(),
// because ffmpeg_ is dereferenced here without a test. The member pointer `kept` names the
// optional that receives a successful result, which lets both exports share this path with
// different result types.
template <typename Result, typename Work, typename Status>
void MediaTrimSheet::runExport(EditorMode mode, Work work, Status statusOf,
                               std::optional<Result> MediaTrimSheet::*kept) {
    isExporting_ = true;
    // Each run gets a fresh source: a stop request cannot be taken back, so a reused one would
    // cancel the next export as soon as it began.
    exportStop_ = std::make_shared<std::stop_source>();
    setBusy(true);
    refresh();

    // The callbacks hold this copy because the member is reset by finishExport(); through it the
    // continuation can still ask whether this very run was told to stop.
    const auto stop = exportStop_;
    // Becomes null when the model is destroyed, so the status callback, which may run without the
    // sheet, can tell that there is nobody to report to.
    QPointer<AppModel> model = model_;
    GuiContinuation(*pool_).run<Result>(
        this, [ffmpeg = *ffmpeg_, work = std::move(work), stop] { return work(ffmpeg, stop->get_token()); },
        // Recorded whether or not the sheet is still there.
        [model, statusOf = std::move(statusOf)](const WorkOutcome<Result>& outcome) {
            if (outcome.ok() && model) model->setStatus(statusOf(outcome.value()));
        },
        [this, stop, mode, kept](SheetDialog&, const WorkOutcome<Result>& outcome) {
            // Success is tested first: a stop that comes too late, when the work has already
            // succeeded, still shows the saved result. A failure after a stop request counts as
            // canceled whatever the error says, since an interrupted tool may report it in its own
            // words.
            if (outcome.ok())
                this->*kept = outcome.value();
            else if (stop->stop_requested() || isCancellation(outcome.error()))
                errorMessage_ = canceledText(mode).toStdString();
            else
                errorMessage_ = outcome.errorText().toStdString();
            // Comes after the outcome is stored, because it refreshes the view and tells listeners
            // that the export is over.
            finishExport();
        });
}

// Checks the input here on the GUI thread, so a wrong time is reported at once and no export
// starts. The three refusals each store a message, refresh and return before anything is locked.
void MediaTrimSheet::runTrim() {
    if (!canExport()) return;
    clearResults();
    const auto start = EditableTimestamp::parse(startEdit_->text().toStdString());
    if (!start) {
        errorMessage_ = TrimSheetText::invalidStart;
        refresh();
        return;
    }
    // Left empty, the end means the end of the file. While the box is ticked the end field is not
    // read at all, so whatever it still holds cannot cause an error.
    std::optional<double> end;
    if (!trimToEnd_->isChecked()) {
        end = EditableTimestamp::parse(endEdit_->text().toStdString());
        if (!end) {
            errorMessage_ = TrimSheetText::invalidEnd;
            refresh();
            return;
        }
    }
    // With a start of 1:30 and an end of 2:00 the range is 90 to 120 seconds. Parsing looks at one
    // field at a time; validate() judges the two together and throws when it refuses them.
    const TrimRange range{*start, end};
    try {
        range.validate();
    } catch (const std::exception& failure) {
        errorMessage_ = DisplayText::error(failure).toStdString();
        refresh();
        return;
    }
    // The work captures copies of the input and settings, because widgets and members belong to
    // the GUI thread. The location of ffmpeg is not captured; runExport() passes it in with the
    // stop token.
    runExport<fs::path>(
        EditorMode::trim,
        [input = fs::path(item_.path), outputFolder = outputFolder_, range, accuracy = accuracy_,
         ffprobe = ffprobe_](const fs::path& ffmpeg, std::stop_token token) {
            return FFmpegRemuxer(ffmpeg).trimMedia(input, outputFolder, range, accuracy, ffprobe, std::move(token));
        },
        [](const fs::path& clip) { return "Saved clip: " + clip.filename().string(); },
        &MediaTrimSheet::trimmedOutput_);
}

void MediaTrimSheet::runSplitChapters() {
    // The same limit of two chapters as on the button and the list, tested again so that the
    // method holds by itself however it is called.
    if (!canExport() || chapters_.size() < 2) return;
    clearResults();
    runExport<ChapterSplitResult>(
        EditorMode::chapters,
        [input = fs::path(item_.path), outputFolder = outputFolder_, chapters = chapters_, accuracy = accuracy_,
         ffprobe = ffprobe_](const fs::path& ffmpeg, std::stop_token token) {
            return FFmpegRemuxer(ffmpeg).splitByChapters(input, outputFolder, chapters, accuracy, ffprobe,
                                                         std::move(token));
        },
        [](const ChapterSplitResult& split) {
            // Counts the files in the result and not the chapters asked for, so the status speaks
            // of what the split returned.
            return "Split into " + std::to_string(split.files.size()) + " chapters.";
        },
        &MediaTrimSheet::splitResult_);
}

// The lock is lifted before the signal goes out, so a listener that closes the sheet in response
// is not refused by done(). Dropping the stop source leaves the Stop handler nothing to act on
// until the next run.
void MediaTrimSheet::finishExport() {
    isExporting_ = false;
    exportStop_.reset();
    setBusy(false);
    refresh();
    emit exportFinished();
}

// --- Controls

void MediaTrimSheet::useChapterInTrim(const MediaChapter& chapter) {
    // A row's button is disabled during an export, but the check also covers a call from
    // elsewhere, which would otherwise change the fields under a running export.
    if (isExporting_) return;
    // The times go into the fields as text and runTrim() parses them again, so the clip is cut at
    // what the user sees there, to the precision of that format.
    startEdit_->setText(qs(EditableTimestamp::format(chapter.startSeconds)));
    endEdit_->setText(qs(EditableTimestamp::format(chapter.endSeconds)));
    // Needed for the end time to count, since a ticked box makes runTrim() ignore the field.
    // Unticking refreshes only if the box was ticked; setMode() below refreshes in both cases.
    trimToEnd_->setChecked(false);
    setMode(EditorMode::trim);
}

void MediaTrimSheet::chooseFolder() {
    if (isExporting_ || !model_) return;
    // Starts at the folder chosen before, or else beside the source file. That holds for splitting
    // too, where the default on the label is a subfolder that need not exist yet.
    const fs::path start = outputFolder_ ? *outputFolder_ : fs::path(item_.path).parent_path();
    // An empty answer leaves the earlier choice as it was.
    if (const auto chosen = model_->pickFolder(start)) {
        outputFolder_ = *chosen;
        refresh();
    }
}

void MediaTrimSheet::playClip() {
    if (!trimmedOutput_) return;
    // Path and model are copied first because done() calls onClose_, which may let go of this
    // sheet; after that call only the locals are used. Closing comes before playing, so the trim
    // sheet has ended by the time the model gets a new item.
    const fs::path clip = *trimmedOutput_;
    QPointer<AppModel> model = model_;
    done(QDialog::Accepted);
    if (model) model->play(clip.string(), clip.stem().string());
}

void MediaTrimSheet::setMode(EditorMode mode) {
    // The mode stays fixed during an export, because refresh() takes the progress text from it: a
    // switch halfway would call a running trim a split.
    if (isExporting_) return;
    mode_ = mode;
    refresh();
}

// --- Ending

void MediaTrimSheet::done(int result) {
    // The base class decides whether the sheet closes. If it is still open afterwards, nothing
    // here may run, or a refused Escape would stop the export and report an end that did not
    // happen.
    SheetDialog::done(result);
    // Refused while an export runs (Escape, closing the window).
    if (isOpen()) return;
    probeStop_->request_stop();
    if (exportStop_) exportStop_->request_stop();
    // The sheet can be ended more than once, but its owner is told only the first time.
    if (ended_) return;
    ended_ = true;
    // Runs a copy: the callback may destroy the sheet, and with it the member function object that
    // would still be executing. It is also the last step, so no member is used after it.
    auto onClose = onClose_;
    if (onClose) onClose();
}

// --- Showing the state

void MediaTrimSheet::refresh() {
    // Sets the whole view from the state, without relying on what was shown before, so it can be
    // called after any change and as often as needed. New state that affects the view belongs here
    // and not in the handlers.
    const bool ffmpegFound = model_ && ffmpeg_.has_value();
    const bool locked = isExporting_;

    summaryLine_->setText(metadataSummaryLine(item_.path, summary_, chapters_));
    const QString symbol = summary_ && summary_->isAudioOnly() ? QStringLiteral("waveform") : QStringLiteral("film");
    // The cast holds because the object assigned to pill_ below is a TavroPill. The pill is made
    // on the first call and again only when the symbol changes, as when the probe finds a file
    // with audio alone; its text depends on the path, which stays the same.
    auto* pill = static_cast<TavroPill*>(pill_);
    if (pill == nullptr || pill->systemImage() != symbol) {
        delete pill_;
        pill_ = new TavroPill(kindText(item_.path), symbol, &TavroVisualStyle::accent, pillSlot_);
        pill_->setObjectName(QStringLiteral("trimKindPill"));
        pillSlot_->layout()->addWidget(pill_);
    }

    // The order of these two calls does not matter. An exclusive group ignores unchecking its
    // checked button, and checking the other one unchecks it, so both modes end with the right
    // button down.
    trimModeButton_->setChecked(mode_ == EditorMode::trim);
    chaptersModeButton_->setChecked(mode_ == EditorMode::chapters);
    trimModeButton_->setEnabled(!locked);
    chaptersModeButton_->setEnabled(!locked);

    probeStatus_->setVisible(isProbing_);
    // An error from the probe waits until the busy row has gone, so the two don't show together.
    probeErrorLabel_->parentWidget()->setVisible(!isProbing_ && probeError_.has_value());
    probeErrorLabel_->setText(probeError_ ? DisplayText::text(*probeError_) : QString());
    ffmpegWarning_->parentWidget()->setVisible(!ffmpegFound);

    trimSection_->setVisible(mode_ == EditorMode::trim);
    chaptersSection_->setVisible(mode_ == EditorMode::chapters);
    // True only when the probe has ended well and the file gave a duration. The 0.0 below just
    // fills the variable; the texts that use it are guarded by this flag.
    const bool knownDuration = summary_ && summary_->durationSeconds;
    const double duration = knownDuration ? *summary_->durationSeconds : 0.0;
    startEdit_->setEnabled(!locked);
    endEdit_->setEnabled(!locked && !trimToEnd_->isChecked());
    endEdit_->setPlaceholderText(knownDuration ? qs(EditableTimestamp::format(duration)) : QStringLiteral("End"));
    trimToEnd_->setEnabled(!locked);
    totalDuration_->setVisible(knownDuration);
    if (knownDuration)
        totalDuration_->setText(QStringLiteral("Total duration: ") + qs(EditableTimestamp::format(duration)) +
                                QStringLiteral(" (") + QString::number(duration, 'f', 1) + QStringLiteral("s)"));

    // The rows and the notice exclude each other at the limit of two chapters that
    // runSplitChapters() uses. The notice tells exactly one chapter from none, as a single chapter
    // is there but cannot be split.
    chapterRows_->setVisible(chapters_.size() >= 2);
    chapterNotice_->setVisible(chapters_.size() < 2);
    chapterNotice_->setText(chapters_.size() == 1
                                ? QStringLiteral("This file only has 1 chapter. At least 2 chapters are required to "
                                                 "split.")
                                : QStringLiteral("This file does not contain embedded chapters."));
    for (QPushButton* use : useInTrimButtons_) use->setEnabled(!locked);

    // Restores the picker from the state. Setting the index it already has sends no signal, so
    // this does not call back into refresh().
    accuracyPicker_->setCurrentIndex(accuracy_ == TrimAccuracy::fastKeyframeCopy ? 1 : 0);
    accuracyPicker_->setEnabled(!locked);
    accuracyExplanation_->setText(
        accuracy_ == TrimAccuracy::frameAccurate
            ? QStringLiteral("Re-encodes cleanly from the exact timestamp so clips never start on a frozen frame.")
            : QStringLiteral("Copies compressed packets from the nearest keyframe without re-encoding."));
    destinationLabel_->setFullText(effectiveDestinationLabel(item_.path, outputFolder_, mode_));
    chooseButton_->setEnabled(!locked);
    defaultButton_->setVisible(outputFolder_.has_value());
    defaultButton_->setEnabled(!locked);

    errorLabel_->parentWidget()->setVisible(errorMessage_.has_value());
    errorLabel_->setText(errorMessage_ ? DisplayText::text(*errorMessage_) : QString());
    // The visible row marks an error by symbol and colour; the spoken name has to say it in words.
    errorLabel_->setAccessibleName(errorMessage_ ? QStringLiteral("Error: ") + errorLabel_->text() : QString());
    clipResult_->setVisible(trimmedOutput_.has_value());
    if (trimmedOutput_) clipName_->setText(qs(trimmedOutput_->filename().string()));
    // One result row at most: a saved clip hides the split row. Since clearResults() empties both
    // before a run, a new split is not hidden by an older clip.
    splitResultRow_->setVisible(!trimmedOutput_ && splitResult_.has_value());
    if (splitResult_) {
        splitCount_->setText(QStringLiteral("Exported %1 chapters").arg(static_cast<qlonglong>(splitResult_->files.size())));
        splitFolder_->setText(qs(splitResult_->outputDirectory.string()));
    }

    closeButton_->setVisible(!locked);
    stopButton_->setVisible(locked);
    exportProgress_->setVisible(locked);
    exportProgressText_->setText(mode_ == EditorMode::chapters ? QStringLiteral("Splitting chapters\u2026")
                                                               : QStringLiteral("Exporting clip\u2026"));
    if (mode_ == EditorMode::trim) {
        primaryButton_->setText(QStringLiteral("Trim Clip"));
        primaryButton_->setEnabled(!locked && ffmpegFound);
    } else {
        // The count follows the probe: it reads 0 until chapters arrive, and the button stays
        // disabled at 0 and 1. With 12 chapters it says "Split into 12 Chapters" and can be
        // pressed if ffmpeg was found and no export is running.
        primaryButton_->setText(QStringLiteral("Split into %1 Chapters").arg(static_cast<qlonglong>(chapters_.size())));
        primaryButton_->setEnabled(!locked && ffmpegFound && chapters_.size() >= 2);
    }
    // The title changes with mode and chapter count, so the name is copied after it each time;
    // otherwise it would stay empty, as it was when the button was made.
    primaryButton_->setAccessibleName(primaryButton_->text());
}

}  // namespace tavro
