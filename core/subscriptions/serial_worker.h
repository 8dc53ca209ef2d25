#pragma once
// One background thread that runs posted work one item at a time, in the
// order posted: the thread on which timed polls run, so the scheduler's own
// thread only hands them over and never waits for a network listing.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavro {

class SerialWorker {
public:
    SerialWorker();
    // Drops the work not yet started and waits for the running item, which
    // should watch the stop token its owner gave it. Destroyed from its own
    // thread (the last owner let go inside an item), it lets the thread end
    // by itself after that item instead of waiting for itself.
    ~SerialWorker();

    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> work);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        bool stopping = false;
    };
    static void loop(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace tavro
