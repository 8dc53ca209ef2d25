/*
 * Watches one download by polling its row through ShortcutJobPort until the row reaches a state
 * that ends the follow. Each round fetches the row again, then either returns with an outcome
 * message or updates a ProgressLine and sleeps for one poll. The sleep also listens to the
 * interrupt token; a stop there leads into pauseAndEnd, which asks for the pause and polls the
 * same row until it leaves the running and queued states or time runs out. The progress line is
 * ended before other text is written, so messages never land on top of it.
 */
#include "app/shortcuts/shortcut_download_follow.h"

#include <condition_variable>
#include <mutex>
#include <ostream>

#include "app/shortcuts/shortcut_command_line.h"

namespace tavro {

namespace {

using State = JobSummary::State;
using Clock = std::chrono::steady_clock;

// True when `token` stopped before `wait` was over.
bool stoppedWithin(const std::stop_token& token, std::chrono::milliseconds wait) {
    // Nothing else shares this mutex or condition; they exist only to get a sleep that a stop
    // token can cut short.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // The predicate is always false, so wait_for returns false after a timeout and after a stop
    // alike, and stop_requested tells the two apart.
    return never.wait_for(lock, token, wait, [] { return false; }) || token.stop_requested();
}

// One progress line: rewritten in place on a terminal, else written anew
// when it changed, at most once per ShortcutFollowTiming::logInterval.
class ProgressLine {
public:
    ProgressLine(std::ostream& stream, bool terminal) : stream_(stream), terminal_(terminal) {}

    void show(const std::string& text) {
        if (text == shown_) return;
        const auto now = Clock::now();
        // A change that comes too soon is dropped, not stored. shown_ keeps the last written text,
        // so a later poll still sees a difference: with changes at 0, 250, 500, 750 and 1000 ms,
        // only the first and last are written.
        if (!terminal_ && written_ && now - lastWrite_ < ShortcutFollowTiming::logInterval) return;
        if (terminal_) {
            // Spaces clear what a longer line left.
            const std::size_t pad = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
            // The return goes back to the start of the line without erasing it; a 9-byte text
            // after a 12-byte one gets 3 spaces.
            stream_ << '\r' << text << std::string(pad, ' ') << std::flush;
        } else {
            stream_ << text << '\n' << std::flush;
        }
        shown_ = text;
        lastWrite_ = now;
        written_ = true;
    }

    // Ends a line rewritten in place, so what follows starts on its own.
    void end() {
        // Off a terminal each write already ended its own line. Clearing the state below makes a
        // second call harmless.
        if (terminal_ && written_) stream_ << '\n' << std::flush;
        written_ = false;
        shown_.clear();
    }

private:
    std::ostream& stream_;
    bool terminal_;
    std::string shown_;
    Clock::time_point lastWrite_{};
    bool written_ = false;
};

int pauseAndEnd(ShortcutJobPort& port, const std::string& jobId, std::ostream& progress) {
    progress << ShortcutFollowTexts::pausing << std::endl;
    port.pauseJob(jobId);
    const auto deadline = Clock::now() + ShortcutFollowTiming::pauseWait;
    for (;;) {
        const auto job = port.jobState(jobId);
        // Queued counts as not yet paused, like running. The row is checked before the deadline,
        // so a change seen on the last poll still counts.
        if (!job || (job->row.state != State::running && job->row.state != State::queued)) break;
        if (Clock::now() >= deadline) {
            progress << ShortcutFollowTexts::notPaused << std::endl;
            return ShortcutExit::failed;
        }
        // The empty token can never stop, which makes this a full sleep. The interrupt token has
        // already stopped and would return at once, turning the loop into a busy one.
        stoppedWithin({}, ShortcutFollowTiming::poll);
    }
    progress << ShortcutFollowTexts::paused << std::endl;
    return ShortcutExit::failed;
}

}  // namespace

int ShortcutDownloadFollow::follow(ShortcutJobPort& port, const std::string& jobId, std::ostream& out,
                                   std::ostream& err, std::ostream& progress, bool terminal,
                                   std::stop_token interrupt) {
    ProgressLine line(progress, terminal);
    for (;;) {
        const auto job = port.jobState(jobId);
        if (!job) {
            line.end();
            err << ShortcutFollowTexts::gone << std::endl;
            return ShortcutExit::failed;
        }
        const JobSummary& row = job->row;
        switch (row.state) {
            case State::done:
                line.end();
                out << ShortcutFollowTexts::savedPrefix << row.path.value_or(row.title) << '.' << std::endl;
                return ShortcutExit::success;
            case State::error:
                line.end();
                // An empty message is treated like an absent one, so the error line is never
                // blank.
                err << (row.message && !row.message->empty() ? *row.message : std::string(ShortcutFollowTexts::failed))
                    << std::endl;
                return ShortcutExit::failed;
            case State::paused:
                line.end();
                err << ShortcutFollowTexts::pausedElsewhere << std::endl;
                return ShortcutExit::failed;
            case State::waiting:
            case State::scheduled:
                line.end();
                err << ShortcutFollowTexts::saved << std::endl;
                return ShortcutExit::failed;
            case State::queued:
                // Waiting for the user to start its queue, not for a slot:
                // the row says queued, which is true.
                if (job->inStoppedQueue) {
                    line.end();
                    return ShortcutExit::success;
                }
                [[fallthrough]];
            case State::running:
                line.show(row.state == State::queued ? std::string("Queued\u2026") : row.progressLabel());
                break;
        }
        // This is the loop's only delay, so an interrupt is noticed during the wait instead of
        // after it.
        if (stoppedWithin(interrupt, ShortcutFollowTiming::poll)) {
            line.end();
            return pauseAndEnd(port, jobId, progress);
        }
    }
}

}  // namespace tavro
