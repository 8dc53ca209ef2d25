/*
 * Takes and numbers each snapshot under one lock, and adopts only numbers above the highest
 * adopted: after 3, both 2 and 3 are refused.
 */
#include "app/model/subscription_reads.h"

namespace tavro {

SubscriptionReads::Picture SubscriptionReads::read(const std::function<SubscriptionSnapshot()>& take) {
    const std::lock_guard lock(mutex_);
    Picture picture{take(), 0};
    picture.order = ++taken_;
    return picture;
}

bool SubscriptionReads::adopt(const Picture& picture) {
    const std::lock_guard lock(mutex_);
    if (picture.order <= adopted_) return false;
    adopted_ = picture.order;
    return true;
}

}  // namespace tavro
