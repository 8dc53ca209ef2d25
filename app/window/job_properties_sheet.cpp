/*
 * Shows the details of one job in a dialog that follows the model while it is open. A change of
 * the model calls render(), which looks the job up again by its id, condenses what the page draws
 * from into a text key and rebuilds the page when that key differs. The section builders turn the
 * job they are given into widgets; the buttons lead to action methods that look the job up once
 * more and do not rely on the one drawn. Trim, redownload and restart close the sheet before they
 * call the model.
 */
#include "app/window/job_properties_sheet.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/sheets/local_time_zone.h"
#include "app/sheets/restart_download_alert.h"
#include "app/sheets/sheet_chrome.h"
#include "app/style/palette_tint.h"
#include "app/style/qt_text.h"
#include "app/style/tavro_icon_action.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_surface.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/job_actions.h"
#include "app/window/job_thumb.h"
#include "core/model/display_formats.h"
#include "core/queue/local_playback.h"
#include "core/queue/scheduled_start_time.h"

namespace tavro {

namespace fs = std::filesystem;
using State = JobSummary::State;

namespace {

bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
    // An absent text has no prefix, so a job without a message gives false.
    return text && text->starts_with(prefix);
}

bool wantsSubtitleRetry(const JobSummary& job) {
    // Missing subtitles are recognised by the opening words of the job's message, so the text in
    // JobPropertiesTexts has to stay in step with whatever writes that message.
    return job.state == State::done && startsWith(job.message, JobPropertiesTexts::subtitlesUnavailable);
}

// Play, Trim and Reveal are for a saved file that does not need a retry;
// Play under the rule of every Play button, Trim only for media the
// application plays.
bool hasUsableFile(const JobSummary& job) { return job.path && !job.needsRetry(); }
bool offersPlay(const JobSummary& job) { return JobActions::offersPlay(job); }
// hasUsableFile() comes first because it establishes that path is set before the dereference.
bool offersTrim(const JobSummary& job) { return hasUsableFile(job) && LocalPlayback::isPlayable(*job.path); }

QLabel* sectionTitle(const QString& title, const QString& symbol, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("section-title"));
    label->setText(title);
    // The symbol's name is kept as a property of the label; the text itself is the title alone.
    label->setProperty("systemImage", symbol);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // The colour is given as a function of the palette, so the title is not tied to the colours in
    // force when it was made.
    PaletteTint::follow(*label, {QPalette::WindowText}, &TavroVisualStyle::accent);
    label->setContentsMargins(0, 0, 0, 5);
    label->setAccessibleName(title);
    return label;
}

QPushButton* rowButton(const QString& title, const QString& help, const QString& identifier, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(identifier);
    button->setToolTip(help);
    // Titles such as "Copy" occur in several rows. With the help text as the name, a screen reader
    // says "Copy file path" and the rows can be told apart.
    button->setAccessibleName(help);
    button->setFlat(true);
    // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus
    // would take the Return key away from Done.
    button->setAutoDefault(false);
    return button;
}

// One small button at the end of a detail row. The help text serves as tooltip and as accessible
// name; the action runs on a click.
struct RowButton {
    QString title;
    QString help;
    QString identifier;
    std::function<void()> action;
};

