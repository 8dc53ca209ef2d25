/*
 * Passes each call straight to the engine on the caller's thread, so the caller waits until the
 * engine returns or throws.
 */
#include "core/queue/engine_calls.h"

namespace tavro::QueueEngineCalls {

ProbeResult probeMedia(const Engine& engine, const CaptureJob& job, std::stop_token token) {
    return engine.probeMedia(job, std::move(token));
}

void retrySubtitles(const Engine& engine, const CaptureJob& job, const std::filesystem::path& media,
                    std::stop_token token) {
    engine.retrySubtitles(job, media, std::move(token));
}

}  // namespace tavro::QueueEngineCalls
