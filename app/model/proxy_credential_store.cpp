/*
 * Saves, loads and removes one proxy password in the secret store, with a copy in process memory
 * standing in when a save is refused. Public operations take the mutex, while the private helpers
 * expect it to be held where they touch the store. The status each store call returns decides
 * which mode and notice are recorded for lastMode() and lastNotice(). A successful save drops the
 * memory copy, so that copy exists only after a save that failed.
 */
#include "app/model/proxy_credential_store.h"

#include "core/model/proxy_configuration.h"
#include "core/util/text.h"

namespace tavro {

namespace {

namespace Status = GenericPasswordStatus;

// The secret store cannot be used at all right now, as opposed to a request
// it refused.
bool isUnavailable(std::int32_t status) {
    // This affects only the wording of the notice; other failures fall back to memory in the same
    // way.
    return status == Status::notAvailable || status == Status::interactionNotAllowed;
}

std::string unavailableReason(std::int32_t status) {
    return status == Status::interactionNotAllowed ? "The secret store is locked" : "The secret store is unavailable";
}

}  // namespace

ProxyCredentialStore::ProxyCredentialStore(GenericPasswordStore& items) : items_(items) {}

GenericPasswordQuery ProxyCredentialStore::query() const {
    // Reads, updates, adds and removals share this query, so they all address the same item.
    return GenericPasswordQuery{std::string(service), std::string(account), std::nullopt, std::nullopt};
}

std::int32_t ProxyCredentialStore::upsert(const std::string& password) {
    // Updating first means add() runs only when no item exists: a first save goes update,
    // itemNotFound, add.
    const std::int32_t updated = items_.update(query(), password);
    if (updated != Status::itemNotFound) return updated;
    GenericPasswordAttributes attributes;
    attributes.label = std::string(label);
    attributes.thisDeviceOnly = true;
    const std::int32_t added = items_.add(query(), password, attributes);
    if (added != Status::duplicateItem) return added;
    // Another writer added the item between the two calls.
    return items_.update(query(), password);
}

std::optional<std::string> ProxyCredentialStore::loadPassword() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> value;
    const std::int32_t status = items_.copyValue(query(), value);
    if (status == Status::success) {
        lastMode_ = StorageMode::secretStore;
        lastNotice_.reset();
        // An unusable value still counts as a working store: the mode is secretStore, there is no
        // notice, and the memory copy is not consulted.
        if (!value || value->empty() || !text::isValidUtf8(*value)) return std::nullopt;
        return value;
    }
    if (status == Status::itemNotFound) {
        lastMode_ = StorageMode::secretStore;
        lastNotice_.reset();
        // The store answered but holds no item; a password whose save was refused earlier may
        // still be in memory.
        return inMemoryFallback_;
    }
    lastMode_ = StorageMode::inMemoryFallback;
    if (isUnavailable(status)) {
        lastNotice_ = unavailableReason(status) + "; proxy password is kept for this session only.";
    } else {
        lastNotice_ = "Secret store read returned status " + std::to_string(status) + "; using session memory.";
    }
    return inMemoryFallback_;
}

void ProxyCredentialStore::savePassword(const std::string& password) {
    // Handled before the lock is taken, because deletePassword() locks the same mutex, which is
    // not recursive.
    if (password.empty()) {
        deletePassword();
        return;
    }
    // Checked before anything is touched, so a rejected text leaves the stored password, mode and
    // notice as they were.
    if (!text::isValidUtf8(password)) throw ProxyConfigurationError(ProxyConfigurationError::Case::invalidCredentials);
    std::lock_guard lock(mutex_);
    const std::int32_t status = upsert(password);
    if (status == Status::success) {
        // Without this, a later load that finds no item would return an outdated password from
        // memory.
        inMemoryFallback_.reset();
        lastMode_ = StorageMode::secretStore;
        lastNotice_.reset();
        return;
    }
    inMemoryFallback_ = password;
    lastMode_ = StorageMode::inMemoryFallback;
    if (isUnavailable(status)) {
        lastNotice_ = unavailableReason(status) + " (status " + std::to_string(status) +
                      "); proxy password is kept in memory for this session only.";
    } else {
        lastNotice_ = "Secret store save returned status " + std::to_string(status) +
                      "; proxy password is kept in memory for this session only.";
    }
}

void ProxyCredentialStore::deletePassword() {
    std::lock_guard lock(mutex_);
    // Cleared first, so the memory copy is gone whatever the secret store answers. lastMode_ keeps
    // its value here.
    inMemoryFallback_.reset();
    const std::int32_t status = items_.remove(query());
    // A store that cannot be reached may still hold a password saved in an
    // earlier session: the user is told it may still be there.
    if (status == Status::success || status == Status::itemNotFound) {
        lastNotice_.reset();
    } else {
        lastNotice_ = "Could not remove proxy password from the secret store (status " + std::to_string(status) + ").";
    }
}

ProxyCredentialStore::StorageMode ProxyCredentialStore::lastMode() const {
    std::lock_guard lock(mutex_);
    return lastMode_;
}

std::optional<std::string> ProxyCredentialStore::lastNotice() const {
    std::lock_guard lock(mutex_);
    return lastNotice_;
}

}  // namespace tavro
