#include "core/model/segment_plan.h"

namespace tavro {

std::vector<PlannedSegment> SegmentPlan::allMedia() const {
    std::vector<PlannedSegment> all;
    all.reserve(initSegments.size() + video.size() + audio.size() + subtitles.size());
    for (const auto* list : {&initSegments, &video, &audio, &subtitles}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    return all;
}

}  // namespace tavro
