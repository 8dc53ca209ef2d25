#pragma once
// The progress of one download as its callback sees it: the layers below
// report from several threads and sometimes start a count again (a server
// that ignores a resume, a page tool fetching video and then audio), but a
// user watching a bar expects it never to move back. Bytes received and
// segments done are carried forward at their highest; reports are handed on
// one at a time, outside every lock, and when reports arrive together the
// newest is the one handed on.

#include <mutex>
#include <optional>

#include "core/model/progress_update.h"

namespace tavro {

class MonotonicProgress {
public:
    // An empty `sink` makes every report a no-op.
    explicit MonotonicProgress(ProgressCallback sink);

    MonotonicProgress(const MonotonicProgress&) = delete;
    MonotonicProgress& operator=(const MonotonicProgress&) = delete;

    // May be called from any thread. What the sink throws reaches the caller
    // whose report was being handed on.
    void report(const ProgressUpdate& update);

    // A callback that reports here; empty when the sink is. Valid while this
    // object lives.
    ProgressCallback callback();

private:
    ProgressCallback sink_;
    std::mutex mutex_;
    ProgressUpdate highest_;
    std::optional<ProgressUpdate> pending_;
    bool delivering_ = false;
};

}  // namespace tavro
