/*
 * Feeds length-prefixed frames to BoundedNativeFrameReader, whole and in pieces, and checks the
 * payloads it returns. The reader holds an incomplete header or payload between pushes, judges the
 * declared length as soon as the header is complete, and reports leftovers in finish. After an
 * error the same reader is used again, so it must have dropped what it held.
 */
#include "core/protocol/bounded_native_frame_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol/ipc_protocol_error.h"
#include "core/protocol/native_message_frame.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Frames = std::vector<std::string>;

// Four bytes, least significant first: header(5) gives 05 00 00 00.
std::string header(std::uint32_t length) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return out;
}

template <class F>
IPCProtocolError thrown(F&& f) {
    try {
        f();
    } catch (const IPCProtocolError& error) {
        return error;
    }
    ADD_FAILURE() << "no IPCProtocolError";
    return IPCProtocolError::malformedJSON();
}

TEST(BoundedNativeFrameReaderTest, CutsFrames) {
    BoundedNativeFrameReader reader(1'048'576);
    EXPECT_EQ(reader.push(header(5) + "hello"), Frames{"hello"});
    EXPECT_EQ(reader.push(header(1) + "a" + header(2) + "bc"), (Frames{"a", "bc"}));
    // A declared length of zero is a complete frame with an empty payload, so one empty string
    // comes out.
    EXPECT_EQ(reader.push(header(0)), Frames{""});
    // A header split over chunks yields nothing until the rest arrives.
    const std::string frame = header(3) + "xyz";
    EXPECT_EQ(reader.push(frame.substr(0, 2)), Frames{});
    EXPECT_EQ(reader.push(frame.substr(2, 3)), Frames{});
    // The 4 header bytes count as held along with the 1 payload byte.
    EXPECT_EQ(reader.bufferedBytes(), 5u);
    EXPECT_EQ(reader.push(frame.substr(5)), Frames{"xyz"});
    EXPECT_EQ(reader.bufferedBytes(), 0u);
}

TEST(BoundedNativeFrameReaderTest, ReadsWhatTheFrameWriterWrites) {
    std::string stream;
    // 70,000 is 0x11170, so the length needs a third byte (70 11 01 00).
    const Frames payloads{"{}", std::string(70'000, 'p'), "", "{\"type\":\"listJobs\"}"};
    for (const auto& p : payloads) stream += NativeFrame::encode(p);
    // Sizes 1 and 3 split the headers themselves, and 4096 splits the long payload.
    for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        BoundedNativeFrameReader reader(1'048'576);
        Frames got;
        for (std::size_t at = 0; at < stream.size(); at += size) {
            for (auto& f : reader.push(std::string_view(stream).substr(at, size))) got.push_back(f);
        }
        EXPECT_EQ(got, payloads) << size;
    }
}

TEST(BoundedNativeFrameReaderTest, RefusesAnOversizedDeclarationFromItsHeader) {
    BoundedNativeFrameReader reader(1'048'576);
    // 01 00 10 00 declares 1,048,577: refused with its 4 bytes alone.
    EXPECT_EQ(thrown([&] { reader.push(std::string("\x01\x00\x10\x00", 4)); }),
              IPCProtocolError::messageTooLarge(1'048'577));
    EXPECT_EQ(reader.bufferedBytes(), 0u);
    // The length is read as unsigned, so FF FF FF FF is 4,294,967,295 and not -1.
    EXPECT_EQ(thrown([&] { reader.push(header(0xFFFFFFFF) + "x"); }), IPCProtocolError::messageTooLarge(4294967295));

    // Frames already cut from the refused chunk are not handed out.
    BoundedNativeFrameReader small(8);
    EXPECT_EQ(thrown([&] { small.push(header(2) + "ok" + header(9)); }), IPCProtocolError::messageTooLarge(9));
    // Exactly 8 bytes still fit a bound of 8.
    EXPECT_EQ(small.push(header(8) + "12345678"), Frames{"12345678"});
}

TEST(BoundedNativeFrameReaderTest, FinishAndBounds) {
    BoundedNativeFrameReader reader(16);
    EXPECT_NO_THROW(reader.finish());
    reader.push(header(5) + "ab");
    // 4 header bytes and 2 of the 5 payload bytes: 6.
    EXPECT_EQ(thrown([&] { reader.finish(); }), IPCProtocolError::unterminatedMessage(6));
    EXPECT_NO_THROW(reader.finish());
    reader.push("\x01");
    // A partial header is unfinished input too.
    EXPECT_EQ(thrown([&] { reader.finish(); }), IPCProtocolError::unterminatedMessage(1));

    EXPECT_EQ(BoundedNativeFrameReader(0).maxMessageBytes(), 1u);
    EXPECT_EQ(BoundedNativeFrameReader(-7).maxMessageBytes(), 1u);
    // The bound is raised to at least 1 and capped at the largest length a 4-byte header can
    // declare.
    EXPECT_EQ(BoundedNativeFrameReader(1LL << 40).maxMessageBytes(), 4294967295u);
}

}  // namespace
}  // namespace tavro
