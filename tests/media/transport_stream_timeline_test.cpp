/*
 * Checks the reading of timestamps from MPEG transport stream bytes and the decision whether a
 * list of pieces runs on as one timeline. The first test builds packets by hand, from
 * timestampBytes through pesStart to packet, so that every field is known and can be spoiled one
 * at a time. The fixture tests cut real encodings into pieces with ffmpeg and then splice, reorder
 * or damage them. They are skipped when ffmpeg is absent.
 */
#include "core/media/transport_stream_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
namespace TS = TransportStreamTimeline;
using testkit::readFile;
using testkit::runFfmpeg;
using testkit::TempFolder;
using testkit::writeFile;

// Five bytes of a 33-bit timestamp with its marker bits, `prefix` in the top nibble.
std::string timestampBytes(unsigned prefix, std::uint64_t ticks) {
    // The 33 bits are split 3, 15 and 15, each group followed by a marker bit of 1. With prefix 1
    // and 5400 ticks the bytes are 11 00 01 2A 31 in hex: 5400 >> 7 is 42 (2A), and the low seven
    // bits are 24, which shifted and marked give 49 (31).
    return {static_cast<char>((prefix << 4) | (((ticks >> 30) & 0x07) << 1) | 1),
            static_cast<char>((ticks >> 22) & 0xFF), static_cast<char>((((ticks >> 15) & 0x7F) << 1) | 1),
            static_cast<char>((ticks >> 7) & 0xFF), static_cast<char>(((ticks & 0x7F) << 1) | 1)};
}

// The start of a PES packet of `streamId` with a PTS, and a DTS when given.
std::string pesStart(unsigned char streamId, std::uint64_t pts, std::optional<std::uint64_t> dts = std::nullopt) {
    // Start code 00 00 01, the stream id, then a packet length of zero, which means unspecified.
    // The list of single characters keeps the zero bytes, which a string literal would end at.
    std::string pes{'\0', '\0', '\1', static_cast<char>(streamId), '\0', '\0', static_cast<char>(0x80)};
    // The two top bits announce the timestamps, and the next byte gives their size: 0xC0 and 10
    // bytes for PTS with DTS, 0x80 and 5 bytes for PTS alone.
    pes += static_cast<char>(dts ? 0xC0 : 0x80);
    pes += static_cast<char>(dts ? 10 : 5);
    // The prefix repeats what the flags say: 3 for a PTS followed by a DTS, 2 for a PTS alone, 1
    // for the DTS.
    pes += timestampBytes(dts ? 3 : 2, pts);
    if (dts) pes += timestampBytes(1, *dts);
    return pes;
}

// One 188-byte packet; `adaptation` stuffing bytes put the payload later.
std::string packet(std::uint16_t pid, bool unitStart, const std::string& payload, std::size_t adaptation = 0) {
    // The 13-bit PID spans two bytes, its upper five bits sharing the first with the unit start
    // flag: PID 0x100 with a unit start gives 41 00 in hex. The fourth byte tells whether an
    // adaptation field precedes the payload.
    std::string p{static_cast<char>(TS::syncByte), static_cast<char>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F)),
                  static_cast<char>(pid & 0xFF), static_cast<char>(adaptation > 0 ? 0x30 : 0x10)};
    if (adaptation > 0) {
        // The length byte does not count itself, so `adaptation` is the size of the whole field:
        // 20 gives a length of 19 and 19 stuffing bytes.
        p += static_cast<char>(adaptation - 1);
        p.append(adaptation - 1, '\xFF');
    }
    p += payload;
    // Pads a short payload and cuts a long one. With 180 adaptation bytes after the 4-byte header
    // only 4 payload bytes remain, too few for a timestamp.
    p.resize(TS::packetBytes, '\xFF');
    return p;
}

