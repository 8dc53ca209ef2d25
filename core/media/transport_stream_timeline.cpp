/*
 * Decides whether pieces of a track are one transport stream by comparing timestamps where one
 * piece ends and the next begins. Each added piece is wrapped as a Piece, over a file or over
 * memory, and addPiece checks its packets and clock. The stream chosen in the first piece and the
 * last timestamp seen are carried from piece to piece, so pieces must be added in playing order.
 * The first failure is kept, and later pieces are then refused unread.
 */
#include "core/media/transport_stream_timeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/platform/file_descriptor.h"

namespace tavro::TransportStreamTimeline {

namespace {

// A 33-bit timestamp spread over five bytes with marker bits between.
std::uint64_t timestampAt(const unsigned char* p) {
    // The parts hold 3, 8, 7, 8 and 7 bits; the shifts drop the marker bits. For example 21 00 05
    // BF 21 gives 2 << 15 = 65536, plus 191 << 7 = 24448, plus 16, which is 90000 ticks or one
    // second.
    return (static_cast<std::uint64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<std::uint64_t>(p[1]) << 22) |
           (static_cast<std::uint64_t>(p[2] >> 1) << 15) | (static_cast<std::uint64_t>(p[3]) << 7) |
           static_cast<std::uint64_t>(p[4] >> 1);
}

// Streams whose PES packets have no optional header, so no timestamp.
bool hasOptionalHeader(unsigned char streamId) {
    switch (streamId) {
        case 0xBC:  // program stream map
        case 0xBE:  // padding
        case 0xBF:  // private stream 2
        case 0xF0:  // ECM
        case 0xF1:  // EMM
        case 0xF2:  // DSM-CC
        case 0xF8:  // H.222.1 type E
        case 0xFF:  // program stream directory
            return false;
        default:
            return true;
    }
}

std::optional<Stamp> stampIn(const unsigned char* packet) {
    const bool unitStart = (packet[1] & 0x40) != 0;
    const auto pid = static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    const int adaptation = (packet[3] >> 4) & 0x03;
    std::size_t payload = 4;
    // An adaptation field comes before the payload, and its length byte is input. At its largest,
    // 255, the payload would start at 4 + 1 + 255 = 260, which the next test refuses before
    // anything is read there.
    if ((adaptation & 0x02) != 0) payload += 1 + static_cast<std::size_t>(packet[4]);
    if (!unitStart || (adaptation & 0x01) == 0 || payload >= packetBytes) return std::nullopt;

    const unsigned char* pes = packet + payload;
    const std::size_t left = packetBytes - payload;
    // Nine bytes cover the start code, the stream id, the length and the fixed part of the
    // optional header, so the reads up to pes[7] stay inside the packet.
    if (left < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !hasOptionalHeader(pes[3])) return std::nullopt;
    if ((pes[6] & 0xC0) != 0x80) return std::nullopt;
    const int flags = pes[7] >> 6;
    // A presentation time alone fills bytes 9 to 13. With both times present the decoding time
    // follows in bytes 14 to 18, and it is the one taken because it rises in packet order even
    // where frames are shown in another order.
    if (flags == 2 && left >= 14) return Stamp{pid, timestampAt(pes + 9)};
    if (flags == 3 && left >= 19) return Stamp{pid, timestampAt(pes + 14)};
    return std::nullopt;
}

// Reads whole blocks of a piece that holds only whole packets, from its file
// or from memory.
class Piece {
public:
    explicit Piece(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat info {};
        // When the file cannot be opened or is not a regular one, size_ stays 0 and
        // isTransportStream refuses the piece.
        if (fd_.get() >= 0 && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<std::size_t>(info.st_size);
        }
    }
    // Only a view is kept, so the bytes must outlive the Piece.
    explicit Piece(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}

    // This must hold before first or last is called: whole packets from the start mean that blocks
    // counted from either end begin on a packet.
    bool isTransportStream() const { return size_ > 0 && size_ % packetBytes == 0; }

