/*
 * Merges reports from several threads into one stream whose counts never fall. Under the mutex,
 * report folds each update into highest_ and a single pending_ slot; the thread that finds
 * delivering_ unset then empties the slot into the sink, while the others return at once.
 */
#include "core/engine/monotonic_progress.h"

#include <algorithm>
#include <utility>

namespace tavro {

MonotonicProgress::MonotonicProgress(ProgressCallback sink) : sink_(std::move(sink)) {}

void MonotonicProgress::report(const ProgressUpdate& update) {
    if (!sink_) return;
    {
        std::lock_guard lock(mutex_);
        if (update.isRetry()) {
            // A retry note changes no counter: it rides on the highest ones.
            ProgressUpdate note = highest_;
            note.retryAttempt = update.retryAttempt;
            note.retryAttempts = update.retryAttempts;
            pending_ = note;
        } else {
            // After 500 bytes, a restarted count of 200 still reports 500. The totals below take
            // the newest value, even a lower one.
            highest_.bytes = std::max(highest_.bytes, update.bytes);
            highest_.segmentsDone = std::max(highest_.segmentsDone, update.segmentsDone);
            highest_.totalBytes = update.totalBytes;
            highest_.segmentsTotal = update.segmentsTotal;
            pending_ = highest_;
        }
        // Another thread is handing reports on: it takes this one too.
        if (delivering_) return;
        delivering_ = true;
    }
    for (;;) {
        ProgressUpdate next;
        {
            std::lock_guard lock(mutex_);
            // Finding the slot empty and clearing the flag share one lock; otherwise a report
            // arriving in between would wait with no thread to deliver it.
            if (!pending_) {
                delivering_ = false;
                return;
            }
            next = *pending_;
            pending_.reset();
        }
        try {
            sink_(next);
        } catch (...) {
            std::lock_guard lock(mutex_);
            // Left set, the flag would make later reports return early and silence the sink for
            // good.
            delivering_ = false;
            throw;
        }
    }
}

ProgressCallback MonotonicProgress::callback() {
    if (!sink_) return {};
    return [this](const ProgressUpdate& update) { report(update); };
}

}  // namespace tavro
