#include "core/runtime/log_sink.h"

namespace tavro {

void RecordingLogSink::log(const LogEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::vector<LogEvent> RecordingLogSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace tavro
