/*
 * Converts log levels to their text and back, parsing by comparison with the same switch that
 * writes.
 */
#include "core/runtime/log_event.h"

namespace tavro {

std::string_view rawValue(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::warn: return "warn";
        case LogLevel::error: return "error";
    }
    return "info";
}

template <>
std::optional<LogLevel> fromRawValue<LogLevel>(std::string_view raw) {
    // A level added to the enum must join this list too, or its text parses to nullopt.
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error}) {
        if (rawValue(level) == raw) return level;
    }
    return std::nullopt;
}

}  // namespace tavro
