#pragma once
// The download and status actions' way to the application's model: the
// ShortcutModelPort on the real AppModel. The model lives on the GUI
// thread and answers asynchronously, while an action is a plain blocking
// operation, so actions run on a thread of their own and every look at the
// model is posted to the GUI thread and waited for there.
//
// The bridge holds the model weakly: it is empty until the application
// stores its model, and empty again once the model is gone. Each port call
// first waits until the model exists and has restored its queue, looking
// every ShortcutBridgeTiming::poll for up to ShortcutBridgeTiming::ready.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <optional>
#include <string>
#include <chrono>
#include <iosfwd>
#include <stop_token>

#include "app/shortcuts/shortcut_arguments.h"
#include "app/shortcuts/shortcut_download_follow.h"
#include "app/shortcuts/shortcut_model_port.h"

namespace tavro {

class AppModel;

namespace ShortcutBridgeTiming {
inline constexpr std::chrono::milliseconds ready{15'000};
inline constexpr std::chrono::milliseconds poll{50};
}  // namespace ShortcutBridgeTiming

class TavroShortcutBridge final : public QObject, public ShortcutModelPort, public ShortcutJobPort {
    Q_OBJECT
public:
    // Made on the GUI thread, the model's.
    explicit TavroShortcutBridge(QObject* parent = nullptr);
    ~TavroShortcutBridge() override;

    // GUI thread.
    void setModel(AppModel* model);

    // True while a download or status action runs through run().
    bool isRunningIntent() const { return running_.load() > 0; }
    // The row that served the link the last action run() on the calling
    // thread submitted, when the model accepted it; read after run().
    std::optional<std::string> lastSubmittedJobId() const;

    // Off the GUI thread. Returns once the model exists and has restored
    // its queue. After `timeout` (0 or less: one look only) throws
    // TavroShortcutError with ShortcutModelText::startingUp; throws
    // CancellationError when `token` stops the wait.
    void waitForReadyModel(std::chrono::milliseconds timeout, std::stop_token token = {});

    // Off the GUI thread; each waits for the ready model first.
    Submission enqueuePastedURL(const std::string& link, bool downloadLater,
                                const std::optional<MediaOutput>& output) override;
    JobLists jobLists() override;

    // Off the GUI thread, for following a download the command line
    // started; neither waits for a stop of the action's token.
    std::optional<JobState> jobState(const std::string& jobId) override;
    void pauseJob(const std::string& jobId) override;

    // Runs a parsed action with this bridge as its model, off the GUI
    // thread; the exit status as ShortcutCommandLine::run gives it.
    // Stopping `token` ends its waits with a cancellation.
    int run(const ShortcutInvocation& invocation, std::ostream& out, std::ostream& err, std::stop_token token = {});

private:
    // Runs `call` on the GUI thread with the model (null when there is
    // none) and waits for its answer.
    template <class Result, class Call>
    Result onGuiThread(Call call, std::stop_token token);

    QPointer<AppModel> model_;  // read and written on the GUI thread only
    std::atomic<int> running_{0};
};

}  // namespace tavro
