/*
 * Feeds chunks of text to BoundedLineBuffer and checks which whole lines come out and how many
 * bytes stay held. A push returns the lines it completed and keeps the unfinished tail for the
 * next push; finish reports a tail that never got its line end. Refused input throws
 * IPCProtocolError with the offending size and leaves the buffer empty, so the tests check
 * bufferedBytes after a throw.
 */
#include "core/protocol/bounded_line_buffer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol/ipc_protocol_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Lines = std::vector<std::string>;

// Returns a copy of the caught error so it can be compared by value. If nothing is thrown, the
// failure is recorded and malformedJSON is returned only because a value is needed. Exceptions of
// other types pass through.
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

TEST(BoundedLineBufferTest, CutsLines) {
    BoundedLineBuffer buffer(1'048'576);
    // The empty line between the two is dropped, not returned as an empty string.
    EXPECT_EQ(buffer.push("a\n\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(buffer.push("abc"), Lines{});
    EXPECT_EQ(buffer.bufferedBytes(), 3u);
    EXPECT_EQ(buffer.push(""), Lines{});
    EXPECT_EQ(buffer.push("\n"), Lines{"abc"});
    // Only the line feed is cut off; a carriage return stays part of the line.
    EXPECT_EQ(buffer.push("{\"a\":1}\r\n"), Lines{"{\"a\":1}\r"});
    EXPECT_EQ(buffer.push("x\ny"), Lines{"x"});
    EXPECT_EQ(buffer.push("z\n\n\n"), Lines{"yz"});
    EXPECT_EQ(buffer.bufferedBytes(), 0u);
}

TEST(BoundedLineBufferTest, SameLinesWhateverTheChunking) {
    // 20 bytes ending in the unterminated "four", which is why 4 bytes must remain held for every
    // chunk size from 1 to 20.
    const std::string stream = "one\ntwo\r\n\nthree\nfour";
    Lines whole;
    {
        BoundedLineBuffer buffer(64);
        whole = buffer.push(stream);
    }
    for (std::size_t size = 1; size <= stream.size(); ++size) {
        BoundedLineBuffer buffer(64);
        Lines got;
        for (std::size_t at = 0; at < stream.size(); at += size) {
            for (auto& line : buffer.push(std::string_view(stream).substr(at, size))) got.push_back(line);
        }
        EXPECT_EQ(got, whole) << size;
        EXPECT_EQ(buffer.bufferedBytes(), 4u);
    }
}

TEST(BoundedLineBufferTest, RefusesOverLongLinesAsSoonAsKnown) {
    BoundedLineBuffer atBound(8);
    EXPECT_EQ(atBound.push("12345678\n"), Lines{"12345678"});
    EXPECT_EQ(atBound.push("12345678"), Lines{});  // held: could still end here

    BoundedLineBuffer terminated(8);
    // The bound counts the line without its line feed: 8 bytes pass, 9 do not.
    EXPECT_EQ(thrown([&] { terminated.push("123456789\n"); }), IPCProtocolError::messageTooLarge(9));
    EXPECT_EQ(terminated.bufferedBytes(), 0u);

    BoundedLineBuffer unterminated(8);
    EXPECT_EQ(thrown([&] { unterminated.push("123456789"); }), IPCProtocolError::messageTooLarge(9));

    // Across chunks: the held part counts.
    BoundedLineBuffer split(8);
    EXPECT_EQ(split.push("12345"), Lines{});
    EXPECT_EQ(thrown([&] { split.push("6789"); }), IPCProtocolError::messageTooLarge(9));
    EXPECT_EQ(split.bufferedBytes(), 0u);

    // The lines already cut from the refused chunk are not handed out.
    BoundedLineBuffer mixed(8);
    // The reported size is that of the long line alone: 20, without the 3 bytes of "ok\n".
    EXPECT_EQ(thrown([&] { mixed.push("ok\n" + std::string(20, 'x')); }), IPCProtocolError::messageTooLarge(20));
    EXPECT_EQ(mixed.bufferedBytes(), 0u);
    // Usable again afterwards.
    EXPECT_EQ(mixed.push("ok\n"), Lines{"ok"});
}

TEST(BoundedLineBufferTest, AHugeChunkNeverGrowsTheBuffer) {
    // 64 MiB without a line end is refused from its length, and nothing of
    // it is kept.
    const std::string flood(64 * 1024 * 1024, 'x');
    BoundedLineBuffer buffer(1'048'576);
    EXPECT_EQ(buffer.push("held"), Lines{});
    // The 4 held bytes count towards the size: 4 + 67,108,864 = 67,108,868.
    EXPECT_EQ(thrown([&] { buffer.push(flood); }), IPCProtocolError::messageTooLarge(4 + 64 * 1024 * 1024));
    EXPECT_EQ(buffer.bufferedBytes(), 0u);

    // Many whole lines in one chunk come out without being buffered first.
    std::string many;
    for (int i = 0; i < 10'000; ++i) many += "line\n";
    EXPECT_EQ(buffer.push(many).size(), 10'000u);
}

TEST(BoundedLineBufferTest, FinishAndBounds) {
    BoundedLineBuffer buffer(16);
    EXPECT_NO_THROW(buffer.finish());
    buffer.push("abc");
    // The error carries the 3 held bytes and discards them, so a second finish succeeds.
    EXPECT_EQ(thrown([&] { buffer.finish(); }), IPCProtocolError::unterminatedMessage(3));
    EXPECT_EQ(buffer.bufferedBytes(), 0u);
    EXPECT_NO_THROW(buffer.finish());

    // Bounds of zero or less act as 1, so a one-byte line still passes.
    for (const std::int64_t bound : {0LL, -7LL}) {
        BoundedLineBuffer one(bound);
        EXPECT_EQ(one.maxMessageBytes(), 1u);
        EXPECT_EQ(one.push("a\n"), Lines{"a"});
        EXPECT_EQ(thrown([&] { one.push("ab\n"); }), IPCProtocolError::messageTooLarge(2));
    }
}

}  // namespace
}  // namespace tavro
