/*
 * Joins a plan's four lists into one list of references, reserving the total first so that
 * appending need not reallocate.
 */
#include "core/model/segment_plan.h"

namespace tavro {

PlannedSegmentRefs SegmentPlan::allMedia() const {
    PlannedSegmentRefs all;
    all.reserve(initSegments.size() + video.size() + audio.size() + subtitles.size());
    for (const auto* list : {&initSegments, &video, &audio, &subtitles}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    return all;
}

}  // namespace tavro