    std::optional<std::vector<Stamp>> stampsAt(std::size_t offset, std::size_t length) {
        if (fd_.get() < 0) return stamps(bytes_.substr(offset, length));
        buffer_.resize(length);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd_.get(), buffer_.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A file that became shorter after its size was taken ends here with a read of 0
            // instead of looping forever.
            if (n <= 0) return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        return stamps(buffer_);
    }

    // The first timestamp of `pid` (or, without one, of any stream) from the start.
    std::optional<Stamp> first(std::optional<std::uint16_t> pid) {
        // Reading stops at the first block with a fitting timestamp; a piece without one is read
        // to its end.
        for (std::size_t offset = 0; offset < size_; offset += scanBlockBytes) {
            const auto found = stampsAt(offset, std::min(scanBlockBytes, size_ - offset));
            if (!found) return std::nullopt;
            for (const Stamp& stamp : *found) {
                if (!pid || stamp.pid == *pid) return stamp;
            }
        }
        return std::nullopt;
    }

    // The last timestamp of `pid`, looking back from the end.
    std::optional<Stamp> last(std::uint16_t pid) {
        // A piece of 100 packets is read as packets 56 to 99, then 12 to 55, then 0 to 11. Within
        // a block the stamps are searched backwards, so the first match is the latest in the
        // piece.
        for (std::size_t end = size_; end > 0;) {
            const std::size_t length = std::min(scanBlockBytes, end);
            const auto found = stampsAt(end - length, length);
            if (!found) return std::nullopt;
            for (auto it = found->rbegin(); it != found->rend(); ++it) {
                if (it->pid == pid) return *it;
            }
            end -= length;
        }
        return std::nullopt;
    }

private:
    FileDescriptor fd_;
    std::string_view bytes_;
    std::size_t size_ = 0;
    std::string buffer_;
};

// Takes one piece into the check's state; false when it is not transport
// stream or does not run on from `previousLast`.
bool addPiece(Piece& piece, std::optional<std::uint16_t>& pid, std::optional<std::uint64_t>& previousLast) {
    if (!piece.isTransportStream()) return false;
    const auto first = piece.first(pid);
    if (!first) return false;
    // The first piece fixes the stream here; for later pieces this stores the same value again.
    pid = first->pid;
    if (previousLast) {
        // The mask takes the difference modulo 2^33. From 2^33 - 1000 to 2000 the step is 3000,
        // while a clock going back by 1 gives 2^33 - 1, far over the limit.
        const std::uint64_t step = (first->ticks - *previousLast) & (clockModulus - 1);
        if (step == 0 || step > maximumStepTicks) return false;
    }
    const auto last = piece.last(*pid);
    if (!last) return false;
    previousLast = last->ticks;
    return true;
}

}  // namespace

std::optional<std::vector<Stamp>> stamps(std::string_view packets) {
    // Empty input passes and gives an empty list, not an absent one.
    if (packets.size() % packetBytes != 0) return std::nullopt;
    std::vector<Stamp> found;
    for (std::size_t at = 0; at < packets.size(); at += packetBytes) {
        const auto* packet = reinterpret_cast<const unsigned char*>(packets.data() + at);
        if (packet[0] != syncByte) return std::nullopt;
        if (const auto stamp = stampIn(packet)) found.push_back(*stamp);
    }
    return found;
}

bool RunningCheck::add(const std::filesystem::path& path) {
    if (broken_) return false;
    Piece piece(path);
    broken_ = !addPiece(piece, pid_, previousLast_);
    if (!broken_) ++pieces_;
    return !broken_;
}

bool RunningCheck::add(std::string_view bytes) {
    if (broken_) return false;
    // The view is used only during this call; what stays in the check is the stream and its last
    // timestamp.
    Piece piece(bytes);
    broken_ = !addPiece(piece, pid_, previousLast_);
    if (!broken_) ++pieces_;
    return !broken_;
}

bool runsOn(const std::vector<std::filesystem::path>& pieces) {
    if (pieces.size() < 2) return false;
    RunningCheck check;
    for (const auto& path : pieces) {
        if (!check.add(path)) return false;
    }
    return check.runsOn();
}

}  // namespace tavro::TransportStreamTimeline
