/*
 * Turns typed, pasted and dropped links into either a queue submission or a signal asking for a
 * review. Field text is parsed with CaptureJob and then goes to the model or out as a draft. A
 * drop passes through receiveDrop, which sets pendingDrop_, starts the read and starts a time
 * limit; whichever of dropRead and dropTimedOut comes first resets pendingDrop_, and the other
 * then finds no matching id. modelChanged keeps the buttons in step with the model and drops a
 * pending read when the tab changes.
 */
#include "app/window/link_intake.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>

#include "app/model/app_model.h"
#include "app/sheets/accessibility_identity.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/dropped_link_review.h"
#include "app/window/link_drop_target.h"
#include "app/window/mime_dropped_links.h"
#include "core/model/capture_job.h"
#include "core/model/engine_error.h"
#include "core/runtime/timer_scheduler.h"
#include "core/util/crypto.h"

namespace tavro {

namespace {

inline constexpr int kSpacing = 8;

QPushButton* makeButton(const QString& text, const QString& help, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setToolTip(help);
    return button;
}

// The prominent look of the Download button: filled with the primary-action
// colour. Disabled, it keeps the desktop's disabled look.
void tintProminent(QPushButton& button) {
    // Starts from a default palette and sets two roles in two groups, so everything else is still
    // inherited.
    QPalette own;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        own.setColor(group, QPalette::Button, TavroVisualStyle::primaryAction());
        own.setColor(group, QPalette::ButtonText, Qt::white);
    }
    button.setPalette(own);
}

}  // namespace

LinkIntake::LinkIntake(AppModel& model, LinkIntakeOptions options, QWidget* parent)
    : QWidget(parent),
      model_(model),
      windowPresentsSheet_(std::move(options.windowPresentsSheet)),
      scheduler_(options.scheduler ? std::move(options.scheduler) : std::make_shared<TimerScheduler>()),
      field_(new QLineEdit(this)),
      download_(makeButton(tr("Download"), tr("Submit link immediately"), this)),
      review_(makeButton(QStringLiteral("Review\u2026"),
                         tr("Review quality, destination, audio, and subtitles before downloading"), this)),
      batch_(makeButton(QStringLiteral("Batch\u2026"), tr("Paste multiple links or preview a playlist/channel"), this)),
      subscriptions_(makeButton(QStringLiteral("Subscriptions\u2026"),
                                tr("Follow channels and playlists locally while Tavro is open"), this)),
      shownTab_(model.state().mainTab) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);

    field_->setPlaceholderText(tr("Paste a video or file URL"));
    field_->setClearButtonEnabled(false);
    setAccessibilityIdentity(*field_, QStringLiteral("download-link"), tr("Download link"));
    subscriptions_->setObjectName(QStringLiteral("subscriptions-button"));
    tintProminent(*download_);

    row->addWidget(field_, 1);
    row->addWidget(download_);
    row->addWidget(review_);
    row->addWidget(batch_);
    row->addWidget(subscriptions_);

    // Return still submits while a submission runs: the model refuses the
    // second one itself.
    connect(field_, &QLineEdit::returnPressed, this, &LinkIntake::submitPaste);
    connect(download_, &QPushButton::clicked, this, &LinkIntake::submitPaste);
    connect(review_, &QPushButton::clicked, this, &LinkIntake::review);
    connect(batch_, &QPushButton::clicked, this, &LinkIntake::openBatch);
    connect(subscriptions_, &QPushButton::clicked, this, &LinkIntake::subscriptionsRequested);
    connect(&model_, &AppModel::changed, this, &LinkIntake::modelChanged);
    // Run once by hand, so the buttons are right from the start if the model is already
    // submitting.
    modelChanged();
}

LinkIntake::~LinkIntake() {
    // Limits that have not run are withdrawn; one already queued for the GUI thread finds its
    // QPointer null and returns.
    for (const auto id : timeouts_) scheduler_->cancel(id);
}

