// "subscriptions.json" is read back from disk: any bytes must give a valid
// snapshot or one of the store's two documented refusals, never a crash or
// another error. What is accepted keeps the known-item invariant, writes
// back within the file's limit and reads back as itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/model/engine_error.h"
#include "core/subscriptions/subscription_store.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkKnownItems(const tavro::MediaSubscription& subscription) {
    const auto& ids = subscription.knownItemIDs();
    const auto& order = subscription.knownItemOrder();
    require(ids.size() == order.size());
    require(order.size() <= tavro::SubscriptionLimits::maxKnownItemIDs);
    const std::set<std::string> ordered(order.begin(), order.end());
    require(ordered == ids);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    SubscriptionSnapshot snapshot;
    try {
        snapshot = decodeSubscriptionsFile(bytes);
    } catch (const SubscriptionStoreError&) {
        return 0;
    } catch (const EngineError& error) {
        require(error.kind() == EngineError::Case::badManifest || error.kind() == EngineError::Case::unsupported);
        return 0;
    }
    snapshot.validate();
    require(snapshot.subscriptions.size() <= SubscriptionLimits::maxSubscriptions);
    for (const auto& subscription : snapshot.subscriptions) checkKnownItems(subscription);

    const std::string written = encodeSubscriptionsFile(snapshot);
    require(decodeSubscriptionsFile(written) == snapshot);
    require(encodeSubscriptionsFile(decodeSubscriptionsFile(written)) == written);
    return 0;
}
