#include "core/protocol/native_message_frame.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;

// Both ends of a pipe or socket pair, closed on destruction.
struct DescriptorPair {
    // A value of -1 means there is nothing to close. Do not copy a pair: each copy would close the
    // same descriptor numbers on destruction.
    int reader = -1;
    int writer = -1;

    static DescriptorPair pipe() {
        int fds[2];
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        return {fds[0], fds[1]};
    }
    static DescriptorPair socketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        return {fds[0], fds[1]};
    }
    void closeWriter() {
        if (writer >= 0) ::close(writer);
        // Reset so that the destructor does not close the number again. Tests call this early
        // because a pipe reports end of input only after its writing end is closed.
        writer = -1;
    }
    ~DescriptorPair() {
        if (reader >= 0) ::close(reader);
        closeWriter();
    }
};

// Makes a bare header, so a test can announce a length that its payload does not have. For example
// 1,048,577 is 0x00100001 and becomes the bytes 01 00 10 00.
std::string lengthBytes(std::uint32_t n) {
    return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
            static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
}

// Real descriptor calls, but each read or write moves at most a few bytes and
// every third call is interrupted first.
class ChoppyIo final : public DescriptorIo {
public:
    explicit ChoppyIo(std::size_t maxChunk) : maxChunk_(maxChunk) {}
    ssize_t read(int fd, void* buffer, std::size_t count) const override {
        // The interruption comes before the real call, so no byte has moved and the caller can
        // simply try again.
        if (interrupt()) return -1;
        return ::read(fd, buffer, std::min(count, maxChunk_));
    }
    ssize_t write(int fd, const void* buffer, std::size_t count) const override {
        if (interrupt()) return -1;
        return ::write(fd, buffer, std::min(count, maxChunk_));
    }
    int interruptions() const { return interruptions_; }

private:
    bool interrupt() const {
        // Calls 3, 6, 9 and so on fail. Reads and writes through one object share the count.
        if (++calls_ % 3 != 0) return false;
        ++interruptions_;
        errno = EINTR;
        return true;
    }
    std::size_t maxChunk_;
    // Mutable because the interface's methods are const, yet the calls have to be counted.
    mutable std::atomic<int> calls_{0};
    mutable std::atomic<int> interruptions_{0};
};

// A descriptor that accepts nothing and reports no error.
class StuckWriteIo final : public DescriptorIo {
public:
    ssize_t read(int, void*, std::size_t) const override { return 0; }
    // Zero is neither progress nor an error with errno set. A loop that just retried would spin
    // forever.
    ssize_t write(int, const void*, std::size_t) const override { return 0; }
};

std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    // The step of 7 shares no factor with 26, so the text runs a, h, o, v, c and takes 26 bytes to
    // repeat. A lost, doubled or shifted piece shows up unless the shift is a multiple of 26.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// Writes `bytes` from a second thread, so a payload larger than the pipe's
// buffer can be read back.
std::jthread writeInBackground(int fd, std::string bytes) {
    // The thread owns its copy of the bytes but not the descriptor, which must stay open until the
    // returned jthread has been joined.
    return std::jthread([fd, bytes = std::move(bytes)] { NativeFrame::writeAll(fd, bytes); });
}

TEST(NativeFrameTest, EncodePrefixesLittleEndianLength) {
    struct Case {
        std::string payload;
        std::string expectedHeader;
    };
    // The expected headers give their length explicitly, since a plain literal would end at its
    // first zero byte. The last size, 0x010203, is 66,051 bytes and has a different value in each
    // of the low three bytes, so a wrong byte order cannot pass.
    const std::vector<Case> cases = {
        {"", std::string("\x00\x00\x00\x00", 4)},
        {"abc", std::string("\x03\x00\x00\x00", 4)},
        {std::string(257, 'x'), std::string("\x01\x01\x00\x00", 4)},
        {std::string(0x010203, 'y'), std::string("\x03\x02\x01\x00", 4)},
    };
    for (const auto& c : cases) {
        const std::string frame = NativeFrame::encode(c.payload);
        ASSERT_EQ(frame.size(), 4 + c.payload.size());
        EXPECT_EQ(frame.substr(0, 4), c.expectedHeader) << c.payload.size();
        EXPECT_EQ(frame.substr(4), c.payload);
    }
}