LinkDropTarget* LinkIntake::makeDropTarget(QWidget* parent) {
    // The target gets its own parent and may outlive the intake, so both callbacks check the
    // pointer before using it.
    QPointer<LinkIntake> self(this);
    return new LinkDropTarget(
        [self](const QMimeData& data) { return self && self->receiveDroppedMimeData(data); },
        [self] {
            if (self) self->focusLinkField();
        },
        parent);
}

// Only a direct file link is diverted to the review. Text that does not parse is passed on to the
// model unchanged, which answers through submissionEnded.
void LinkIntake::submitPaste() {
    const std::string text = field_->text().toStdString();
    const auto job = CaptureJob::fromPastedURL(text);
    if (job && job->kind == MediaKind::file) {
        // A direct file link is always reviewed first, with its size.
        emit reviewRequested(DownloadReviewDraft::make(job->source.url, text, true));
        return;
    }
    QPointer<LinkIntake> self(this);
    model_.enqueuePastedURL(text, PastedLinkChoices{}, [self, text](bool taken) {
        if (self) self->submissionEnded(text, taken);
    });
}

// The field is compared with the submitted text, as the user may have typed on meanwhile. A
// changed field is neither cleared nor interrupted by a review of the old link.
void LinkIntake::submissionEnded(const std::string& submitted, bool taken) {
    const bool fieldUnchanged = field_->text().toStdString() == submitted;
    if (taken) {
        // Text typed while the submission ran stays.
        if (fieldUnchanged) field_->clear();
        return;
    }
    const auto& code = model_.state().lastSubmissionCode;
    if (code && *code == caseName(EngineError::Case::previouslyDownloaded) && fieldUnchanged)
        emit reviewRequested(DownloadReviewDraft::make(submitted, submitted, false));
}

void LinkIntake::review() {
    const std::string text = field_->text().toStdString();
    const auto job = CaptureJob::fromPastedURL(text);
    // Unlike submitPaste, an unparsable text is reported here and the caret goes back to the
    // field, since there is no URL to make a draft from.
    if (!job) {
        model_.setStatus(std::string(SubmissionMessages::invalidLink));
        focusLinkField();
        return;
    }
    emit reviewRequested(DownloadReviewDraft::make(job->source.url, text, false));
}

void LinkIntake::openBatch() { emit workspaceReviewRequested(WorkspaceReview::make(WorkspaceReview::Batch{})); }

bool LinkIntake::canReviewDrop() const {
    const AppModelState& state = model_.state();
    // The model's own state is checked first, then the window's sheets through the callback; an
    // empty callback counts as no sheet open.
    if (state.isSubmittingURL) return false;
    if (windowPresentsSheet_ && windowPresentsSheet_()) return false;
    return !state.inspecting && !state.playing && !state.scheduling && !state.trimming;
}

bool LinkIntake::receiveDroppedLinks(std::vector<std::shared_ptr<DroppedLinkProvider>> providers) {
    const std::size_t count = providers.size();
    // The lambda moves the list out, so it can be called only once. receiveDrop does that, before
    // it returns and while the captured reference is still valid.
    return receiveDrop(count, [&providers] { return std::move(providers); });
}

bool LinkIntake::receiveDroppedMimeData(const QMimeData& data) {
    // Counted on the drop's bytes before any item is made; a drop above the
    // limit is refused without reading one.
    const MimeDroppedLinks links(data, DroppedLinkLimits::maxItems);
    return receiveDrop(links.count(), [&links] { return links.providers(); });
}

