#pragma once
// Where a component leaves its traces. The diagnostics log is the production
// sink; a component that may log takes a `LogSink*` (null: it logs nothing)
// and never learns where the records go.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/log_event.h"
#include "core/util/clock.h"

namespace tavro {

class LogSink {
public:
    virtual ~LogSink() = default;
    // Takes one record. Never fails and never calls back: a record that
    // cannot be kept is dropped. Any thread may call it.
    virtual void log(const LogEvent& event) = 0;
};

// Hands `sink` one record stamped by `clock` now; does nothing without a
// sink. For components whose records carry no job and no code.
void logTo(LogSink* sink, const WallClock& clock, LogLevel level, std::string event, std::string message,
           std::map<std::string, std::string> extra = {});

// Test substitute: keeps every record in memory, in arrival order.
class RecordingLogSink final : public LogSink {
public:
    void log(const LogEvent& event) override;
    std::vector<LogEvent> events() const;

private:
    mutable std::mutex mutex_;
    std::vector<LogEvent> events_;
};

}  // namespace tavro
