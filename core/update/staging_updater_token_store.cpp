/*
 * Keeps one token in the secret store under a fixed service and account pair, which baseQuery
 * supplies to every call. Each method turns the store's status code into a result or into an error
 * naming the operation that failed; "item not found" is an ordinary answer for exists, load and
 * clear, and for save it is the signal to add the item. Tokens are trimmed both on the way in and
 * on the way out.
 */
#include "core/update/staging_updater_token_store.h"

#include "core/util/text.h"

namespace tavro {

namespace Status = GenericPasswordStatus;

StagingUpdaterTokenStoreError::StagingUpdaterTokenStoreError(Case kind, std::string operation, std::int32_t status)
    : kind_(kind), operation_(std::move(operation)), status_(status) {
    // Built once in the constructor so that what() can return a pointer into the object. It reads
    // the member operation_ because the parameter has already been moved from.
    message_ = kind == Case::invalidToken
                   ? "The staging updater token must be non-empty and single-line."
                   : "Secret store " + operation_ + " failed with status " + std::to_string(status_) + ".";
}

StagingUpdaterTokenStoreError StagingUpdaterTokenStoreError::keychainStatus(std::string operation,
                                                                            std::int32_t status) {
    return StagingUpdaterTokenStoreError(Case::keychainStatus, std::move(operation), status);
}

StagingUpdaterTokenStoreError StagingUpdaterTokenStoreError::invalidToken() {
    return StagingUpdaterTokenStoreError(Case::invalidToken, {}, 0);
}

std::string StagingUpdaterTokenStoreError::code() const {
    return kind_ == Case::invalidToken ? "invalidToken" : "keychainStatus";
}

StagingUpdaterTokenStore::StagingUpdaterTokenStore(GenericPasswordStore& store, std::string service,
                                                   std::string account)
    : store_(store), service_(std::move(service)), account_(std::move(account)) {}

bool StagingUpdaterTokenStore::exists() const {
    const std::int32_t status = store_.find(baseQuery());
    if (status == Status::success) return true;
    if (status == Status::itemNotFound) return false;
    // Any other status leaves the question open, so it throws rather than passing for "no token".
    throw StagingUpdaterTokenStoreError::keychainStatus("exists", status);
}

std::optional<std::string> StagingUpdaterTokenStore::load() const {
    std::optional<std::string> value;
    const std::int32_t status = store_.copyValue(baseQuery(), value);
    if (status == Status::itemNotFound) return std::nullopt;
    if (status != Status::success) throw StagingUpdaterTokenStoreError::keychainStatus("load", status);
    // Success without a value, or with bytes that are not UTF-8, is treated as no token, so the
    // caller sees the same result as for an empty store.
    if (!value || !text::isValidUtf8(*value)) return std::nullopt;
    std::string trimmed = text::trimmed(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

void StagingUpdaterTokenStore::save(std::string_view token) const {
    const std::string trimmed = text::trimmed(token);
    if (trimmed.empty()) throw StagingUpdaterTokenStoreError::invalidToken();
    // Trimming only deals with the ends, so this looks for control characters inside: "ab\ncd" is
    // refused because a line feed is 0x0A, below 0x20. An inner space, 0x20 itself, is allowed.
    for (const char32_t c : text::scalars(trimmed)) {
        if (c < 0x20 || c == 0x7F) throw StagingUpdaterTokenStoreError::invalidToken();
    }
    const GenericPasswordQuery query = baseQuery();
    // Update comes first because it replaces an existing item in place; only when there is none
    // does the code go on to add.
    std::int32_t status = store_.update(query, trimmed);
    if (status == Status::success) return;
    if (status != Status::itemNotFound) throw StagingUpdaterTokenStoreError::keychainStatus("update", status);
    status = store_.add(query, trimmed, GenericPasswordAttributes{std::string(itemLabel), true});
    if (status == Status::success) return;
    if (status == Status::duplicateItem) {
        // Someone added the item between our update and add.
        status = store_.update(query, trimmed);
        // The update is tried again only once. If the item has vanished in the meantime, its "not
        // found" status is thrown as an "update" failure instead of starting another round.
        if (status != Status::success) throw StagingUpdaterTokenStoreError::keychainStatus("update", status);
        return;
    }
    // A failed add is reported under "save", which sets it apart from the two "update" failures
    // above.
    throw StagingUpdaterTokenStoreError::keychainStatus("save", status);
}

void StagingUpdaterTokenStore::clear() const {
    const std::int32_t status = store_.remove(baseQuery());
    if (status != Status::success && status != Status::itemNotFound) {
        throw StagingUpdaterTokenStoreError::keychainStatus("clear", status);
    }
}

}  // namespace tavro
