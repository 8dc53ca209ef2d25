#pragma once
// The Safari web-extension program's one request: a JSON message in, the
// application's replies out, over the application's Safari socket. There is
// no Safari here, so the program reads the message on its standard input
// and writes the reply dictionary as one JSON line on its standard output:
//   success: {"replies": [reply objects in arrival order, at most 64]}
//   failure: {"error": {"code": ..., "message": ...}, "replies": []}
// It never starts the application, and talks only to the application
// program installed beside it, as the native-messaging host does; the read
// limits are the host's.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/bridge_client.h"

namespace tavro {

struct SafariExtensionOptions {
    int input = 0;
    int output = 1;
    std::filesystem::path socketPath;  // empty: no socket to reach
    std::filesystem::path applicationPath;
    std::shared_ptr<const MonotonicClock> clock;
    Poller poll;
    std::chrono::nanoseconds requestWindow = BridgeLimits::requestWindow;
    std::chrono::nanoseconds replyWindow = BridgeLimits::replyWindow;
    std::chrono::nanoseconds quietPeriod = BridgeLimits::quietPeriod;
};

namespace SafariWebExtensionHandler {

// Standard streams, "safari.sock" in this user's runtime folder, "Tavro"
// beside this program, the system's clock.
SafariExtensionOptions installed();

// The reply dictionary for one message (absent: none arrived).
nlohmann::json handleExtensionMessage(const std::optional<std::string>& message,
                                      const SafariExtensionOptions& options);

nlohmann::json errorResponse(std::string_view code, std::string_view message);

// Reads the message from the input, handles it and writes the dictionary.
// Never throws.
void run(const SafariExtensionOptions& options) noexcept;

}  // namespace SafariWebExtensionHandler

}  // namespace tavro
