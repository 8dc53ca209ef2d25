#pragma once
// The engine work the queue hands on unchanged: a probe of what a link
// offers and a fetch of a finished page job's subtitles. They are called
// with the queue's lock released, and their errors pass through as they are.

#include <filesystem>
#include <stop_token>

#include "core/engine/engine.h"
#include "core/model/capture_job.h"
#include "core/model/format.h"

namespace tavro::QueueEngineCalls {

// The engine's probe of `job`: formats and, for pages, subtitle tracks.
// Throws the engine's errors (EngineError, CancellationError).
ProbeResult probeMedia(const Engine& engine, const CaptureJob& job, std::stop_token token);

// Fetches the subtitles of a finished job again beside `media`. Throws the
// engine's errors.
void retrySubtitles(const Engine& engine, const CaptureJob& job, const std::filesystem::path& media,
                    std::stop_token token);

}  // namespace tavro::QueueEngineCalls