// Lays out one label, its value and its buttons. The value is named "detail:" plus the label,
// which is how detailValue() finds it, so a label may occur once per page.
QWidget* detailRow(const QString& label, const QString& value, const std::vector<RowButton>& buttons,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("detail-row"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 7, 0, 7);
    line->setSpacing(12);
    auto* name = new QLabel(label, row);
    name->setObjectName(QStringLiteral("detail-label"));
    QFont nameFont = TavroVisualStyle::metadata();
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignRight | Qt::AlignTop);
    TavroVisualStyle::tintSecondary(*name);
    line->addWidget(name, 0, Qt::AlignTop);

    auto* shown = new QLabel(value, row);
    shown->setObjectName(QStringLiteral("detail:") + label);
    // QLabel guesses the format by default; as plain text, a file named <b>a</b> is shown letter
    // by letter and not in bold.
    shown->setTextFormat(Qt::PlainText);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setWordWrap(true);
    // The length alone picks the font: from kMonospacedFrom characters on, a value is set in the
    // fixed-width one. Both fonts then get the metadata size, so short and long rows match.
    QFont valueFont = value.size() >= JobPropertiesMetrics::kMonospacedFrom
                          ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                          : QFont(shown->font());
    valueFont.setPointSizeF(TavroVisualStyle::metadata().pointSizeF());
    shown->setFont(valueFont);
    shown->setAccessibleName(label);
    line->addWidget(shown, 1, Qt::AlignTop);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    for (const RowButton& spec : buttons) {
        QPushButton* button = rowButton(spec.title, spec.help, spec.identifier, row);
        // The row is the context, so the connection ends when a redraw deletes the row.
        QObject::connect(button, &QPushButton::clicked, row, spec.action);
        actions->addWidget(button);
    }
    line->addLayout(actions);
    return row;
}

// Condenses what the page is drawn from into one text. A value added to the page has to be added
// here too, or a change in that value alone leaves the old page standing.
std::string drawKey(const std::optional<JobSummary>& job, const std::string& statusLine, bool checking,
                    const std::string& folder, const DownloadWorkspace& workspace) {
    // Cannot be mistaken for a real key, since a dumped object starts with a brace.
    if (!job) return "-";
    nlohmann::json key;
    try {
        key["job"] = *job;
    } catch (const std::exception&) {
        // If the job cannot be written as JSON, its id and byte count stand in, so progress still
        // changes the key. An absent count is written as -1: id "a" without one gives "a", a line
        // feed and "-1".
        key["job"] = job->jobId + "\n" + std::to_string(job->bytes.value_or(-1));
    }
    key["status"] = statusLine;
    key["checking"] = checking;
    key["folder"] = folder;
    nlohmann::json queues = nlohmann::json::array();
    // The id finds a job's queue, while the name and the stopped mark are shown in its row; a
    // rename therefore redraws the page although the job itself is unchanged.
    for (const auto& queue : workspace.queues) queues.push_back({queue.id, queue.name, queue.stopped});
    nlohmann::json categories = nlohmann::json::array();
    for (const auto& category : workspace.categories) categories.push_back({category.id, category.name});
    key["queues"] = queues;
    key["categories"] = categories;
    return key.dump();
}

}  // namespace

