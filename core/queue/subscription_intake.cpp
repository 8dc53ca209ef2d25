#include "core/queue/subscription_intake.h"

#include <algorithm>

#include "core/engine/output_naming.h"
#include "core/model/library_key.h"
#include "core/queue/queue_row_helpers.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace tavro {

std::string subscriptionItemId(const CollectionItem& item) {
    std::string id = text::trimmed(item.id);
    return id.empty() ? Completeness::libraryKey(item.url) : id;
}

std::string subscriptionJobId(std::string_view subscriptionId) {
    std::string random = makeUuid();
    std::erase(random, '-');
    random = text::lowercased(random).substr(0, SubscriptionIntakeLimits::jobIdRandomDigits);
    const auto jobId = [&](const std::string& safeId) {
        return "sub-" + text::graphemePrefix(safeId, SubscriptionIntakeLimits::jobIdSubscriptionCharacters) + "-" +
               random;
    };
    std::string id = jobId(sanitizedJobId(subscriptionId));
    // Eight characters of a safe id can still be too many bytes for a job
    // id (letters with many marks); admission would then give the row a
    // fresh id the manager never hears of.
    if (!isSafeJobId(id)) id = jobId(makeUuid());
    return id;
}

}  // namespace tavro
