/*
 * Runs one check at a time for a single URL, either a quality probe or a file size request, and
 * reports through its fields and changed(). A filled task_ means busy: it is set before the model
 * is asked and cleared by the answer or a stop. Each check also gets a fresh generation id, which
 * its callback carries, so an answer that comes after a stop or a newer check is recognised as
 * stale. Nothing here locks, so calls and answers belong on one thread.
 */
#include "app/sheets/review_checks.h"

#include <QPointer>

#include <stop_token>

#include "app/model/app_model.h"
#include "app/model/app_settings.h"
#include "app/sheets/display_text.h"
#include "core/model/capture_job.h"
#include "core/model/display_formats.h"
#include "core/model/probe_format_limits.h"
#include "core/util/crypto.h"

namespace tavro {

// One running check; stopping it stops the model's probe or the queue's
// size request.
struct DownloadReviewChecks::Task {
    // The callback shares ownership of the task, so the stop state can still be read after task_
    // has been cleared.
    std::stop_source stop;
};

// ceiling() reads model_, so model_ must be initialised before seenCeiling_.
DownloadReviewChecks::DownloadReviewChecks(AppModel& model, std::string url, QObject* parent)
    : QObject(parent), model_(model), url_(std::move(url)), generation_(makeUuid()), seenCeiling_(ceiling()) {}

DownloadReviewChecks::~DownloadReviewChecks() {
    // Cleared before the stop request, so an answer given during that call already counts as
    // stale.
    active_ = false;
    if (task_) task_->stop.request_stop();
}

bool DownloadReviewChecks::isOriginal(const std::string& url) {
    const auto job = CaptureJob::fromPastedURL(url);
    // A URL that yields no job counts as not original, so check() still passes it to the model.
    return job && (job->kind == MediaKind::file || job->kind == MediaKind::progressive);
}

QString DownloadReviewChecks::trackLabel(const SubtitleTrack& track) {
    const QString code = QString::fromStdString(track.code);
    QString label = code;
    if (track.name) {
        const QString name = QString::fromStdString(*track.name);
        // Code "en" with name "English" gives "English (en)", but with name "EN" just "en". An
        // automatic track gets "[Auto] " in front.
        if (name.compare(code, Qt::CaseInsensitive) != 0) label = name + QStringLiteral(" (") + code + u')';
    }
    if (track.automatic) label = QStringLiteral("[Auto] ") + label;
    return DisplayText::text(label);
}

QString DownloadReviewChecks::heightLabel(std::int64_t height) {
    return QStringLiteral("Up to %1p").arg(height);
}

// No limit reads as 0, so changing the setting between unset and 0 is not seen as a change.
std::int64_t DownloadReviewChecks::ceiling() const { return model_.settings().maxHeight.value_or(0); }

void DownloadReviewChecks::clearQualityChoices() {
    selectedHeight_.reset();
    heights_.clear();
    subtitles_.clear();
    // The subtitle output choices keep what the old track put there: the
    // picker is refilled without signals, so the user's next choice is the
    // one that counts.
    selectedSubtitleTrack_.reset();
}

void DownloadReviewChecks::check() {
    if (task_ || isOriginal(url_)) return;
    const std::string generation = makeUuid();
    generation_ = generation;
    // Kept with the check, so a result found under another ceiling is dropped even if
    // noticeSettings() has not run yet.
    const std::int64_t ceilingAtStart = ceiling();
    emit qualityCheckStarted();
    checkStatus_ = ReviewCheckTexts::checking;
    clearQualityChoices();
    auto task = std::make_shared<Task>();
    task_ = task;
    emit changed();
    // The model may answer at once (a refusal); the slot is taken before.
    QPointer<DownloadReviewChecks> self(this);
    model_.checkAvailableQuality(
        url_, task->stop.get_token(),
        [self, task, generation, url = url_, ceilingAtStart](QualityCheckOutcome outcome) {
            if (!self) return;
            self->finishQuality(task, generation, url, ceilingAtStart, outcome.result, outcome.failure);
        });
}

void DownloadReviewChecks::finishQuality(const std::shared_ptr<Task>& task, const std::string& generation,
                                         const std::string& url, std::int64_t ceilingAtStart,
                                         const std::optional<ProbeResult>& result, const std::exception_ptr& failure) {
    // A stale result changes neither the lists nor the status, and a stale failure shows no
    // message.
    const bool current = !task->stop.stop_requested() && active_ && generation_ == generation &&
                         ceiling() == ceilingAtStart;
    if (result) {
        if (current && url_ == url) {
            heights_ = ProbeFormats::heights(result->formats, std::nullopt);
            subtitles_ = result->subtitles;
            checkStatus_ = heights_.empty() ? ReviewCheckTexts::noHeights : ReviewCheckTexts::heightsFound;
        }
    } else if (current) {
        checkStatus_ = ProbeFormats::safeMessage(failure);
    }
    // The slot is this check's own only while no newer check or stop took it.
    if (generation_ == generation) task_.reset();
    emit changed();
}

void DownloadReviewChecks::stopCheck() {
    // Renewed before the stop request, so that an answer delivered from inside that call no longer
    // matches.
    generation_ = makeUuid();
    if (task_) task_->stop.request_stop();
    task_.reset();
    emit changed();
}

void DownloadReviewChecks::checkFileSize() {
    if (task_) return;
    const auto job = CaptureJob::fromPastedURL(url_);
    // Narrower than isOriginal(): a progressive source gets no size request.
    if (!job || job->kind != MediaKind::file) return;
    const std::string generation = makeUuid();
    generation_ = generation;
    auto task = std::make_shared<Task>();
    task_ = task;
    emit changed();
    QPointer<DownloadReviewChecks> self(this);
    model_.pastedFileSize(url_, task->stop.get_token(),
                          [self, task, generation](std::optional<std::int64_t> size) {
                              if (!self) return;
                              self->finishFileSize(task, generation, size);
                          });
}

void DownloadReviewChecks::finishFileSize(const std::shared_ptr<Task>& task, const std::string& generation,
                                          std::optional<std::int64_t> size) {
    // A stale answer leaves task_ alone, because whatever made it stale has already cleared or
    // refilled the slot. finishQuality() differs: a changed ceiling alone makes its result stale,
    // and it must then still free the slot.
    if (!active_ || task->stop.stop_requested() || generation_ != generation) return;
    // An unknown size also replaces one found earlier.
    checkedBytes_ = size;
    fileSizeStatus_ = size ? std::string(ReviewCheckTexts::reportedSize) + Completeness::formatBytes(*size)
                           : std::string(ReviewCheckTexts::noReliableSize);
    task_.reset();
    emit changed();
}

void DownloadReviewChecks::deactivate() {
    active_ = false;
    stopCheck();
}

void DownloadReviewChecks::noticeSettings() {
    const std::int64_t now = ceiling();
    if (now == seenCeiling_) return;
    // Stored before stopCheck(), whose changed() signal could lead back here; the second call then
    // returns at once.
    seenCeiling_ = now;
    stopCheck();
    clearQualityChoices();
    checkStatus_ = ReviewCheckTexts::checkAgain;
    emit changed();
}

void DownloadReviewChecks::selectSubtitleTrack(const std::optional<SubtitleTrack>& track) {
    if (track == selectedSubtitleTrack_) return;
    selectedSubtitleTrack_ = track;
    // Choosing a track overwrites the language and the automatic flag, and choosing none resets
    // them to empty and false. The setters below can change both afterwards without touching the
    // selected track.
    applySelectedSubtitle(track);
    emit changed();
}

void DownloadReviewChecks::applySelectedSubtitle(const std::optional<SubtitleTrack>& track) {
    subtitleLanguage_ = track ? track->code : std::string();
    automaticSubtitles_ = track ? track->automatic : false;
    emit changed();
}

void DownloadReviewChecks::setSelectedHeight(std::optional<std::int64_t> height) {
    // An unchanged value sends no signal, so a listener that writes the same value back does not
    // start a loop.
    if (height == selectedHeight_) return;
    selectedHeight_ = height;
    emit changed();
}

void DownloadReviewChecks::setSubtitleLanguage(std::string language) {
    if (language == subtitleLanguage_) return;
    subtitleLanguage_ = std::move(language);
    emit changed();
}

void DownloadReviewChecks::setAutomaticSubtitles(bool automatic) {
    if (automatic == automaticSubtitles_) return;
    automaticSubtitles_ = automatic;
    emit changed();
}

}  // namespace tavro