// The job passed in supplies the id to follow and the title for the accessible name. What the page
// shows comes from the model's inspected job, so the model should be inspecting this job already;
// otherwise the first page is the one for a changed library.
JobPropertiesSheet::JobPropertiesSheet(QWidget* parent, AppModel& model, JobThumbCache& thumbnails, JobSummary job)
    : SheetDialog(parent, QStringLiteral("jobProperties"), QStringLiteral("Properties")),
      model_(model),
      thumbnails_(thumbnails),
      job_(std::move(job)) {
    setAccessibleName(QStringLiteral("Properties for ") + DisplayText::text(job_.title));
    setMinimumSize(JobPropertiesMetrics::kMinimumWidth, JobPropertiesMetrics::kMinimumHeight);
    resize(JobPropertiesMetrics::kIdealWidth, JobPropertiesMetrics::kIdealHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("properties-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    connect(&model_, &AppModel::changed, this, &JobPropertiesSheet::render);
    render();
}

// The model inspects one job at a time and may have moved on to another or to none; both give an
// absent result. What is returned is a copy, which stays valid while the model changes.
std::optional<JobSummary> JobPropertiesSheet::currentJob() const {
    const auto& inspected = model_.state().inspectedJob;
    if (inspected && inspected->jobId == job_.jobId) return inspected;
    return std::nullopt;
}

bool JobPropertiesSheet::isChecking(const JobSummary& job) const {
    return model_.state().checkingJobIds.contains(job.jobId);
}

// The order of the tests decides. A running check wins over a needed retry, and that wins over the
// state: a paused job that needs a retry reads "Needs attention". Done and failed jobs without one
// are named by the confidence in their file.
QString JobPropertiesSheet::stateLabel(const JobSummary& job, bool checking) {
    const FileConfidence confidence = job.fileConfidence(checking);
    if (confidence == FileConfidence::checking) return QStringLiteral("Checking");
    if (job.needsRetry()) return QStringLiteral("Needs attention");
    switch (job.state) {
        case State::queued: return QStringLiteral("Queued");
        case State::running: return QStringLiteral("Downloading");
        case State::paused: return QStringLiteral("Paused");
        case State::waiting: return QStringLiteral("Waiting to start");
        case State::scheduled: return QStringLiteral("Scheduled");
        case State::done:
        case State::error: break;
    }
    return qs(confidenceTitle(confidence));
}

// Goes through the same tests in the same order as stateLabel(), so icon and words agree; a change
// to one belongs in the other as well.
QString JobPropertiesSheet::stateIcon(const JobSummary& job, bool checking) {
    const FileConfidence confidence = job.fileConfidence(checking);
    if (confidence == FileConfidence::checking) return QStringLiteral("clock.arrow.circlepath");
    if (job.needsRetry()) return QStringLiteral("exclamationmark.triangle.fill");
    switch (job.state) {
        case State::queued: return QStringLiteral("clock.fill");
        case State::running: return QStringLiteral("arrow.down.circle.fill");
        case State::paused: return QStringLiteral("pause.circle.fill");
        case State::waiting: return QStringLiteral("play.circle");
        case State::scheduled: return QStringLiteral("clock");
        case State::done:
        case State::error: break;
    }
    switch (confidence) {
        case FileConfidence::verified: return QStringLiteral("checkmark.seal.fill");
        case FileConfidence::saved: return QStringLiteral("doc");
        case FileConfidence::unverified: return QStringLiteral("questionmark.circle");
        // The remaining confidence values share the triangle used for a needed retry.
        default: return QStringLiteral("exclamationmark.triangle.fill");
    }
}

// Tests in the order of stateLabel(), with the states before done sharing the accent. A done job
// is coloured by its file: accent when verified, quiet when saved or unverified, a warning
// otherwise.
QColor JobPropertiesSheet::statusTint(const JobSummary& job, bool checking, const QPalette& palette) {
    const FileConfidence confidence = job.fileConfidence(checking);
    if (confidence == FileConfidence::checking) return TavroVisualStyle::secondaryText(palette);
    if (job.needsRetry()) return TavroVisualStyle::warning(palette);
    if (job.state != State::done) return TavroVisualStyle::accent(palette);
    switch (confidence) {
        case FileConfidence::verified: return TavroVisualStyle::accent(palette);
        case FileConfidence::saved:
        case FileConfidence::unverified: return TavroVisualStyle::secondaryText(palette);
        default: return TavroVisualStyle::warning(palette);
    }
}

// Reads a value back from the page on display. It is absent when the page has no such row, as with
// "Duration" for a file that is not verified.
std::optional<QString> JobPropertiesSheet::detailValue(const QString& label) const {
    if (!content_) return std::nullopt;
    const auto* value = content_->findChild<QLabel*>(QStringLiteral("detail:") + label);
    if (!value) return std::nullopt;
    return value->text();
}

void JobPropertiesSheet::render() {
    const std::optional<JobSummary> job = currentJob();
    const bool checking = job && isChecking(*job);
    const std::string key =
        drawKey(job, job ? model_.fileStatusLine(*job) : std::string(), checking,
                job ? model_.destinationFolder(job->destination, job->categoryId) : std::string(),
                model_.state().workspace);
    // An unchanged key ends the work here. The model may report changes that do not touch this
    // job, and a rebuild would replace the labels and lose the text selected in them.
    if (drawnKey_ == key) return;
    drawnKey_ = key;

    auto* scroll = findChild<QScrollArea*>(QStringLiteral("properties-scroll"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("properties-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    if (!job) {
        buildUnavailable(column);
    } else {
        column->addWidget(new TavroSurface(header(*job), content));
        column->addWidget(new TavroSurface(quickActions(*job), content));
        // Left out when the job has neither link, since the section would be a title with nothing
        // under it.
        if (job->webpageURL() || job->streamURL()) column->addWidget(new TavroSurface(sourceSection(*job), content));
        column->addWidget(new TavroSurface(downloadSection(*job), content));
        column->addWidget(new TavroSurface(statusSection(*job), content));
    }
    column->addStretch(1);
    // Waits until the sections are built: the rows are separate layouts, so a common width for
    // their labels has to be set across the whole page.
    SheetChrome::fitLabelColumn(content->findChildren<QLabel*>(QStringLiteral("detail-label")),
                                JobPropertiesMetrics::kLabelWidth);
    // The old content may be the sender of the click that led here.
    if (QWidget* old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The scroll area owns the new page from here. Had the old one not been taken out first,
    // setWidget() would delete it on the spot.
    scroll->setWidget(content);
    content_ = content;
}

// The page for a job the model no longer inspects. It brings its own Done button, because
// quickActions(), which supplies the usual one, is not called for it.
void JobPropertiesSheet::buildUnavailable(QVBoxLayout* column) {
    QWidget* parent = column->parentWidget();
    auto* headline = new QLabel(QString::fromUtf8(JobPropertiesTexts::libraryChanged), parent);
    headline->setObjectName(QStringLiteral("properties-unavailable"));
    QFont font = headline->font();
    font.setBold(true);
    headline->setFont(font);
    column->addWidget(headline);
    auto* hint = new QLabel(QString::fromUtf8(JobPropertiesTexts::reopenHint), parent);
    hint->setWordWrap(true);
    TavroVisualStyle::tintSecondary(*hint);
    column->addWidget(hint);
    auto* done = new QPushButton(QStringLiteral("Done"), parent);
    done->setObjectName(QStringLiteral("properties-done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this] { accept(); });
    column->addWidget(done, 0, Qt::AlignLeft);
}

QWidget* JobPropertiesSheet::header(const JobSummary& job) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    std::optional<QString> thumbPath;
    if (job.thumbnailPath) thumbPath = QString::fromStdString(*job.thumbnailPath);
    auto* thumb = new JobThumb(thumbnails_, thumbPath, 58, QStringLiteral("play.rectangle"), std::nullopt, box);
    auto* frame = new QWidget(box);
    // 60 less a margin of 1 on both sides leaves 58, the side passed to the thumbnail above.
    frame->setFixedSize(60, 60);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(thumb);
    row->addWidget(frame);

    const bool checking = isChecking(job);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* title = new QLabel(DisplayText::text(job.title), box);
    title->setObjectName(QStringLiteral("properties-title"));
    title->setTextFormat(Qt::PlainText);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    // A quarter larger than the label's own size: 12 points become 15.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    title->setFont(titleFont);
    texts->addWidget(title);
    auto* status = new QLabel(DisplayText::text(model_.fileStatusLine(job)), box);
    status->setObjectName(QStringLiteral("properties-status"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->setFont(TavroVisualStyle::metadata());
    // Holds copies of the job and the check mark, because it can be called with another palette
    // after this method has returned. The status text and the pill share it, so their colours
    // agree.
    const auto tint = [job, checking](const QPalette& around) { return statusTint(job, checking, around); };
    PaletteTint::follow(*status, {QPalette::WindowText}, tint);
    texts->addWidget(status);
    row->addLayout(texts, 1);

    auto* pill = new TavroPill(stateLabel(job, checking), stateIcon(job, checking), tint, box);
    pill->setObjectName(QStringLiteral("properties-pill"));
    row->addWidget(pill);
    return box;
}

// Builds the row of buttons from the job as drawn. Play is greyed during a check, while the other
// actions are left out when they do not apply; Done is there in either case.
QWidget* JobPropertiesSheet::quickActions(const JobSummary& job) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Quick actions"), box);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const auto add = [&](const QString& label, const QString& symbol, bool prominent, const QString& identifier,
                         void (JobPropertiesSheet::*action)()) {
        // The button remembers the sheet and the method, not the job, so a press acts on the job
        // as it is then.
        auto* button = new TavroIconAction(label, symbol, prominent, [this, action] { (this->*action)(); }, box);
        button->setObjectName(identifier);
        button->setAutoDefault(false);
        row->addWidget(button);
        return button;
    };
    if (offersPlay(job)) {
        auto* play = add(QStringLiteral("Play"), QStringLiteral("play.fill"), true, QStringLiteral("properties-play"),
                         &JobPropertiesSheet::play);
        play->setEnabled(!isChecking(job));
    }
    if (offersTrim(job))
        add(QStringLiteral("Trim / Split\u2026"), QStringLiteral("scissors"), false, QStringLiteral("properties-trim"),
            &JobPropertiesSheet::trim);
    if (hasUsableFile(job))
        add(QStringLiteral("Reveal"), QStringLiteral("folder"), false, QStringLiteral("properties-reveal"),
            &JobPropertiesSheet::reveal);
    if (job.webpageURL())
        add(QStringLiteral("Open Webpage"), QStringLiteral("safari"), false, QStringLiteral("properties-open-webpage"),
            &JobPropertiesSheet::openWebpage);
    // At most one of these three appears. A needed retry comes first, so a done job that also
    // lacks subtitles gets "Redownload", which fetches it again as a whole.
    if (job.needsRetry())
        add(QStringLiteral("Redownload"), QStringLiteral("arrow.clockwise"), true,
            QStringLiteral("properties-redownload"), &JobPropertiesSheet::redownload);
    else if (job.state == State::paused)
        add(QStringLiteral("Restart"), QStringLiteral("arrow.clockwise"), true, QStringLiteral("properties-restart"),
            &JobPropertiesSheet::askRestart);
    else if (wantsSubtitleRetry(job))
        add(QStringLiteral("Retry subtitles"), QStringLiteral("captions.bubble"), true,
            QStringLiteral("properties-retry-subtitles"), &JobPropertiesSheet::retrySubtitles);
    row->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), box);
    done->setObjectName(QStringLiteral("properties-done"));
    // Return closes the sheet; the other buttons here have auto-default switched off so that they
    // do not claim the key.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this] { accept(); });
    row->addWidget(done);
    column->addLayout(row);
    return box;
}

QWidget* JobPropertiesSheet::sourceSection(const JobSummary& job) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(sectionTitle(QStringLiteral("Source"), QStringLiteral("link"), box));
    // render() calls this method when at least one of the two links is there, so the title has a
    // row beneath it.
    if (const auto page = job.webpageURL()) {
        column->addWidget(detailRow(
            QStringLiteral("Webpage"), DisplayText::text(*page),
            {{QStringLiteral("Open"), QStringLiteral("Open webpage in browser"),
              QStringLiteral("properties-webpage-open"), [this] { openWebpage(); }},
             {QStringLiteral("Copy"), QStringLiteral("Copy webpage URL"), QStringLiteral("properties-webpage-copy"),
              [this] { copyWebpage(); }}},
            box));
    }
    if (const auto stream = job.streamURL()) {
        column->addWidget(detailRow(QStringLiteral("Video URL"), DisplayText::text(*stream),
                                    {{QStringLiteral("Copy"), QStringLiteral("Copy video URL"),
                                      QStringLiteral("properties-video-copy"), [this] { copyStream(); }}},
                                    box));
    }
    return box;
}

QWidget* JobPropertiesSheet::downloadSection(const JobSummary& job) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(sectionTitle(QStringLiteral("Download"), QStringLiteral("arrow.down.circle"), box));
    const auto row = [&](const QString& label, const QString& value, const std::vector<RowButton>& buttons = {}) {
        column->addWidget(detailRow(label, value, buttons, box));
    };
    // Shown for a path of any standing, so a file that needs a retry can be revealed or its path
    // copied from here although the quick action for it is missing.
    if (job.path) {
        row(QStringLiteral("File"), DisplayText::text(*job.path),
            {{QStringLiteral("Reveal"), QStringLiteral("Show file in its folder"), QStringLiteral("properties-file-reveal"),
              [this] { reveal(); }},
             {QStringLiteral("Copy"), QStringLiteral("Copy file path"), QStringLiteral("properties-file-copy"),
              [this] { copyPath(); }}});
    }
    const DownloadWorkspace& workspace = model_.state().workspace;
    if (job.queueId) {
        const auto queue = std::find_if(workspace.queues.begin(), workspace.queues.end(),
                                        [&](const auto& q) { return q.id == *job.queueId; });
        // An id whose queue is no longer in the workspace gives no row; the bare id would tell the
        // user nothing. Categories below are treated the same way.
        if (queue != workspace.queues.end())
            row(QStringLiteral("Queue"),
                DisplayText::text(queue->name) + (queue->stopped ? QStringLiteral(" (stopped)") : QString()));
    }
    if (job.categoryId) {
        const auto category = std::find_if(workspace.categories.begin(), workspace.categories.end(),
                                           [&](const auto& c) { return c.id == *job.categoryId; });
        if (category != workspace.categories.end()) row(QStringLiteral("Category"), DisplayText::text(category->name));
    }
    // A held job shows the folder it would be saved to if started, worked out by the model from
    // its destination and category, and leaves out the size rows.
    const bool held = isHeld(job.state);
    if (held)
        row(QStringLiteral("Folder at start"),
            DisplayText::text(model_.destinationFolder(job.destination, job.categoryId)));
    if (job.destination && job.destination->filename)
        row(QStringLiteral("Requested filename"), DisplayText::text(*job.destination->filename));
    // Two wordings cover the rule: a collision setting other than fail reads "Keep both".
    if (job.destination)
        row(QStringLiteral("If a file exists"), job.destination->collision == DownloadDestination::Collision::fail
                                                   ? QStringLiteral("Fail on collision")
                                                   : QStringLiteral("Keep both"));
    if (!held && job.fileBytes) row(QStringLiteral("File size"), qs(Completeness::formatBytes(*job.fileBytes)));
    // Dropped once a done job has a file size, which then says enough. A running job with a known
    // file size shows both rows; a done one without a size shows this row alone.
    if (!held && (job.state != State::done || !job.fileBytes))
        row(QStringLiteral("Transferred"), qs(job.transferSizeLabel()));
    // A duration is stated just for a file whose check has verified it.
    if (job.fileConfidence(isChecking(job)) == FileConfidence::verified && job.durationSeconds)
        row(QStringLiteral("Duration"), qs(Completeness::formatDuration(*job.durationSeconds)));
    row(QStringLiteral("Kind"), job.category == JobCategory::file ? QStringLiteral("File") : QStringLiteral("Video"));
    return box;
}

QWidget* JobPropertiesSheet::statusSection(const JobSummary& job) {
    const bool checking = isChecking(job);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(sectionTitle(QStringLiteral("Status"), stateIcon(job, checking), box));
    const auto row = [&](const QString& label, const QString& value) {
        column->addWidget(detailRow(label, value, {}, box));
    };
    row(QStringLiteral("State"), DisplayText::text(model_.fileStatusLine(job)));
    if (job.state == State::scheduled && job.scheduledStartAt) {
        // The start is worded for the time zone in use on this computer.
        row(QStringLiteral("Start time"), qs(ScheduledStartTime::label(*job.scheduledStartAt, currentTimeZoneId())));
        if (job.message) row(QStringLiteral("Schedule note"), DisplayText::text(*job.message));
    }
    const FileConfidence confidence = job.fileConfidence(checking);
    // Until the download has ended, the row reads "Not checked" whatever fileConfidence() returns.
    row(QStringLiteral("File check"), job.state == State::done || job.state == State::error
                                          ? qs(confidenceTitle(confidence))
                                          : QStringLiteral("Not checked"));
    // The state is tested first, so a done job that needs a retry gets the guidance for its
    // confidence; the general retry advice goes to jobs in another state.
    if (job.state == State::done)
        row(QStringLiteral("Next step"), qs(confidenceGuidance(confidence)));
    else if (job.needsRetry())
        row(QStringLiteral("Next step"), QString::fromUtf8(JobPropertiesTexts::retryAdvice));
    return box;
}

// --- Actions: each re-reads the current job and does nothing when it no
// longer qualifies.

void JobPropertiesSheet::play() {
    const auto job = currentJob();
    // Repeats the conditions under which the button is drawn and enabled, since a check may have
    // begun since then.
    if (!job || !offersPlay(*job) || isChecking(*job)) return;
    model_.play(*job->path, job->title);
}

void JobPropertiesSheet::trim() {
    const auto job = currentJob();
    if (!job || !offersTrim(*job)) return;
    const std::string path = *job->path;
    const std::string title = job->title;
    // Closed first, so the trim sheet does not open while this one is still up. model_ is read
    // afterwards, so closing must not destroy the sheet at once.
    accept();
    model_.openTrimSheet(path, title);
}

void JobPropertiesSheet::reveal() {
    const auto job = currentJob();
    // Asks for less than the quick action does, because the File row offers Reveal for a file that
    // needs a retry too.
    if (!job || !job->path) return;
    model_.revealInFileManager(*job->path);
}

void JobPropertiesSheet::openWebpage() {
    const auto job = currentJob();
    if (!job) return;
    model_.openWebpage(*job);
}

void JobPropertiesSheet::redownload() {
    const auto job = currentJob();
    if (!job || !job->needsRetry()) return;
    const std::string id = job->jobId;
    accept();
    model_.redownload(id);
}

void JobPropertiesSheet::retrySubtitles() {
    const auto job = currentJob();
    if (!job || !wantsSubtitleRetry(*job)) return;
    const std::string id = job->jobId;
    accept();
    // Subtitles have no command of their own here: the whole job is redownloaded, and just the
    // test above differs from redownload().
    model_.redownload(id);
}

// Restarting takes two steps: the press opens an alert, and its button does the work. While an
// alert is up, a further press does nothing.
void JobPropertiesSheet::askRestart() {
    const auto job = currentJob();
    if (!job || job->state != State::paused || restartAlert_) return;
    restartTarget_ = job;
    // The alert closes (and clears restartTarget_) before its button's
    // action runs, so the action keeps its own copy of the row.
    QMessageBox* alert = restartDownloadAlert(this, *job, [this, target = *job] {
        // The comparison covers the job and not just its id, so a job resumed in the meantime,
        // same id but another state, is left alone.
        const auto current = currentJob();
        // A row that changed while the alert was up is not restarted.
        if (!current || *current != target) return;
        accept();
        model_.restartPaused(target);
    });
    restartAlert_ = alert;
    // finished is emitted whether a button or Escape closed the alert, so the target is cleared in
    // both cases. The alert is the sender of this signal, hence the delayed deletion.
    connect(alert, &QDialog::finished, this, [this, alert] {
        restartTarget_.reset();
        alert->deleteLater();
    });
    // open() returns at once, unlike exec(); the answer arrives after this method has ended, so
    // the handlers above hold their own copies.
    alert->open();
}

void JobPropertiesSheet::copyWebpage() {
    const auto job = currentJob();
    if (!job) return;
    if (const auto page = job->webpageURL()) model_.copyString(*page, "webpage URL");
}

void JobPropertiesSheet::copyStream() {
    const auto job = currentJob();
    if (!job) return;
    if (const auto stream = job->streamURL()) model_.copyString(*stream, "video URL");
}

void JobPropertiesSheet::copyPath() {
    const auto job = currentJob();
    if (!job || !job->path) return;
    model_.copyString(*job->path, "path");
}

}  // namespace tavro