TEST(NativeFrameTest, ReadsLargestFrameOverPipeAndSocketPair) {
    const std::string payload = patterned(NativeFrame::chromeMaxPayloadBytes);
    for (bool useSocket : {false, true}) {
        auto pair = useSocket ? DescriptorPair::socketPair() : DescriptorPair::pipe();
        {
            // The jthread joins at the end of this block, so the writing end is not closed while
            // it is still in use. The second frame shows that the first read stops exactly at its
            // frame's end.
            auto writer = writeInBackground(pair.writer, NativeFrame::encode(payload) + NativeFrame::encode("{}"));
            NativeFrame::ReadFailure failure{};
            const auto first = NativeFrame::read(pair.reader, &failure);
            ASSERT_TRUE(first.has_value()) << rawValue(failure);
            // Compared inside EXPECT_TRUE so that a failure does not print two strings of a
            // megabyte.
            EXPECT_TRUE(*first == payload);
            EXPECT_EQ(NativeFrame::read(pair.reader), "{}");
        }
        pair.closeWriter();
        NativeFrame::ReadFailure failure{};
        EXPECT_FALSE(NativeFrame::read(pair.reader, &failure));
        // Input that ends between two frames is reported as endOfInput, not as truncated.
        EXPECT_EQ(failure, NativeFrame::ReadFailure::endOfInput);
    }
}

TEST(NativeFrameTest, ReadAndWriteSurviveShortTransfersAndInterruptions) {
    const std::string payload = patterned(100'000);
    for (bool useSocket : {false, true}) {
        auto pair = useSocket ? DescriptorPair::socketPair() : DescriptorPair::pipe();
        // With chunks of 3 and 2 bytes even the four-byte length needs several transfers on both
        // sides.
        const ChoppyIo writerIo(3);
        const ChoppyIo readerIo(2);
        std::jthread writer([&] { NativeFrame::write(payload, pair.writer, writerIo); });
        const auto got = NativeFrame::read(pair.reader, nullptr, readerIo);
        writer.join();
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == payload);
        // Proves that interruptions really happened; without them the test would pass while
        // checking nothing.
        EXPECT_GT(readerIo.interruptions(), 0);
        EXPECT_GT(writerIo.interruptions(), 0);
    }
}

// A signal handler may do very little; adding to a lock-free atomic is allowed.
std::atomic<int> signalsSeen{0};
void countSignal(int) { signalsSeen.fetch_add(1); }

TEST(NativeFrameTest, ReadContinuesAfterRealSignalInterruptions) {
    // Without SA_RESTART a blocked read() returns EINTR when the signal lands.
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction previous {};
    // The old handler is saved and put back at the end, because the default action of SIGUSR1 ends
    // the process.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    auto pair = DescriptorPair::socketPair();
    const std::string payload = patterned(5000);
    const std::string frame = NativeFrame::encode(payload);
    std::optional<std::string> got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The main thread reads this after join() only, so the optional needs no lock.
        got = NativeFrame::read(pair.reader);
        done = true;
    });
    const pthread_t readerHandle = reader.native_handle();
    signalsSeen = 0;
    // Signals of one kind do not queue: each must have landed before the
    // next is sent, or a loaded machine merges two into one.
    const auto interrupt = [&](int seen) {
        // Sent to the reader thread itself; a signal to the whole process could land on any thread
        // and leave the read undisturbed.
        pthread_kill(readerHandle, SIGUSR1);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (signalsSeen.load() < seen && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // The handler has run by now, but the reader needs a moment to get back into its blocking
        // read.
        std::this_thread::sleep_for(30ms);
    };
    // Interrupt while it waits for the length, then inside the payload.
    std::this_thread::sleep_for(30ms);
    interrupt(1);
    // Half of the length, so the second signal finds the reader inside the header. The next piece
    // completes the length and brings 998 payload bytes, which puts the third signal inside the
    // payload.
    NativeFrame::writeAll(pair.writer, frame.substr(0, 2));
    std::this_thread::sleep_for(30ms);
    interrupt(2);
    NativeFrame::writeAll(pair.writer, frame.substr(2, 1000));
    std::this_thread::sleep_for(30ms);
    interrupt(3);
    // After three signals the reader must still be waiting: it has neither given up nor returned a
    // partial payload. The last 4,002 of the 5,004 bytes follow.
    EXPECT_FALSE(done.load());
    NativeFrame::writeAll(pair.writer, frame.substr(1002));
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(signalsSeen.load(), 3);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == payload);
}

