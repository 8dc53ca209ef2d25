// Link submission and the destination helpers: one pasted link handed to
// the queue's admission (now or for later) with a one-sentence outcome,
// links handed over from outside the window admitted in turn, a quality
// check at a time, and the folder, category, clipboard and folder
// chooser helpers the sheets share. The queue's calls may wait (a file's
// size is asked over the network, a probe fetches its manifest), so they
// run on the worker pool and their answers are applied on the GUI thread.

#include <atomic>
#include <memory>
#include <stop_token>
#include <system_error>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_settings.h"
#include "app/sheets/display_text.h"
#include "core/model/capture_job.h"
#include "core/model/destination_preflight.h"
#include "core/model/engine_error.h"
#include "core/queue/ipc_download_limits.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

using State = JobSummary::State;

// The admission limits of a pasted link.
IPCDownloadLimits submissionLimits() { return IPCDownloadLimits(512, 32); }

// Words the receipt's state for the status line. For a queued job whose row names a stopped queue
// "Night", the sentence is "Queued in Night. Start that queue to release it."; without a row, a
// queue id or a stopped match it is plain "Queued."
std::string receiptStatus(State state, const std::optional<JobSummary>& summary, const DownloadWorkspace& workspace) {
    switch (state) {
        case State::queued:
            if (summary && summary->queueId) {
                for (const auto& queue : workspace.queues) {
                    if (queue.id == *summary->queueId && queue.stopped)
                        return "Queued in " + queue.name + ". Start that queue to release it.";
                }
            }
            return "Queued.";
        case State::running:
            return "Download is running.";
        case State::paused:
            return "Download is paused.";
        case State::waiting:
        case State::scheduled:
            return "Download is saved. Check Saved.";
        case State::done:
            return "Already saved. Check Library.";
        case State::error:
            return "Download needs attention. Check Library.";
    }
    return "Queued.";
}

}  // namespace

// Passes on only whether the link was accepted; the reason for a refusal, where there is one, is
// in the status line.
void AppModel::enqueuePastedURL(const std::string& text, const PastedLinkChoices& choices,
                                std::function<void(bool)> done) {
    submitURL(text, choices, [done = std::move(done)](const SubmissionOutcome& outcome) {
        if (done) done(outcome.accepted);
    });
}

void AppModel::enqueueHandedOverURL(const std::string& text, const PastedLinkChoices& choices,
                                    std::function<void(SubmissionOutcome)> done) {
    // The second condition keeps the order of arrival: a link that comes while others wait goes
    // behind them, even if no submission is running at that moment.
    if (state_.isSubmittingURL || !waitingHandOvers_.empty()) {
        waitingHandOvers_.push_back(WaitingHandOver{text, choices, std::move(done)});
        return;
    }
    submitURL(text, choices, std::move(done));
}

void AppModel::admitWaitingHandOvers() {
    // One at a time: a link refused at once lets the next one in at once,
    // one that goes to the queue holds the others until it has settled.
    while (!state_.isSubmittingURL && !waitingHandOvers_.empty()) {
        // Taken out of the list before submitting, because submitURL may call done at once and
        // that callback may hand over another link and change the list.
        WaitingHandOver next = std::move(waitingHandOvers_.front());
        waitingHandOvers_.pop_front();
        submitURL(next.text, next.choices, std::move(next.done));
    }
}

