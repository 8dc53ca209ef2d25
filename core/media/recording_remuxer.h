#pragma once
// A remuxer without ffmpeg for tests of the engine: it writes the pieces'
// bytes one after another into "<baseName>.mp4", ignoring the plan.

#include "core/media/remuxer.h"

namespace tavro {

class RecordingRemuxer final : public Remuxer {
public:
    // Unreadable files add nothing; a folder or write failure throws
    // std::filesystem::filesystem_error.
    std::filesystem::path remux(const SegmentPlan& plan, const std::vector<std::filesystem::path>& files,
                                const std::filesystem::path& outputDirectory, const std::string& baseName,
                                std::stop_token token) const override;
};

}  // namespace tavro
