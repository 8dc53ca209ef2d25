/*
 * Stamps and hands over log records where a sink is present, and keeps records in memory behind a
 * mutex.
 */
#include "core/runtime/log_sink.h"

namespace tavro {

void logTo(LogSink* sink, const WallClock& clock, LogLevel level, std::string event, std::string message,
           std::map<std::string, std::string> extra) {
    if (!sink) return;
    LogEvent record;
    record.ts = clock.now();
    record.level = level;
    record.event = std::move(event);
    record.message = std::move(message);
    record.extra = std::move(extra);
    sink->log(record);
}

void RecordingLogSink::log(const LogEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::vector<LogEvent> RecordingLogSink::events() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so later log() calls don't change the caller's list.
    return events_;
}

}  // namespace tavro
