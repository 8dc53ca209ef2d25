/*
 * Checks how ConnectionSlots bounds a server's open connections: which one is ended to make room,
 * when a newcomer is refused, and when a long wait expires. The tests admit the server end of real
 * socket pairs, report waiting and busy phases to the slots, and then read the socket to see
 * whether it was shut down. Ending a connection only shuts its socket down, and the slot stays
 * counted until release. Idle times follow the manual clock, while the grace of a fresh connection
 * passes in real time.
 */
#include "core/server/connection_slots.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;

// Connected socket pairs; the first end is the "server" side the slots hold.
class Pairs {
public:
    // Both ends stay open until the object goes, so end of input on the returned one comes from a
    // shutdown and not from a peer that closed.
    int add() {
        std::array<int, 2> ends{};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
        fds_.push_back(ends[0]);
        fds_.push_back(ends[1]);
        return ends[0];
    }
    ~Pairs() {
        for (const int fd : fds_) ::close(fd);
    }

private:
    std::vector<int> fds_;
};

// A socket that was shut down reads end of input at once.
bool wasShutDown(int fd) {
    // With MSG_DONTWAIT an open, quiet socket gives -1 instead of blocking, so 0 means end of
    // input. The peers never write, so no data is lost here.
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ConnectionSlotsTest, AFullSetEndsTheLongestWaitingConnectionForANewOne) {
    ManualMonotonicClock clock;
    ConnectionSlots slots(2, 30s, clock, 1s, 0ms, 50ms);
    Pairs pairs;
    const int first = pairs.add();
    const int second = pairs.add();
    const auto a = slots.admit(first);
    const auto b = slots.admit(second);
    ASSERT_TRUE(a && b);
    // The later admission starts waiting a second earlier, so the test tells order of waiting from
    // order of admission.
    slots.beginWait(*b);
    clock.advance(1s);
    slots.beginWait(*a);

    const auto c = slots.admit(pairs.add());
    ASSERT_TRUE(c);
    EXPECT_TRUE(wasShutDown(second));
    EXPECT_FALSE(wasShutDown(first));
    // The ended connection holds its slot until its thread lets go.
    EXPECT_EQ(slots.count(), 3u);
    slots.release(*b);
    EXPECT_EQ(slots.count(), 2u);
    EXPECT_EQ(slots.peak(), 3u);
}

TEST(ConnectionSlotsTest, AClientThatSentNothingGoesBeforeOneBetweenRequests) {
    ManualMonotonicClock clock;
    ConnectionSlots slots(2, 30s, clock, 1s, 0ms, 50ms);
    Pairs pairs;
    const int talking = pairs.add();
    const int silent = pairs.add();
    const auto t = slots.admit(talking);
    const auto s = slots.admit(silent);
    // This client's wait is 500ms older than the silent one's, so going by age alone would end the
    // wrong connection.
    slots.lineRead(*t);
    slots.beginWait(*t);  // read its reply, about to ask again
    clock.advance(500ms);
    slots.beginWait(*s);
    ASSERT_TRUE(slots.admit(pairs.add()));
    EXPECT_TRUE(wasShutDown(silent));
    EXPECT_FALSE(wasShutDown(talking));
    slots.release(*s);

    // Between requests it is safe; idle past the grace it gives way too.
    EXPECT_FALSE(slots.admit(pairs.add()));  // the other slot's client is busy
    EXPECT_FALSE(wasShutDown(talking));
    // The wait grows from 500ms to 1.5s, past the 1s grace.
    clock.advance(1s);
    ASSERT_TRUE(slots.admit(pairs.add()));
    EXPECT_TRUE(wasShutDown(talking));
}

TEST(ConnectionSlotsTest, AClientThatConnectedAMomentAgoIsNotEndedBeforeItCouldSpeak) {
    ManualMonotonicClock clock;
    ConnectionSlots slots(1, 30s, clock, 1s, 200ms, 50ms);
    Pairs pairs;
    const int fresh = pairs.add();
    const auto f = slots.admit(fresh);
    slots.beginWait(*f);
    EXPECT_FALSE(slots.admit(pairs.add()));  // within its grace, and the wait is shorter
    EXPECT_FALSE(wasShutDown(fresh));
    // A real sleep, since advancing the manual clock would not use up the 200ms grace.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(slots.admit(pairs.add()));
    EXPECT_TRUE(wasShutDown(fresh));
}

TEST(ConnectionSlotsTest, BusyConnectionsAreNeverEndedForANewOne) {
    ManualMonotonicClock clock;
    ConnectionSlots slots(2, 30s, clock, 1s, 0ms, 50ms);
    Pairs pairs;
    const int first = pairs.add();
    const auto a = slots.admit(first);
    const auto b = slots.admit(pairs.add());
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(slots.admit(pairs.add()));
    EXPECT_FALSE(wasShutDown(first));
    slots.beginWait(*a);
    // Once its wait has ended the connection counts as busy again, however recently it waited.
    slots.endWait(*a);
    EXPECT_FALSE(slots.admit(pairs.add()));
}

TEST(ConnectionSlotsTest, EndingConnectionsCannotPileUpBeyondASecondCapacity) {
    ManualMonotonicClock clock;
    ConnectionSlots slots(2, 30s, clock, 1s, 0ms, 50ms);
    Pairs pairs;
    std::size_t admitted = 0;
    // Nothing is released: two fill the capacity, two more each end a waiting one, and at four
    // held slots the other six are refused.
    for (int i = 0; i < 10; ++i) {
        const auto slot = slots.admit(pairs.add());
        if (!slot) continue;
        ++admitted;
        slots.beginWait(*slot);  // each new one waits and is ended by the next
    }
    EXPECT_EQ(admitted, 4u);
    EXPECT_EQ(slots.count(), 4u);
}

TEST(ConnectionSlotsTest, WaitsOlderThanTheDeadlineAreEnded) {
    ManualMonotonicClock clock;
    ConnectionSlots slots(4, 30s, clock, 1s, 0ms, 50ms);
    Pairs pairs;
    const int silent = pairs.add();
    const int answered = pairs.add();
    const auto s = slots.admit(silent);
    const auto a = slots.admit(answered);
    slots.beginWait(*s);
    slots.beginWait(*a);
    clock.advance(20s);
    // Ending this wait at 20s takes the connection out of the deadline, while the silent one's
    // wait runs on to 30s.
    slots.endWait(*a);
    EXPECT_EQ(slots.expire(), 0u);
    clock.advance(10s);
    EXPECT_EQ(slots.expire(), 0u);  // exactly at the deadline is still in time
    clock.advance(1ns);
    EXPECT_EQ(slots.expire(), 1u);
    EXPECT_TRUE(wasShutDown(silent));
    EXPECT_FALSE(wasShutDown(answered));
    // A connection that was already ended is not counted a second time, though it still holds its
    // slot.
    EXPECT_EQ(slots.expire(), 0u);
}

TEST(ConnectionSlotsTest, ShutdownAllEndsEveryConnectionAndAdmitsNoMore) {
    ManualMonotonicClock clock;
    ConnectionSlots slots(4, 30s, clock, 1s, 0ms, 50ms);
    Pairs pairs;
    const int busy = pairs.add();
    ASSERT_TRUE(slots.admit(busy));
    slots.shutdownAll();
    EXPECT_TRUE(wasShutDown(busy));
    EXPECT_FALSE(slots.admit(pairs.add()));
}

}  // namespace
}  // namespace tavro
