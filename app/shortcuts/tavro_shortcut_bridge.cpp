#include "app/shortcuts/tavro_shortcut_bridge.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/model/app_model.h"
#include "app/shortcuts/shortcut_command_line.h"
#include "app/shortcuts/tavro_shortcut_error.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace {

using Clock = std::chrono::steady_clock;

// The stop token of the action running on this thread, for the port's
// calls, which take none.
thread_local std::stop_token actionToken;
// The row that served the last link the action on this thread submitted:
// actions handed over by other starts run on other threads meanwhile.
thread_local std::optional<std::string> actionSubmittedJobId;

// One answer from the GUI thread. Whoever holds the last copy of the
// settler without having answered (a posted call dropped with the event
// loop, a model gone before its continuation ran) fails the wait, so no
// action waits for an answer that cannot come.
template <class Result>
class Answer {
public:
    void set(Result value) {
        std::lock_guard lock(mutex_);
        if (settled_) return;
        value_ = std::move(value);
        settled_ = true;
        ready_.notify_all();
    }
    void fail(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (settled_) return;
        failure_ = std::move(failure);
        settled_ = true;
        ready_.notify_all();
    }
    Result wait(std::stop_token token) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, token, [this] { return settled_; })) throw CancellationError();
        if (failure_) std::rethrow_exception(failure_);
        return std::move(*value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    bool settled_ = false;
    std::optional<Result> value_;
    std::exception_ptr failure_;
};

template <class Result>
class Settler {
public:
    explicit Settler(std::shared_ptr<Answer<Result>> answer) : answer_(std::move(answer)) {}
    ~Settler() { answer_->fail(std::make_exception_ptr(TavroShortcutError::message(ShortcutModelText::gone))); }
    Settler(const Settler&) = delete;
    Settler& operator=(const Settler&) = delete;

    void set(Result value) { answer_->set(std::move(value)); }
    void fail(std::exception_ptr failure) { answer_->fail(std::move(failure)); }

private:
    std::shared_ptr<Answer<Result>> answer_;
};

TavroShortcutError startingUp() { return TavroShortcutError::message(ShortcutModelText::startingUp); }

}  // namespace

TavroShortcutBridge::TavroShortcutBridge(QObject* parent) : QObject(parent) {}

TavroShortcutBridge::~TavroShortcutBridge() = default;

void TavroShortcutBridge::setModel(AppModel* model) { model_ = model; }

// `call(model, settler)` runs on the GUI thread and settles, now or later.
template <class Result, class Call>
Result TavroShortcutBridge::onGuiThread(Call call, std::stop_token token) {
    if (QThread::currentThread() == thread()) {
        throw std::logic_error("a shortcut action waited for the model on the model's own thread");
    }
    auto answer = std::make_shared<Answer<Result>>();
    auto settler = std::make_shared<Settler<Result>>(answer);
    QMetaObject::invokeMethod(
        this,
        [this, call, settler]() mutable {
            try {
                call(model_.data(), settler);
            } catch (...) {
                settler->fail(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    settler.reset();
    return answer->wait(token);
}

void TavroShortcutBridge::waitForReadyModel(std::chrono::milliseconds timeout, std::stop_token token) {
    const auto isReady = [this, &token] {
        return onGuiThread<bool>(
            [](AppModel* model, const std::shared_ptr<Settler<bool>>& settler) {
                settler->set(model != nullptr && !model->state().isRestoringLibrary);
            },
            token);
    };
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (isReady()) return;
        sleepOrThrow(token, ShortcutBridgeTiming::poll);
    }
    if (isReady()) return;
    throw startingUp();
}

ShortcutModelPort::Submission TavroShortcutBridge::enqueuePastedURL(const std::string& link, bool downloadLater,
                                                                    const std::optional<MediaOutput>& output) {
    const std::stop_token token = actionToken;
    waitForReadyModel(ShortcutBridgeTiming::ready, token);
    PastedLinkChoices choices;
    choices.downloadLater = downloadLater;
    choices.output = output;
    // The model's own answer to this link, never its status line: other
    // links handed over meanwhile, and news of downloads that ended, write
    // there too.
    Submission submission = onGuiThread<Submission>(
        [link, choices](AppModel* model, const std::shared_ptr<Settler<Submission>>& settler) {
            if (model == nullptr) throw startingUp();
            model->enqueueHandedOverURL(link, choices, [settler](const SubmissionOutcome& outcome) {
                settler->set(Submission{outcome.accepted, outcome.status,
                                        outcome.accepted ? outcome.jobId : std::nullopt});
            });
        },
        token);
    actionSubmittedJobId = submission.jobId;
    return submission;
}

std::optional<std::string> TavroShortcutBridge::lastSubmittedJobId() const { return actionSubmittedJobId; }

ShortcutModelPort::JobLists TavroShortcutBridge::jobLists() {
    const std::stop_token token = actionToken;
    waitForReadyModel(ShortcutBridgeTiming::ready, token);
    return onGuiThread<JobLists>(
        [](AppModel* model, const std::shared_ptr<Settler<JobLists>>& settler) {
            if (model == nullptr) throw startingUp();
            settler->set(JobLists{model->state().activeJobs, model->state().libraryJobs});
        },
        token);
}

std::optional<ShortcutJobPort::JobState> TavroShortcutBridge::jobState(const std::string& jobId) {
    return onGuiThread<std::optional<JobState>>(
        [jobId](AppModel* model, const std::shared_ptr<Settler<std::optional<JobState>>>& settler) {
            if (model == nullptr) throw TavroShortcutError::message(ShortcutModelText::gone);
            const AppModelState& state = model->state();
            for (const auto* list : {&state.activeJobs, &state.libraryJobs}) {
                for (const auto& row : *list) {
                    if (row.jobId != jobId) continue;
                    JobState found{row, false};
                    for (const auto& queue : state.workspace.queues)
                        if (row.queueId && queue.id == *row.queueId && queue.stopped) found.inStoppedQueue = true;
                    return settler->set(found);
                }
            }
            settler->set(std::nullopt);
        },
        {});
}

void TavroShortcutBridge::pauseJob(const std::string& jobId) {
    onGuiThread<bool>(
        [jobId](AppModel* model, const std::shared_ptr<Settler<bool>>& settler) {
            if (model == nullptr) throw TavroShortcutError::message(ShortcutModelText::gone);
            model->pause(jobId, [settler] { settler->set(true); });
        },
        {});
}

int TavroShortcutBridge::run(const ShortcutInvocation& invocation, std::ostream& out, std::ostream& err,
                             std::stop_token token) {
    // The port's calls take no token; they find the action's here, and an
    // outer action's again once this one ends however it ends.
    struct Running {
        std::atomic<int>& count;
        std::stop_token previous = actionToken;
        Running(std::atomic<int>& running, std::stop_token token) : count(running) {
            ++count;
            actionToken = std::move(token);
            actionSubmittedJobId.reset();
        }
        ~Running() {
            actionToken = previous;
            --count;
        }
    } scope(running_, token);
    return ShortcutCommandLine::run(invocation, ShortcutTools{}, this, out, err, token);
}

}  // namespace tavro
