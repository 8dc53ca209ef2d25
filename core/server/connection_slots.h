#pragma once
// The listener's bound on the connections it serves at once, and on how
// long one of them may keep a slot while its client says nothing.
//
// A connection holds a slot from its admission until its thread let go of
// it. While it waits on its client (for a whole request line, or for the
// client to take a reply) the wait is timed on the scheduler's clock:
// expire() ends every wait older than the deadline by shutting the socket
// down, which wakes the blocked read or write, so a client that sends
// nothing, drips a line or never reads cannot hold a slot. When every slot
// is taken, a new connection takes the slot of the connection that has
// waited on its client the longest; a connection that is busy (its request
// being carried out) is never ended for another.
//
// Sockets are only ever shut down here, never closed: the owner closes its
// socket after release(), so a slot never touches a descriptor number that
// was handed on. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/util/clock.h"

namespace tavro {

class ConnectionSlots {
public:
    using Id = std::uint64_t;

    // A capacity below 1 is 1.
    ConnectionSlots(std::size_t capacity, std::chrono::nanoseconds deadline, const MonotonicClock& clock);

    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // A slot for the connected socket `fd`; when all are taken, the
    // longest-waiting connection is shut down to make room. None when every
    // connection is busy (the caller closes `fd` unserved) or after
    // shutdownAll().
    std::optional<Id> admit(int fd);
    // The connection's thread is done with it; its socket may now be closed.
    void release(Id id);

    // The connection waits on its client from now, until endWait().
    void beginWait(Id id);
    void endWait(Id id);

    // Shuts down every connection whose wait began more than the deadline
    // ago; answers how many.
    std::size_t expire();
    // Shuts down every connection and admits none from now on.
    void shutdownAll();

    std::size_t count() const;
    // The most connections held at once since construction.
    std::size_t peak() const;
    std::size_t capacity() const { return capacity_; }
    std::chrono::nanoseconds deadline() const { return deadline_; }

private:
    struct Slot {
        int fd = -1;
        std::optional<std::chrono::nanoseconds> waitingSince;
        bool ending = false;  // shut down; its thread has yet to let go
    };

    void end(Slot& slot);

    const std::size_t capacity_;
    const std::chrono::nanoseconds deadline_;
    const MonotonicClock& clock_;
    mutable std::mutex mutex_;
    std::map<Id, Slot> slots_;
    Id nextId_ = 1;
    std::size_t live_ = 0;  // slots not ending
    std::size_t peak_ = 0;
    bool closed_ = false;
};

}  // namespace tavro
