/*
 * Refuses every join at once without looking at its arguments, so even an already stopped token
 * gets this error, not a cancellation.
 */
#include "core/media/missing_ffmpeg_remuxer.h"

#include "core/model/engine_error.h"

namespace tavro {

std::filesystem::path MissingFFmpegRemuxer::remux(const SegmentPlan&, const std::vector<std::filesystem::path>&,
                                                  const std::filesystem::path&, const std::string&,
                                                  std::stop_token) const {
    throw EngineError::remux("ffmpeg is not installed");
}

}  // namespace tavro
