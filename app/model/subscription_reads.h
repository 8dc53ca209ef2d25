#pragma once
// The subscription manager's state as the model reads it, each read
// numbered in the order it was taken. Edits, checks and polls run at once
// on the model's pool, and their results reach the GUI thread in the order
// they end, not in the order they read the manager: an edit that read the
// manager first may come back last. Adopting its picture then would show
// an older state than the manager holds (a global cap just set, shown as the
// one set before it). A later read holds every change an earlier one held,
// so the model keeps the newest read it has seen and passes over older ones.

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/subscriptions/subscription_snapshot.h"

namespace tavro {

class SubscriptionReads {
public:
    struct Picture {
        SubscriptionSnapshot snapshot;
        std::uint64_t order = 0;
    };

    // `take()` (the manager's snapshot() or load()), numbered. Reads are
    // taken one at a time, so the numbers follow the manager's changes.
    // Throws what `take` throws; a failed read takes no number.
    Picture read(const std::function<SubscriptionSnapshot()>& take);

    // True, and remembered, when `picture` was read after every picture
    // adopted so far; false for one an adopted picture already outdates.
    bool adopt(const Picture& picture);

private:
    std::mutex mutex_;
    std::uint64_t taken_ = 0;
    std::uint64_t adopted_ = 0;
};

}  // namespace tavro