// The one way in for pasted and handed-over links. It checks and builds the job on the GUI thread,
// sends it to the queue on a worker, and reads the replies back on the GUI thread. Replies are
// judged by job id, never by their mere presence.
void AppModel::submitURL(const std::string& text, const PastedLinkChoices& choices,
                         std::function<void(SubmissionOutcome)> done) {
    // Borrows done by reference, so it may be used only before done is moved into the background
    // callback below.
    const auto refuse = [&done](std::string sentence) {
        if (done) done(SubmissionOutcome{false, std::move(sentence), std::nullopt});
    };
    // Refused with an empty sentence and before the resets below, so the status line and the marks
    // of the submission in progress stay as they are.
    if (state_.isRestoringLibrary || state_.isSubmittingURL) return refuse({});
    state_.lastSubmissionCode.reset();
    state_.lastSubmittedJobId.reset();

    const auto refuseWith = [this, &refuse](std::string_view sentence) {
        state_.status = sentence;
        announce();
        refuse(std::string(sentence));
    };
    auto built = CaptureJob::fromPastedURL(text);
    if (!built) return refuseWith(SubmissionMessages::invalidLink);
    CaptureJob job = std::move(*built);
    job.output = choices.output;
    // A size learned by an earlier check is passed on only for a plain file that starts now; other
    // kinds and saved-for-later links go without it.
    if (job.kind == MediaKind::file && !choices.downloadLater) job.expectedBytes = choices.checkedBytes;
    job.forceDownload = choices.forceDownload;
    job.destination = choices.destination;
    job.queueId = choices.queueId;
    job.categoryId = choices.categoryId;
    if (choices.heightLimit) {
        const std::int64_t height = *choices.heightLimit;
        // A height limit needs a kind with selectable heights and a value from 1 to the maximum,
        // both included: 0 is refused, 1 passes.
        if (height < 1 || height > SubmissionMessages::maxHeightLimit || job.kind == MediaKind::progressive ||
            job.kind == MediaKind::file) {
            return refuseWith(SubmissionMessages::noSelectableHeight);
        }
        job.selection = Selection{Selection::Mode::heightLimit, height, std::nullopt};
    }

    // Set before the work leaves the GUI thread and cleared only in settle, so a second submission
    // cannot start in between.
    state_.isSubmittingURL = true;
    announce();
    auto queue = queue_;
    const bool later = choices.downloadLater;
    const auto token = stop_.get_token();
    inBackground(
        [queue, job, later, token] {
            // Only the immediate admission takes the stop token, through which the model's end can
            // interrupt it.
            return later ? queue->handleDownloadLater(job, submissionLimits())
                         : queue->handleDownload(job, submissionLimits(), true, token);
        },
        [this, jobId = job.jobId, later, done = std::move(done)](std::vector<OutboundMessage> replies) mutable {
            // The outcome carries its own sentence and row: by the time it
            // is told, the refresh may have put news of other downloads in
            // the status line.
            const auto settle = [this, done](SubmissionOutcome outcome) {
                // The order matters: the mark is cleared first so that done may submit a link
                // itself. If it does, the mark is set again and the waiting links stay back until
                // that submission has settled.
                state_.isSubmittingURL = false;
                announce();
                if (done) done(outcome);
                admitWaitingHandOvers();
            };
            // The submission counts as running until the refresh has ended, so done sees job lists
            // that have been refreshed.
            const auto settleAfterRefresh = [this, settle](SubmissionOutcome outcome) {
                announce();
                refresh([settle, outcome = std::move(outcome)] { settle(outcome); });
            };
            const auto said = [this](bool accepted, std::string_view sentence,
                                     std::optional<std::string> servingJobId = std::nullopt) {
                state_.status = sentence;
                // Copied into the state before the next line moves the id into the outcome.
                if (accepted) state_.lastSubmittedJobId = servingJobId;
                return SubmissionOutcome{accepted, std::string(sentence), std::move(servingJobId)};
            };
            // Errors are looked for in a pass of their own: one error among the replies refuses
            // the link, even if a result stands before it.
            for (const auto& reply : replies) {
                if (const auto* error = std::get_if<OutboundMessage::Error>(&reply.value)) {
                    if (!later) state_.lastSubmissionCode = error->code;
                    return settle(said(false, error->message));
                }
            }
            if (later) {
                for (const auto& reply : replies) {
                    const auto* jobs = std::get_if<OutboundMessage::Jobs>(&reply.value);
                    if (jobs == nullptr) continue;
                    for (const auto& row : jobs->jobs) {
                        // The saved link counts as confirmed only if a row has this job's own id
                        // and is waiting. A list without that row ends in the not-confirmed
                        // sentence.
                        if (row.jobId == jobId && row.state == State::waiting)
                            return settleAfterRefresh(said(true, SubmissionMessages::savedForLater, jobId));
                    }
                }
                return settle(said(false, SubmissionMessages::savedNotConfirmed));
            }
            for (const auto& reply : replies) {
                const auto* result = std::get_if<OutboundMessage::DownloadResult>(&reply.value);
                // The receipt names two jobs: the one asked for and the one that serves it. If job
                // A was submitted and the queue reused row B, A matches here and the outcome
                // carries B.
                if (result == nullptr || result->receipt.requestedJobId != jobId) continue;
                std::optional<JobSummary> summary;
                for (const auto& row : result->jobs) {
                    // The row is looked up by the serving id, since that is the job whose queue
                    // the sentence must name.
                    if (row.jobId == result->receipt.jobId) {
                        summary = row;
                        break;
                    }
                }
                // The workspace as it stands now: the queue may have been
                // stopped or started while the admission waited.
                SubmissionOutcome outcome =
                    said(true, receiptStatus(result->receipt.state, summary, state_.workspace), result->receipt.jobId);
                if (result->receipt.state == State::queued || result->receipt.state == State::running)
                    newsFollows(result->receipt.jobId);
                return settleAfterRefresh(std::move(outcome));
            }
            // No receipt matched, so the link is not reported as accepted. The lists are still
            // refreshed, because the queue may have taken the job all the same.
            return settleAfterRefresh(said(false, SubmissionMessages::downloadNotConfirmed));
        });
}

