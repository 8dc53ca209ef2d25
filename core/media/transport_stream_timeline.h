#pragma once
// Whether the pieces of a track without an initialization section are one
// MPEG transport stream cut apart, so that their bytes joined in order are
// the stream they were cut from and ffmpeg reads them as one input. Pieces
// that are not transport stream (packed audio, subtitles), or whose clock
// does not run on from one piece to the next (another encoding spliced in,
// a clock reset), are left to the concat demuxer, which places each piece
// after the one before whatever its timestamps say.
//
// Only the ends of each piece are read: the first timestamp near its start
// and the last near its end. The pieces come from the network; the reader
// never trusts a length it finds in them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavro::TransportStreamTimeline {

inline constexpr std::size_t packetBytes = 188;
inline constexpr unsigned char syncByte = 0x47;
// How much of a piece one read takes while looking for a timestamp: whole
// packets, about 8 KiB. The timestamps looked for sit near a piece's ends,
// and a track of a thousand pieces is checked while it streams.
inline constexpr std::size_t scanBlockBytes = 44 * packetBytes;
// Presentation and decoding timestamps count a 90 kHz clock that wraps at 2^33.
inline constexpr std::uint64_t clockModulus = std::uint64_t{1} << 33;
// The largest step from one piece's last timestamp to the next piece's first
// that still runs on: ffmpeg's own threshold for a discontinuity, 10 s.
inline constexpr std::uint64_t maximumStepTicks = 10 * 90'000;

// The start of one PES packet that carries a timestamp.
struct Stamp {
    std::uint16_t pid = 0;
    // The decoding time when the packet gives one, else its presentation time.
    std::uint64_t ticks = 0;

    bool operator==(const Stamp&) const = default;
};

// Every timestamp in `packets` in order. Absent unless the bytes are whole
// transport stream packets, each starting with the sync byte.
std::optional<std::vector<Stamp>> stamps(std::string_view packets);

// True when there are at least two pieces, every one is transport stream,
// and the first timestamped stream of the first piece runs through all of
// them: each piece's first timestamp of it comes after the previous piece's
// last by at most `maximumStepTicks`, across the clock's wrap. A piece that
// cannot be read, or lacks that stream, gives false.
bool runsOn(const std::vector<std::filesystem::path>& pieces);

// The same test taken one piece at a time, for pieces that become available
// in order (a track still being fetched).
class RunningCheck {
public:
    // Takes the next piece; false from the first piece that is not transport
    // stream or does not run on, and for every piece after it.
    bool add(const std::filesystem::path& piece);
    // The same for a piece held in memory (a decrypted one).
    bool add(std::string_view piece);
    // True when at least two pieces were taken and every one ran on.
    bool runsOn() const { return !broken_ && pieces_ >= 2; }

private:
    std::optional<std::uint16_t> pid_;
    std::optional<std::uint64_t> previousLast_;
    std::size_t pieces_ = 0;
    bool broken_ = false;
};

}  // namespace tavro::TransportStreamTimeline
