#pragma once
// What an inspection of a media file found: its playable streams, an
// embedded cover picture and its length.

#include <optional>

namespace tavro {

struct MediaStreamSummary {
    std::optional<double> durationSeconds;  // present: finite and > 0
    bool hasVideo = false;                  // a video stream that is not a cover picture
    bool hasAudio = false;
    bool hasAttachedPic = false;

    // A file whose only video is its cover picture counts as audio.
    bool isAudioOnly() const { return hasAudio && !hasVideo; }

    bool operator==(const MediaStreamSummary&) const = default;
};

}  // namespace tavro
