#pragma once
// A child run whose output is followed while it runs, for the extractor's
// download: every chunk either pipe delivers is handed on at once so progress
// lines arrive as the tool prints them. The shared runner only answers once
// the child has ended, so this run keeps its own loop but the same rules:
// started directly in a process group of its own, close-on-exec pipes,
// standard input on the null device, and on every way out the whole group
// (the tool's ffmpeg children too) is ended and the child reaped.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.h"

namespace tavro {

struct ExtractorChildRequest {
    std::filesystem::path executable;  // started as given; no PATH search
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // the child's whole environment
    std::optional<std::chrono::milliseconds> timeout;  // absent: no limit
    std::chrono::milliseconds terminationGrace{2000};  // SIGTERM to SIGKILL
    std::chrono::milliseconds pollInterval{100};
};

enum class ExtractorChildStream { output, error };

struct ExtractorChildExit {
    enum class Outcome { exited, signalled, timedOut };
    Outcome outcome = Outcome::exited;
    int exitStatus = 0;
    int signal = 0;
};

using ExtractorChunkHandler = std::function<void(ExtractorChildStream, std::string_view)>;

// Runs the child to its end, handing each chunk to `onChunk` on the calling
// thread. After the child exits, what the pipes still hold is taken without
// waiting (a descendant keeping them open cannot stall the run) and the rest
// of the group is ended. Throws std::system_error when the program cannot be
// started and CancellationError when `token` is stopped; in both cases
// nothing of the child is left running.
ExtractorChildExit runExtractorChild(const ExtractorChildRequest& request, const ExtractorChunkHandler& onChunk,
                                     std::stop_token token, const MonotonicClock& clock);

}  // namespace tavro
