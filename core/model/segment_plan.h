#pragma once
// The plan of one stream download: every file to fetch, split by track, and
// the format the plan realises. Output names are unique across all four
// lists; initialization sections are named after their track's letter ("v"
// or "a") so the joiner can put each ahead of its track; every list is in
// playback order.

#include <vector>

#include "core/model/format.h"
#include "core/model/planned_segment.h"

namespace tavro {

struct SegmentPlan {
    std::vector<PlannedSegment> initSegments;  // video track's first, then audio's
    std::vector<PlannedSegment> video;  // the video track, or the one muxed track
    std::vector<PlannedSegment> audio;  // a separate audio track; often empty
    std::vector<PlannedSegment> subtitles;
    Format format;

    // init, video, audio and subtitles, in that order: the order in which
    // pieces are fetched. The pieces stay in this plan; the list is valid
    // while the plan is alive and its lists unchanged.
    PlannedSegmentRefs allMedia() const;

    bool operator==(const SegmentPlan&) const = default;
};

}  // namespace tavro