// The refusals come before anything is started, so a false answer leaves no id, read or timer
// behind. The items are asked for only after the count has passed.
bool LinkIntake::receiveDrop(std::size_t count, const std::function<ProviderList()>& providers) {
    if (!canReviewDrop()) return false;
    if (pendingDrop_) return false;
    if (count == 0) return false;
    if (count > DroppedLinkLimits::maxItems) {
        model_.setStatus(std::string(LinkIntakeTexts::tooManyDroppedPrefix) +
                         std::to_string(DroppedLinkLimits::maxItems) +
                         std::string(LinkIntakeTexts::tooManyDroppedSuffix));
        return false;
    }

    const std::string drop = makeUuid();
    const MainTab tab = model_.state().mainTab;
    // Set before load, so that an answer arriving during the call already finds its id.
    pendingDrop_ = drop;
    QPointer<LinkIntake> self(this);
    auto read = DroppedLinkRead::create(count, [self, drop, tab](std::optional<std::vector<std::string>> texts) {
        if (self) self->dropRead(drop, tab, std::move(texts));
    });
    const ProviderList items = providers();
    read->load(items);

    // The scheduler runs the limit on its own thread; the intake is read
    // only back on the GUI thread.
    auto id = std::make_shared<Scheduler::TaskId>(0);
    *id = scheduler_->runAfter(DroppedLinkLimits::readTimeout, [self, drop, tab, id] {
        // The scheduler's thread only passes the shared id along and never reads it, because
        // runAfter may still be about to store it. The queued call runs on the GUI thread after
        // receiveDrop has returned, so the erase follows the insert below even if the limit fires
        // at once.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, drop, tab, id] {
                if (!self) return;
                self->timeouts_.erase(*id);
                self->dropTimedOut(drop, tab);
            },
            Qt::QueuedConnection);
    });
    timeouts_.insert(*id);
    return true;
}

void LinkIntake::dropRead(const std::string& drop, MainTab tab, std::optional<std::vector<std::string>> texts) {
    if (pendingDrop_ != drop) return;  // the time limit or a tab change came first
    // Reset before the other checks, since presentReview refuses while a drop is pending and a
    // failed read must not block the next drop.
    pendingDrop_.reset();
    if (model_.state().mainTab != tab || !canReviewDrop()) return;

    std::optional<DroppedLinkReview> review;
    // A failed read and links that do not pass validation both leave review empty and end in the
    // same status.
    if (texts) review = DroppedLinkReview::validated(*texts);
    if (!review) {
        model_.setStatus(std::string(LinkIntakeTexts::droppedRefused));
        return;
    }
    presentReview(*review);
}

bool LinkIntake::presentReview(const DroppedLinkReview& review) {
    if (pendingDrop_ || !canReviewDrop()) return false;
    // An earlier refusal would otherwise stay on the status line beside the review that now opens.
    model_.setStatus({});
    if (const auto* single = std::get_if<DroppedLinkReview::Single>(&review.value)) {
        emit reviewRequested(DownloadReviewDraft::make(single->url, std::nullopt, false));
    } else {
        const auto& batch = std::get<DroppedLinkReview::Batch>(review.value);
        emit workspaceReviewRequested(WorkspaceReview::make(WorkspaceReview::Batch{batch.batch}));
    }
    return true;
}

void LinkIntake::dropTimedOut(const std::string& drop, MainTab tab) {
    if (pendingDrop_ != drop) return;
    // Ends the wait, so items that arrive after the limit no longer match and are ignored. The
    // message is held back if the user has moved on to another tab or sheet.
    pendingDrop_.reset();
    if (model_.state().mainTab == tab && canReviewDrop()) model_.setStatus(std::string(LinkIntakeTexts::droppedUnread));
}

void LinkIntake::focusLinkField() { field_->setFocus(Qt::OtherFocusReason); }

void LinkIntake::clearLinkFieldIfItHolds(const std::string& draft) {
    if (field_->text().toStdString() == draft) field_->clear();
}

void LinkIntake::modelChanged() {
    const AppModelState& state = model_.state();
    const bool submitting = state.isSubmittingURL;
    download_->setEnabled(!submitting);
    review_->setEnabled(!submitting);
    batch_->setEnabled(!submitting);
    // Another tab: a drop still being read ends silently.
    if (state.mainTab != shownTab_) {
        shownTab_ = state.mainTab;
        // The id is forgotten, not just the tab compared: going from Downloads to Saved and back
        // during a read restores the same tab, yet the late answer still finds no match.
        pendingDrop_.reset();
    }
}

}  // namespace tavro