TEST(NativeFrameTest, RefusedAndIncompleteInputGiveTheirFailures) {
    using NativeFrame::ReadFailure;
    struct Case {
        const char* name;
        std::string input;
        ReadFailure failure;
        std::string leftUnread;  // what a later read of the descriptor still finds
    };
    const std::string oversizedPayload(64, 'p');
    // Input that stops inside the length counts as endOfInput, and only a cut payload is
    // truncated. For a zero or oversized length just the four header bytes are consumed, so what
    // follows is still in the pipe.
    const std::vector<Case> cases = {
        {"empty input", "", ReadFailure::endOfInput, ""},
        {"two length bytes", std::string("\x05\x00", 2), ReadFailure::endOfInput, ""},
        {"payload cut short", lengthBytes(10) + "abcde", ReadFailure::truncated, ""},
        {"zero length", lengthBytes(0) + "{}", ReadFailure::emptyFrame, "{}"},
        {"one byte over the limit", lengthBytes(1'048'577) + oversizedPayload, ReadFailure::oversized,
         oversizedPayload},
        {"largest length", lengthBytes(0xFFFFFFFF) + "xy", ReadFailure::oversized, "xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = DescriptorPair::pipe();
        // Writing from the same thread works because these inputs are far smaller than a pipe's
        // buffer. Closing the writer then turns missing bytes into end of input instead of a wait.
        NativeFrame::writeAll(pair.writer, c.input);
        pair.closeWriter();
        ReadFailure failure{};
        EXPECT_FALSE(NativeFrame::read(pair.reader, &failure).has_value());
        EXPECT_EQ(failure, c.failure) << rawValue(failure);
        std::string rest(256, '\0');
        // Returns 0 when the pipe is empty and its writer closed, which gives the empty remainder
        // some rows expect.
        const ssize_t n = ::read(pair.reader, rest.data(), rest.size());
        ASSERT_GE(n, 0);
        rest.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(rest, c.leftUnread);
    }
}

TEST(NativeFrameTest, ReadErrorOnBadDescriptor) {
    NativeFrame::ReadFailure failure{};
    EXPECT_FALSE(NativeFrame::read(-1, &failure).has_value());
    EXPECT_EQ(failure, NativeFrame::ReadFailure::readError);
}

TEST(NativeFrameTest, WriteFailuresCarryTheirErrorNumber) {
    EXPECT_NO_THROW(NativeFrame::writeAll(-1, ""));  // nothing to write, nothing touched

    try {
        // The descriptor 7 is not touched, as StuckWriteIo ignores it. A write that moves nothing
        // leaves no errno to pass on, so the error carries EIO.
        NativeFrame::writeAll(7, "abc", StuckWriteIo());
        FAIL() << "expected IOError";
    } catch (const NativeFrame::IOError& error) {
        EXPECT_EQ(error, NativeFrame::IOError(EIO));
    }

    try {
        NativeFrame::write("{}", -1);
        FAIL() << "expected IOError";
    } catch (const NativeFrame::IOError& error) {
        EXPECT_EQ(error.code(), EBADF);
    }

    // The browser went away: the pipe's reading end is closed.
    struct sigaction ignore {};
    // By default SIGPIPE would end the test process. When it is ignored, write() fails with EPIPE,
    // which the test can catch.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore, &previous);
    auto pair = DescriptorPair::pipe();
    ::close(pair.reader);
    // Already closed by hand, so the destructor must not close the number again; another
    // descriptor may have it by then.
    pair.reader = -1;
    try {
        NativeFrame::write("{}", pair.writer);
        FAIL() << "expected IOError";
    } catch (const NativeFrame::IOError& error) {
        EXPECT_EQ(error.code(), EPIPE);
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(NativeFrameReaderTest, CompletesFramesFromArbitraryPieces) {
    const std::string stream = NativeFrame::encode("{\"a\":1}") + NativeFrame::encode("") +
                               NativeFrame::encode(patterned(300));
    // One byte at a time: nothing until each frame's last byte.
    NativeFrame::Reader bytewise;
    std::vector<std::pair<std::size_t, std::string>> completions;
    // The index of the byte that completed each payload is recorded. The first frame takes bytes 0
    // to 10 (4 + 7), the empty one 11 to 14, and the last ends the stream at 318.
    for (std::size_t i = 0; i < stream.size(); ++i) {
        for (auto& payload : bytewise.push(stream.substr(i, 1))) completions.emplace_back(i, payload);
    }
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_EQ(completions[0], std::make_pair(std::size_t{10}, std::string("{\"a\":1}")));
    // An empty frame is complete with its last length byte. The Reader delivers it as an empty
    // payload, whereas NativeFrame::read reports it as emptyFrame.
    EXPECT_EQ(completions[1], std::make_pair(std::size_t{14}, std::string()));
    EXPECT_EQ(completions[2], std::make_pair(stream.size() - 1, patterned(300)));
    EXPECT_EQ(bytewise.bufferedBytes(), 0u);

    // All at once, and split inside a header.
    NativeFrame::Reader whole;
    EXPECT_EQ(whole.push(stream), (std::vector<std::string>{"{\"a\":1}", "", patterned(300)}));
    NativeFrame::Reader split;
    // The first 13 bytes hold the 11-byte frame and two bytes of the next length, which must be
    // kept for the second push.
    EXPECT_EQ(split.push(stream.substr(0, 13)), std::vector<std::string>{"{\"a\":1}"});
    EXPECT_EQ(split.push(stream.substr(13)), (std::vector<std::string>{"", patterned(300)}));
}

TEST(NativeFrameReaderTest, AcceptsLargestPayload) {
    NativeFrame::Reader reader;
    const std::string payload = patterned(NativeFrame::Reader::maxPayloadBytes);
    const std::string frame = NativeFrame::encode(payload);
    // The length is complete here and exactly at the limit, so the Reader must wait for the rest
    // rather than fail.
    EXPECT_TRUE(reader.push(frame.substr(0, 1000)).empty());
    const auto payloads = reader.push(frame.substr(1000));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_TRUE(payloads[0] == payload);
    EXPECT_FALSE(reader.failed());
}

TEST(NativeFrameReaderTest, OversizedLengthFailsTheStreamForGood) {
    NativeFrame::Reader reader;
    // The refused "payload" is shaped like a frame; it must never be read as one.
    const std::string smuggled = NativeFrame::encode("{\"type\":\"download\"}");
    const auto payloads =
        reader.push(NativeFrame::encode("first") + lengthBytes(1'048'577) + smuggled);
    // The frame before the refused length is still delivered, so a caller has to handle the
    // returned payloads and check failed() as well.
    EXPECT_EQ(payloads, std::vector<std::string>{"first"});
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.bufferedBytes(), 0u);
    EXPECT_TRUE(reader.push(smuggled).empty());
    // Even a well-formed frame is ignored now. Nothing is buffered either, so a failed Reader does
    // not grow while input keeps arriving.
    EXPECT_TRUE(reader.push(NativeFrame::encode("later")).empty());
    EXPECT_EQ(reader.bufferedBytes(), 0u);
}

}  // namespace
}  // namespace tavro
