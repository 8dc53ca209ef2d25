// The diagnostics line, the file rechecks and a job's file status line.

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_services.h"
#include "app/model/diagnostics_line.h"
#include "core/model/engine_error.h"
#include "core/platform/desktop_opener.h"
#include "core/util/url.h"

#include <stdexcept>
#include <variant>

namespace tavro {

// Refreshes the diagnostics line on the GUI thread, and runs file rechecks and subscription
// reloads on the worker pool. Both rechecks go through performFileRecheck, where isRecheckingFiles
// admits one at a time. The background steps turn exceptions into values, since inBackground posts
// the second step only after the first has returned. The results are then written to state_ and
// announced on the GUI thread.
void AppModel::refreshDiagnostics() {
    std::optional<std::filesystem::path> socket;
    if (server_) socket = server_->hostSocketPath();
    state_.diagnostics = diagnosticsLine(DiagnosticsFindings::lookUp(services_.paths(), hostLayout_, socket));
    announce();
}

std::string AppModel::fileStatusLine(const JobSummary& job) const {
    // The tavro:: prefix is needed: inside the member, the plain name would find the member itself
    // and not the free function.
    return tavro::fileStatusLine(job, state_.checkingJobIds.contains(job.jobId));
}

void AppModel::recheckFiles(std::function<void()> done) {
    auto queue = queue_;
    performFileRecheck([queue](std::stop_token token) { return queue->recheckFiles(token); }, std::move(done));
}

void AppModel::recheckFolder(std::function<void()> done) {
    // Asked before the dialog, so nobody picks a folder for a recheck that would be turned away;
    // performFileRecheck asks again after the choice.
    if (state_.isRecheckingFiles) return;
    const auto folder = desktop_->chooseFolder(settings().outputDirectory);
    if (!folder) return;
    std::error_code error;
    const auto url = Url::parse(fileURI(std::filesystem::absolute(*folder, error)));
    auto queue = queue_;
    performFileRecheck(
        [queue, url](std::stop_token token) {
            // Thrown inside the worker on purpose: the catch-all in performFileRecheck turns it
            // into the general failure text, so a bad folder takes the same path as any other
            // failed recheck and this wording is not shown.
            if (!url) throw std::runtime_error("not a folder");
            return queue->recheckFolder(*url, token);
        },
        std::move(done));
}

void AppModel::performFileRecheck(std::function<FileRecheckSummary(std::stop_token)> operation,
                                  std::function<void()> done) {
    if (state_.isRecheckingFiles) return;
    state_.isRecheckingFiles = true;
    state_.fileRecheckFeedback = AppModelConstants::recheckRunning;
    announce();
    using Outcome = std::variant<FileRecheckSummary, std::string>;
    // Taken on the GUI thread and copied into the work, so a stop requested through stop_ reaches
    // a recheck that is already running.
    const auto token = stop_.get_token();
    inBackground(
        [operation, token]() -> Outcome {
            // An exception that left the work would skip the second step, and isRecheckingFiles
            // would never be cleared.
            try {
                return operation(token);
            } catch (const EngineError& error) {
                return error.message();
            } catch (...) {
                return std::string(AppModelConstants::recheckFailed);
            }
        },
        [this, done = std::move(done)](Outcome outcome) mutable {
            const auto finish = [this, done] {
                state_.isRecheckingFiles = false;
                announce();
                if (done) done();
            };
            if (const auto* summary = std::get_if<FileRecheckSummary>(&outcome)) {
                state_.fileRecheckFeedback = summary->feedback();
                announce();
                // After a success the busy flag is held until the refresh is done, so the rows are
                // current when it drops. A failure clears it at once, with no refresh.
                refresh(finish);
            } else {
                state_.fileRecheckFeedback = std::get<std::string>(outcome);
                finish();
            }
        });
}

// --- Subscriptions

namespace {

// At most one of the two is set. Both stay empty when the load failed without an engine error and
// the manager's snapshot failed too; the model then keeps its list and its status line.
struct SubscriptionsRead {
    std::optional<SubscriptionReads::Picture> snapshot;
    std::optional<std::string> refusal;
};

}  // namespace

void AppModel::reloadSubscriptions(std::function<void()> done) {
    auto manager = subscriptionManager_;
    inBackground(
        [manager, reads = subscriptionReads_] {
            SubscriptionsRead read;
            try {
                read.snapshot = reads->read([&] { return manager->load(); });
            } catch (const EngineError& error) {
                read.refusal = error.message();
            } catch (...) {
                // An unreadable file: what the manager holds stands.
                try {
                    read.snapshot = reads->read([&] { return manager->snapshot(); });
                } catch (...) {
                }
            }
            return read;
        },
        [this, done = std::move(done)](SubscriptionsRead read) mutable {
            if (read.snapshot) {
                adoptSubscriptions(*read.snapshot);
            } else if (read.refusal) {
                // A refusal changes only the status text; the subscriptions adopted earlier stay
                // in place.
                state_.subscriptionStatus = *read.refusal;
            }
            announce();
            if (done) done();
        });
}

}  // namespace tavro