TEST(TransportStreamTimelineTest, ReadsTheTimestampOfEveryPesStart) {
    // The highest tick before the clock wraps, to catch upper bits lost in decoding.
    const std::uint64_t big = TS::clockModulus - 1;
    // The explicit length is needed because the payload begins with zero bytes.
    std::string bytes = packet(0, true, std::string("\0\0\xB0", 3));          // a table, not PES
    bytes += packet(0x100, true, pesStart(0xE0, 9000, 5400));                  // video with DTS
    bytes += packet(0x100, false, pesStart(0xE0, 1));                          // not a unit start
    bytes += packet(0x101, true, pesStart(0xC0, big), 20);                     // audio after an adaptation field
    bytes += packet(0x102, true, pesStart(0xBE, 77));                          // padding has no header
    bytes += packet(0x103, true, pesStart(0xE0, 5), 180);                      // cut short by its adaptation field
    const auto found = TS::stamps(bytes);
    ASSERT_TRUE(found);
    // The DTS is taken where there is one (5400, not 9000), otherwise the PTS. The other four
    // packets add nothing and are no error.
    EXPECT_EQ(*found, (std::vector<TS::Stamp>{{0x100, 5400}, {0x101, big}}));

    // No bytes are a valid stream without stamps, which differs from the empty optional given for
    // damaged data.
    EXPECT_EQ(TS::stamps(""), std::vector<TS::Stamp>{});
    EXPECT_FALSE(TS::stamps(bytes.substr(0, bytes.size() - 1)));  // a partial packet
    std::string lostSync = bytes;
    // Spoils the sync byte of the third packet, at offset 376, while the length stays a whole
    // number of packets.
    lostSync[2 * TS::packetBytes] = 0x46;
    EXPECT_FALSE(TS::stamps(lostSync));
}

class TransportStreamPiecesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::findTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    }

    // One encoding of `seconds` cut into one-second pieces named prefix_NNN.ts.
    std::vector<fs::path> pieces(const std::string& prefix, int seconds, const std::string& tone = "440") {
        const fs::path whole = folder / (prefix + ".ts");
        // A keyframe every 10 frames at 10 frames per second lets the stream be cut at each
        // second. The B-frames make decoding order differ from display order, as in real video.
        EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=" + std::to_string(seconds),
                               "-f", "lavfi", "-i", "sine=frequency=" + tone + ":duration=" + std::to_string(seconds),
                               "-c:v", "libx264", "-g", "10", "-bf", "2", "-c:a", "aac", whole.string()}));
        // The streams are copied, so the pieces keep the timestamps of one continuous encoding.
        EXPECT_TRUE(runFfmpeg({"-i", whole.string(), "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_list_size",
                               "0", "-hls_segment_filename", (folder / (prefix + "_%03d.ts")).string(),
                               (folder / (prefix + ".m3u8")).string()}));
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            // The underscore keeps out the whole file, prefix.ts, which lies in the same folder.
            if (name.rfind(prefix + "_", 0) == 0 && entry.path().extension() == ".ts") files.push_back(entry.path());
        }
        // Directory order is unspecified. The numbers are padded to three digits, so sorting by
        // name gives playing order.
        std::sort(files.begin(), files.end());
        return files;
    }

    TempFolder folder;
};

TEST_F(TransportStreamPiecesTest, PiecesOfOneEncodingRunOnAndSplicedOrReorderedOnesDoNot) {
    const auto main = pieces("m", 4);
    const auto other = pieces("o", 2, "880");
    ASSERT_EQ(main.size(), 4u);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_TRUE(TS::runsOn(main));
    // A run may begin in the middle: what counts is that each piece continues the one before.
    EXPECT_TRUE(TS::runsOn({main[1], main[2]}));

    struct Case {
        const char* name;
        std::vector<fs::path> files;
    };
    const std::vector<Case> cases{
        {"one piece", {main[0]}},
        {"another encoding spliced in", {main[0], main[1], other[0], other[1], main[2]}},
        {"out of order", {main[1], main[0], main[2]}},
        {"a missing file", {main[0], folder / "none.ts"}},
    };
    for (const auto& c : cases) EXPECT_FALSE(TS::runsOn(c.files)) << c.name;
}

TEST_F(TransportStreamPiecesTest, PiecesThatAreNotWholeTransportStreamPacketsDoNot) {
    const auto main = pieces("m", 3);
    ASSERT_EQ(main.size(), 3u);
    // Packed audio, as HLS audio renditions often come.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-f", "adts",
                           (folder / "a1.aac").string()}));
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-f", "adts",
                           (folder / "a2.aac").string()}));
    EXPECT_FALSE(TS::runsOn({folder / "a1.aac", folder / "a2.aac"}));

    // A piece with a stray byte at its end.
    writeFile(folder / "tail.ts", readFile(main[1]) + "x");
    // The pieces around it are sound, so one bad piece in the middle has to decide the answer.
    EXPECT_FALSE(TS::runsOn({main[0], folder / "tail.ts", main[2]}));
    // An empty piece.
    writeFile(folder / "empty.ts", "");
    // TS::stamps accepts empty data, yet a list with such a piece must not count as running on.
    EXPECT_FALSE(TS::runsOn({main[0], folder / "empty.ts"}));
}

}  // namespace
}  // namespace tavro
