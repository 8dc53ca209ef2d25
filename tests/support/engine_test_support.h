#pragma once
// An engine over substitutes for the engine's unit tests: an in-memory HTTP
// client, a remuxer that concatenates, no extractor, no real waits; and the
// small tools those tests share.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/http/scripted_http_client.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/sleeper.h"
#include "core/model/progress_update.h"

namespace tavro::testkit {

struct EngineParts {
    std::shared_ptr<HTTPClient> client;
    std::shared_ptr<Remuxer> remuxer;
    std::shared_ptr<PageExtractor> pageExtractor;
    std::shared_ptr<Sleeper> sleeper;
    std::shared_ptr<Scheduler> scheduler;
    // Absent: the system detector.
    std::optional<DestinationStorageDetector> destinationDetector;
    std::shared_ptr<Diagnostics> diagnostics;
    // Generous: a loaded test machine can take longer than a user's would
    // for the thumbnail, and a missing thumbnail is not what tests look at.
    std::chrono::milliseconds thumbnailTimeout = std::chrono::minutes(5);
};

// Missing parts become: a MemoryHTTPClient, a RecordingRemuxer, a
// MissingPageExtractor, a NoSleeper; the scheduler and the destination
// detector are left to the engine's defaults, and nothing is logged.
Engine makeTestEngine(const std::filesystem::path& scratchRoot, EngineParts parts = {});

// Progress reports, recorded from any thread.
class ProgressLog {
public:
    ProgressCallback callback();
    std::vector<ProgressUpdate> updates() const;
    // True when bytes and segments done never went down.
    bool isMonotonic() const;

private:
    mutable std::mutex mutex_;
    std::vector<ProgressUpdate> updates_;
};

std::string readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

// AES-128-CBC with PKCS#7 padding, for making encrypted pieces.
std::string encryptAes128(const std::string& plain, const std::string& key, const std::string& iv);

}  // namespace tavro::testkit
