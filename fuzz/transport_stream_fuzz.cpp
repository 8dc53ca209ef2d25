// Reads arbitrary bytes as transport stream pieces. Whole packets with their
// sync bytes must be read, anything else refused, and every timestamp found
// must fit the 33-bit clock. The same bytes as pieces held in memory (a
// decrypted piece) go through the check that pieces run on, which must
// refuse what is not whole packets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/media/transport_stream_timeline.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace TS = tavro::TransportStreamTimeline;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool whole = size % TS::packetBytes == 0;
    for (std::size_t at = 0; whole && at < size; at += TS::packetBytes) {
        whole = data[at] == TS::syncByte;
    }
    {
        // Split in two pieces at a point the input chooses.
        const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
        TS::RunningCheck check;
        const bool first = check.add(bytes.substr(0, cut));
        const bool second = check.add(bytes.substr(cut));
        require(!check.runsOn() || (first && second));
        if (check.runsOn()) require(cut % TS::packetBytes == 0 && whole && cut > 0 && cut < size);
    }
    const auto stamps = TS::stamps(bytes);
    require(stamps.has_value() == whole);
    if (!stamps) return 0;
    require(stamps->size() <= size / TS::packetBytes);
    for (const auto& stamp : *stamps) {
        require(stamp.ticks < TS::clockModulus);
        require(stamp.pid < 0x2000);
    }
    return 0;
}
