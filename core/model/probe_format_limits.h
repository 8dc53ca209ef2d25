#pragma once
// Bounds on what a probe may report. Probe results come from untrusted places
// (network manifests, the page extractor's dump) and travel to clients in
// local-protocol messages of at most 1 MiB, so every list is checked where it
// arrives; a failed probe is told to the user in a fixed sentence that never
// repeats the underlying error's text.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/format.h"
#include "core/model/media_kind.h"

namespace tavro::ProbeFormats {

inline constexpr std::size_t maximumCount = 512;
inline constexpr std::size_t maximumSubtitleCount = 256;
// UTF-8 bytes of a format's id, codec names and language, and of a subtitle
// track's name.
inline constexpr std::size_t maximumTextBytes = 256;
// Applied by the readers that fetch or run something for a probe.
inline constexpr std::int64_t maximumManifestBytes = 8 * 1024 * 1024;
inline constexpr std::int64_t maximumDumpBytes = 8 * 1024 * 1024;
inline constexpr std::int64_t maximumErrorBytes = 64 * 1024;
inline constexpr double timeoutSeconds = 60.0;
// 2^53 - 1: the largest integer a JSON number holds exactly.
inline constexpr std::int64_t maximumSafeInteger = 9007199254740991;
inline constexpr std::string_view subtitleLanguagePattern = "^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$";
inline constexpr std::size_t maximumSubtitleCodeBytes = 35;
inline constexpr std::int64_t minimumHeight = 1;
inline constexpr std::int64_t maximumHeight = 16384;
// 4 KiB under the 1 MiB message limit, leaving room for the envelope.
inline constexpr std::size_t maximumEncodedBytes = 1024 * 1024 - 4096;

// The sentence of every validation failure (EngineError badManifest).
inline constexpr std::string_view invalidMessage =
    "Available quality metadata is invalid or too large.";

// Each validation returns its input unchanged or throws EngineError
// badManifest with invalidMessage; an error of the JSON writer (text that is
// not UTF-8) is passed on as it is.

// With `kind`, every format must be of that kind, or of kind page when the
// kind is resolved by the page extractor.
std::vector<Format> validate(std::vector<Format> formats, std::optional<MediaKind> kind);
std::vector<SubtitleTrack> validateSubtitles(std::vector<SubtitleTrack> tracks);
ProbeResult validate(std::vector<Format> formats, std::vector<SubtitleTrack> subtitles,
                     std::optional<MediaKind> kind);

// en, pt-BR, zh-Hant-TW; at most maximumSubtitleCodeBytes.
bool isValidSubtitleCode(std::string_view code);

// The distinct valid heights of the video formats, not above `maximum` when
// given, greatest first: the choices a review offers.
std::vector<std::int64_t> heights(const std::vector<Format>& formats,
                                  std::optional<std::int64_t> maximum);

// A fixed sentence for a failed probe, safe to log, send or show.
std::string safeMessage(const std::exception& error);
// The same for whatever was thrown (callers of catch (...)).
std::string safeMessage(const std::exception_ptr& error);

}  // namespace tavro::ProbeFormats
