#pragma once
// Cooperative cancellation: blocking operations take a std::stop_token, check
// it at fixed points and wake from waits when it is stopped.

#include <chrono>
#include <exception>
#include <stop_token>
#include <string>

namespace tavro {

// The work was cancelled: the one form cancellation takes inside the core.
// Callers treat it and EngineError cancelled (what the download engine
// reports) alike.
class CancellationError : public std::exception {
public:
    std::string code() const { return "cancelled"; }
    std::string userMessage() const { return "cancelled"; }
    const char* what() const noexcept override { return "cancelled"; }
};

// Throws CancellationError when the token is stopped.
void throwIfCancelled(const std::stop_token& token);

// Waits for `duration`, waking early when the token is stopped. Returns true
// when the whole duration passed, false when cancelled.
bool sleepFor(const std::stop_token& token, std::chrono::nanoseconds duration);

// Like sleepFor, but throws CancellationError when cancelled.
void sleepOrThrow(const std::stop_token& token, std::chrono::nanoseconds duration);

}  // namespace tavro
