#pragma once
// One record of the diagnostics log, built by the component that leaves the
// trace and handed to a LogSink.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/raw_value.h"

namespace tavro {

enum class LogLevel { debug, info, warn, error };

std::string_view rawValue(LogLevel level);
template <>
std::optional<LogLevel> fromRawValue<LogLevel>(std::string_view raw);

struct LogEvent {
    std::chrono::system_clock::time_point ts;  // when the event happened
    LogLevel level = LogLevel::info;
    std::string event;                 // dotted lower-camel name, e.g. "app.start"
    std::optional<std::string> jobId;  // the job the event concerns
    std::optional<std::string> code;   // a short machine code, typically an error code
    std::string message;               // a human-readable sentence
    std::map<std::string, std::string> extra;

    bool operator==(const LogEvent&) const = default;
};

}  // namespace tavro
