#include "core/queue/engine_calls.h"

#include "core/model/engine_error.h"

namespace tavro::QueueEngineCalls {

// The engine's probing and subtitle retry land with its download paths;
// until then both answer that the work is not available, the way a missing
// tool does.
ProbeResult probeMedia(const Engine&, const CaptureJob&, std::stop_token) {
    throw EngineError::unsupported("Quality checks are not available in this build.");
}

void retrySubtitles(const Engine&, const CaptureJob&, const std::filesystem::path&, std::stop_token) {
    throw EngineError::unsupported("Subtitle downloads are not available in this build.");
}

}  // namespace tavro::QueueEngineCalls