// The probe's slot, shared by the worker and the GUI thread's callbacks.
struct AppModel::QualityCheck {
    // Tells this check from a later one when its answer arrives.
    std::uint64_t id = 0;
    // The single stop source the probe listens to; the caller's stop and the model's end both feed
    // into it.
    std::stop_source probe;
    // Atomic because the stop callback runs on whichever thread requests the stop, while the GUI
    // thread reads it.
    std::atomic<bool> callerStopped{false};
    // Optional because a stop_callback can be neither copied nor moved and is built in place
    // later. Both callbacks are declared after the members they use, so they are destroyed first.
    std::optional<std::stop_callback<std::function<void()>>> onCallerStop;
    std::optional<std::stop_callback<std::function<void()>>> onModelStop;
};

void AppModel::checkAvailableQuality(const std::string& text, std::stop_token caller,
                                     std::function<void(QualityCheckOutcome)> done) {
    const auto fail = [&done](EngineError error) {
        if (done) done(QualityCheckOutcome{std::nullopt, std::make_exception_ptr(std::move(error))});
    };
    // One check at a time: a second call fails at once and leaves the running probe alone.
    if (qualityCheck_) return fail(EngineError::http(std::string(SubmissionMessages::qualityCheckBusy)));
    const auto job = CaptureJob::fromPastedURL(text);
    if (!job) return fail(EngineError::unsupported(std::string(SubmissionMessages::qualityCheckInvalidLink)));

    auto check = std::make_shared<QualityCheck>();
    check->id = ++qualityCheckCounter_;
    // A caller that stops waiting, or the model going, stops the probe.
    check->onCallerStop.emplace(caller, std::function<void()>([raw = check.get()] {
                                    // Set before the stop is requested, so a probe that ends
                                    // because of it finds the mark already in place.
                                    raw->callerStopped = true;
                                    raw->probe.request_stop();
                                }));
    check->onModelStop.emplace(stop_.get_token(),
                               std::function<void()>([raw = check.get()] { raw->probe.request_stop(); }));
    qualityCheck_ = check;
    auto queue = queue_;
    inBackground(
        [queue, job = *job, token = check->probe.get_token()] {
            QualityCheckOutcome outcome;
            try {
                // Whatever the probe throws is caught on the worker and carried as an
                // exception_ptr, so done receives it on the GUI thread.
                outcome.result = queue->probeMedia(job, token);
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            return outcome;
        },
        [this, check, done = std::move(done)](QualityCheckOutcome outcome) {
            // Only this check's own end frees the slot, never a late one's.
            if (qualityCheck_ && qualityCheck_->id == check->id) qualityCheck_.reset();
            // Removing the callback waits for one that is running on another thread, so
            // callerStopped no longer changes when it is read below.
            check->onCallerStop.reset();
            check->onModelStop.reset();
            // The caller's stop outweighs the answer: even a probe that finished with a result is
            // reported as cancelled.
            if (check->callerStopped) outcome = QualityCheckOutcome{std::nullopt, std::make_exception_ptr(CancellationError())};
            if (done) done(std::move(outcome));
        });
}

bool AppModel::qualityCheckRunning() const { return qualityCheck_ != nullptr; }

// The nearest choice wins: the download's own folder, then its category's, then the folder from
// the settings. A category without a folder, or an id that matches none, falls through to the
// settings.
std::string AppModel::destinationFolder(const std::optional<DownloadDestination>& destination,
                                        const std::optional<std::string>& categoryId) const {
    if (destination && destination->folder) return *destination->folder;
    if (categoryId) {
        for (const auto& category : state_.workspace.categories) {
            if (category.id == *categoryId && category.folder) return *category.folder;
        }
    }
    return settings().outputDirectory.string();
}

std::optional<DownloadCategory> AppModel::matchingCategory(const std::string& link) const {
    DownloadWorkspaceDefinitions definitions;
    // Only the categories are filled in, so the match is made by the core's own rule on the
    // published list.
    definitions.categories = state_.workspace.categories;
    return definitions.categoryFor(link);
}

// Tells done the refusal's message, or nullopt when the batch was applied.
void AppModel::controlDownloads(const DownloadControlBatch& batch, const std::vector<std::string>& ids,
                                std::function<void(std::optional<std::string>)> done) {
    auto queue = queue_;
    inBackground([queue, batch, ids] { return queue->controlDownloads(batch, ids); },
                 [this, count = ids.size(), done = std::move(done)](std::optional<EngineError> refusal) mutable {
                     std::optional<std::string> message;
                     if (refusal) {
                         message = refusal->message();
                         // The queue applies a batch whole or not at all: a
                         // refusal leaves every chosen download as it was.
                         state_.status = *message + " " + std::to_string(count) +
                                         (count == 1 ? " selected download was not changed."
                                                     : " selected downloads were not changed.");
                     } else {
                         state_.status = SubmissionMessages::controlsApplied;
                     }
                     announce();
                     // done waits for the refresh, so its caller sees the lists after the change.
                     refresh([done = std::move(done), message] {
                         if (done) done(message);
                     });
                 });
}

bool AppModel::workspaceUnavailable() const {
    // Without a library generation no refresh has brought one yet, so an empty workspace is not
    // reported as unavailable.
    if (!state_.libraryGeneration) return false;
    return state_.workspace.revision.empty();
}

std::optional<fs::path> AppModel::pickFolder(const fs::path& start) { return desktop_->chooseFolder(start); }

bool AppModel::copyString(const std::string& text, const std::string& label) {
    // What reaches the clipboard is what a view would show: no credentials
    // or signed query items.
    const QString shown = DisplayText::text(text);
    // A text that the display helper reduces to nothing counts as a failure and leaves the
    // clipboard untouched; a text that was empty from the start may be copied.
    const bool copied = (text.empty() || !shown.isEmpty()) && desktop_->copyText(shown.toStdString());
    state_.status = copied ? "Copied " + label + "." : "Could not copy " + label + ".";
    announce();
    return copied;
}

// Touches no model state, so runSettingsSync can call it on its worker.
void AppModel::ensureOutputDirectoryIfReady(const fs::path& folder) {
    // A folder that is not ready is left alone, and nothing is created for it.
    if (!DestinationPreflight::inspectDestination(folder.string(), std::nullopt, DestinationStorageDetector::system())
             .isReady())
        return;
    // A failed creation is not reported: the caller goes on with the folder either way.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
}

}  // namespace tavro
