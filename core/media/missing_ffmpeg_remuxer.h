#pragma once
// The remuxer of an installation without ffmpeg: every join fails with a
// sentence that says why, and nothing is touched.

#include "core/media/remuxer.h"

namespace tavro {

class MissingFFmpegRemuxer final : public Remuxer {
public:
    std::filesystem::path remux(const SegmentPlan& plan, const std::vector<std::filesystem::path>& files,
                                const std::filesystem::path& outputDirectory, const std::string& baseName,
                                std::stop_token token) const override;
};

}  // namespace tavro
