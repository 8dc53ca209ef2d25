#pragma once
// A socket on loopback that listens but never accepts or answers:
// connections succeed (the kernel queues them) and then nothing ever arrives.

#include <chrono>

namespace tavro::testkit {

class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    // Whether a connection is waiting in the queue, or arrives within `wait`.
    bool connectionArrived(std::chrono::milliseconds wait) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tavro::testkit
