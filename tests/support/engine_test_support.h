#pragma once
// An engine over substitutes for the engine's unit tests: an in-memory HTTP
// client, a remuxer that concatenates, no extractor, no real waits; and the
// small tools those tests share.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/http/scripted_http_client.h"
#include "core/runtime/sleeper.h"
#include "core/model/progress_update.h"

namespace tavro::testing {

struct EngineParts {
    std::shared_ptr<HTTPClient> client;
    std::shared_ptr<Remuxer> remuxer;
    std::shared_ptr<PageExtractor> pageExtractor;
    std::shared_ptr<Sleeper> sleeper;
    std::shared_ptr<const MonotonicClock> clock;
    std::shared_ptr<Sleeper> timeLimitSleeper;
};

// Missing parts become: a MemoryHTTPClient, a RecordingRemuxer, a
// MissingPageExtractor, a NoSleeper; clock and time-limit sleeper are left
// to the engine's defaults.
Engine makeTestEngine(const std::filesystem::path& scratchRoot, EngineParts parts = {});

// A sleeper that waits until released or stopped, for holding a time limit
// open while a test decides what happens first.
class GateSleeper final : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration, std::stop_token token) override;
    // Lets every current and later wait return as if its time had passed.
    void release();
    // Blocks until a wait has begun (or `timeout` passed); true when one has.
    bool waitUntilSleeping(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits that ended because their token was stopped.
    int stoppedWaits() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int sleeping_ = 0;
    int stopped_ = 0;
};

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

}  // namespace tavro::testing
