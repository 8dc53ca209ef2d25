/*
 * Exercises SocketIPCConnection over a real socket pair, with the test playing the client at the
 * other end. The fixture gives ends[0] to the connection and writes or closes ends[1] through send
 * and closeClient. The tests follow a line from scattered chunks to a whole string, then the ways
 * a read or write fails, and last a deadline that ConnectionSlots enforces on a manual clock.
 * Where one side may block, the other runs on a thread of its own.
 */
#include "core/server/socket_ipc_connection.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "core/protocol/ipc_protocol_error.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;

class SocketIPCConnectionTest : public ::testing::Test {
protected:
    SocketIPCConnectionTest() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0); }
    ~SocketIPCConnectionTest() override {
        // An end that closeClient has closed holds -1 and is skipped, because its number may by
        // now belong to another descriptor.
        for (const int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            // A stream socket may take only part of the bytes, so the loop drops what was sent and
            // tries again with the rest.
            const ssize_t sent = ::send(ends[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_GT(sent, 0);
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    void closeClient() {
        ::close(ends[1]);
        ends[1] = -1;
    }

    std::array<int, 2> ends{-1, -1};
};

// Gives back a copy of the Error the call threw, or nullopt when it threw nothing; an exception of
// another type passes through and fails the test.
template <typename Error, typename Call>
std::optional<Error> errorOf(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(SocketIPCConnectionTest, LinesArriveWholeHoweverTheBytesAreCut) {
    SocketIPCConnection connection(ends[0]);
    EXPECT_FALSE(connection.allowDesktopWorkspace());
    std::thread writer([&] {
        send("{\"a\":");
        std::this_thread::sleep_for(5ms);
        send("1}\n\n{\"b\":2}\n{\"c\"");
        send(":3}\n");
        closeClient();
    });
    EXPECT_EQ(connection.readLine(), "{\"a\":1}");
    // The empty line sent between the first two is passed over, not returned as a line.
    EXPECT_EQ(connection.readLine(), "{\"b\":2}");
    EXPECT_EQ(connection.readLine(), "{\"c\":3}");
    EXPECT_EQ(connection.readLine(), std::nullopt);
    writer.join();
}

TEST_F(SocketIPCConnectionTest, AnOverLongLineOrOneCutShortFailsTheRead) {
    {
        SocketIPCConnection connection(ends[0]);
        // One byte over 1,048,576 without a line feed; it is sent from a thread because a full
        // socket buffer would block the sender.
        std::thread writer([&] { send(std::string(1'048'577, 'x')); });
        const auto error = errorOf<IPCProtocolError>([&] { connection.readLine(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), IPCProtocolError::Case::messageTooLarge);
        EXPECT_LE(connection.bufferedBytes(), 1'048'576u + SocketConnectionLimits::readChunkBytes);
        ::shutdown(ends[0], SHUT_RD);
        writer.join();
    }
    std::array<int, 2> pair{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
    SocketIPCConnection connection(pair[0]);
    ASSERT_EQ(::send(pair[1], "{\"unfinished\"", 13, MSG_NOSIGNAL), 13);
    ::close(pair[1]);
    const auto error = errorOf<IPCProtocolError>([&] { connection.readLine(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IPCProtocolError::Case::unterminatedMessage);
    // The number is the count of bytes left without a line feed: a brace, two quotes and ten
    // letters make 13.
    EXPECT_EQ(error->number(), 13);
    ::close(pair[0]);
}

TEST_F(SocketIPCConnectionTest, WritingToAClientThatLeftFailsTheWriteWithoutASignal) {
    SocketIPCConnection connection(ends[0]);
    closeClient();
    const auto error = errorOf<NativeFrame::IOError>([&] { connection.writeLine(std::string(100'000, 'r')); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), EPIPE);
}

TEST_F(SocketIPCConnectionTest, AWaitOnTheClientIsTimedForTheWholeLine) {
    ManualMonotonicClock clock;
    ConnectionSlots slots(4, 30s, clock);
    const auto slot = slots.admit(ends[0]);
    ASSERT_TRUE(slot);
    SocketIPCConnection connection(ends[0], socketDescriptorIo(), &slots, *slot);
    std::optional<IPCProtocolError> failure;
    std::thread reader([&] {
        try {
            connection.readLine();
        } catch (const IPCProtocolError& error) {
            failure = error;
        }
    });
    // The line is dripped: each chunk is read, yet the wait goes on.
    send("{\"type\":");
    std::this_thread::sleep_for(20ms);
    clock.advance(31s);
    // The reader's wait may begin after the clock was moved, so each round moves it one second
    // further until the slot expires.
    while (slots.expire() == 0) {
        std::this_thread::sleep_for(1ms);
        clock.advance(1s);
    }
    // The join also makes it sound to read failure, which the reader thread writes.
    reader.join();
    // The deadline shut the socket down inside the line.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), IPCProtocolError::Case::unterminatedMessage);
    slots.release(*slot);
}

}  // namespace
}  // namespace tavro
