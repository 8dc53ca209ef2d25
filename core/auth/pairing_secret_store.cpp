/*
 * Reads, creates, replaces and deletes one pairing secret through a GenericPasswordStore, turning
 * its status codes into values or exceptions. PairingSecretConfiguration checks the names that
 * locate the item, and baseQuery turns them into the query that each operation starts from.
 * Secrets and revisions are checked before a write reaches the store. A caller takes the revision
 * from load or createIfAbsent and hands it to replace or remove, which act only while the item
 * still holds it. Nothing is cached between calls.
 */
#include "core/auth/pairing_secret_store.h"

#include <limits>

#include "core/auth/ipc_pairing_secret_revision_codec.h"
#include "core/protocol/ipc_authentication_protocol.h"

namespace tavro {

namespace {

namespace Status = GenericPasswordStatus;
using LifecycleCase = IPCPairingSecretLifecycleError::Case;
using StoreError = PairingSecretStoreError;

// The length limit is inclusive, so 256 bytes pass and 257 fail. Explicit character ranges keep
// the result independent of the locale, and a byte of a non-ASCII character falls outside all of
// them.
bool validField(std::string_view value) {
    if (value.empty() || value.size() > PairingSecretConfiguration::maxFieldBytes) return false;
    for (const char c : value) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// The validField call bounds the whole group, dots included, before it is split at the first dot.
// "ABCDE12345.com.tavro" passes: the dot is at index 10, and the parts "com" and "tavro" are both
// non-empty.
bool validAccessGroup(std::string_view value) {
    if (!validField(value)) return false;
    const auto dot = value.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view team = value.substr(0, dot);
    if (team.size() != 10) return false;
    for (const char c : team) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    std::string_view rest = value.substr(dot + 1);
    // Each pass checks one part and drops it with its dot. "ABCDE12345." fails on the first pass
    // because nothing follows the dot, and "ABCDE12345.a..b" fails on the second. Without a
    // further dot, substr takes all that remains, so the last part is checked before true is
    // returned.
    while (true) {
        const auto next = rest.find('.');
        if (rest.substr(0, next).empty()) return false;
        if (next == std::string_view::npos) return true;
        rest.remove_prefix(next + 1);
    }
}

// Keeps the length, zero bytes included. A std::string does not clear itself as SecretBytes does,
// so both callers overwrite their copy once the store call has returned.
std::string asText(const SecretBytes& secret) { return std::string(secret.bytes().begin(), secret.bytes().end()); }

// Guards the two writing operations only. load does not call it, so createIfAbsent can still
// return an existing secret of another length.
void requireSecretLength(const SecretBytes& secret) {
    if (secret.size() != IPCAuthenticationProtocol::secretBytes) {
        throw IPCPairingSecretLifecycleError(LifecycleCase::invalidGeneratedSecret);
    }
}

// Revision 0 is never written: createIfAbsent starts at 1 and replace only counts up from there.
void requireRevision(std::uint64_t revision) {
    if (revision == 0) throw IPCPairingSecretLifecycleError(LifecycleCase::invalidStoredRevision);
}

}  // namespace

// The message is built from detail_, not from the parameter, which has already been moved from.
StoreError::PairingSecretStoreError(Case kind, std::string detail, std::int32_t status)
    : kind_(kind), detail_(std::move(detail)), status_(status) {
    switch (kind) {
    case Case::invalidConfiguration: message_ = "Invalid pairing-key configuration field: " + detail_ + "."; break;
    case Case::securityStatus:
        message_ = "Keyring " + detail_ + " failed with status " + std::to_string(status_) + ".";
        break;
    case Case::malformedItem: message_ = "The pairing key in the keyring is malformed."; break;
    case Case::revisionOverflow: message_ = "The pairing key's revision in the keyring cannot advance."; break;
    case Case::duplicateWithoutItem:
        message_ = "The keyring reported a duplicate pairing key that could not be loaded.";
        break;
    }
}

StoreError StoreError::invalidConfiguration(std::string field) {
    return StoreError(Case::invalidConfiguration, std::move(field), 0);
}
StoreError StoreError::securityStatus(std::string operation, std::int32_t status) {
    return StoreError(Case::securityStatus, std::move(operation), status);
}
StoreError StoreError::malformedItem() { return StoreError(Case::malformedItem, {}, 0); }
StoreError StoreError::revisionOverflow() { return StoreError(Case::revisionOverflow, {}, 0); }
StoreError StoreError::duplicateWithoutItem() { return StoreError(Case::duplicateWithoutItem, {}, 0); }

std::string StoreError::code() const {
    switch (kind_) {
    case Case::invalidConfiguration: return "invalidConfiguration";
    case Case::securityStatus: return "securityStatus";
    case Case::malformedItem: return "malformedItem";
    case Case::revisionOverflow: return "revisionOverflow";
    case Case::duplicateWithoutItem: return "duplicateWithoutItem";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "securityStatus";
}

PairingSecretConfiguration::PairingSecretConfiguration(std::string service,
                                                                                 std::string account,
                                                                                 std::string accessGroup)
    : service_(std::move(service)), account_(std::move(account)), accessGroup_(std::move(accessGroup)) {
    // A throw here means that no configuration object comes to exist, so the store can build its
    // queries without checking the fields again.
    if (!validField(service_)) throw StoreError::invalidConfiguration("service");
    if (!validField(account_)) throw StoreError::invalidConfiguration("account");
    if (!validAccessGroup(accessGroup_)) throw StoreError::invalidConfiguration("accessGroup");
}

// items must not be null, because the operations dereference it without a test.
PairingSecretStore::PairingSecretStore(PairingSecretConfiguration configuration,
                                                                 std::shared_ptr<GenericPasswordStore> items)
    : configuration_(std::move(configuration)), items_(std::move(items)) {}

// The generic attribute stays unset, so load and createIfAbsent address the item whatever its
// revision. replace and remove set it to narrow the match to one revision.
GenericPasswordQuery PairingSecretStore::baseQuery() const {
    return GenericPasswordQuery{configuration_.service(), configuration_.account(), configuration_.accessGroup(),
                                std::nullopt};
}

std::optional<IPCPairingSecretStoredValue> PairingSecretStore::load() {
    std::optional<GenericPasswordItem> item;
    const std::int32_t status = items_->copyItem(baseQuery(), item);
    // A missing item is an ordinary answer and is told apart from a failing store before the
    // general status check.
    if (status == Status::itemNotFound) return std::nullopt;
    if (status != Status::success) throw StoreError::securityStatus("load", status);
    // Also covers a store that reports success without handing over an item.
    if (!item || !item->generic) throw StoreError::malformedItem();
    IPCPairingSecretStoredValue value;
    value.revision = IPCPairingSecretRevisionCodec::decode(*item->generic);
    value.secret = SecretBytes(std::string_view(item->value));
    std::fill(item->value.begin(), item->value.end(), '\0');
    return value;
}

IPCPairingSecretStoredValue PairingSecretStore::createIfAbsent(const SecretBytes& secret) {
    requireSecretLength(secret);
    GenericPasswordAttributes attributes;
    attributes.thisDeviceOnly = true;
    // The first revision is 1, because replace and remove refuse 0.
    attributes.generic = IPCPairingSecretRevisionCodec::encode(1);
    std::string value = asText(secret);
    const std::int32_t status = items_->add(baseQuery(), value, attributes);
    std::fill(value.begin(), value.end(), '\0');
    if (status == Status::success) return IPCPairingSecretStoredValue{1, secret};
    // Another writer got there first. The caller receives that writer's secret and current
    // revision, say 5, and must use those instead of the secret it passed in.
    if (status == Status::duplicateItem) {
        auto existing = load();
        if (!existing) throw StoreError::duplicateWithoutItem();
        return std::move(*existing);
    }
    throw StoreError::securityStatus("create", status);
}

std::optional<IPCPairingSecretStoredValue> PairingSecretStore::replace(std::uint64_t expectedRevision,
                                                                                   const SecretBytes& secret) {
    requireSecretLength(secret);
    // Must come before the addition below: 18446744073709551615 + 1 would wrap to 0, which is not
    // a usable revision.
    if (expectedRevision == std::numeric_limits<std::uint64_t>::max()) throw StoreError::revisionOverflow();
    requireRevision(expectedRevision);
    GenericPasswordQuery query = baseQuery();
    // The expected revision is part of the query and the next one part of the change. With 7
    // expected, the update looks for 7 and writes 8 along with the new secret, so a second writer
    // still holding 7 no longer matches.
    query.generic = IPCPairingSecretRevisionCodec::encode(expectedRevision);
    GenericPasswordChange change;
    change.value = asText(secret);
    change.generic = IPCPairingSecretRevisionCodec::encode(expectedRevision + 1);
    const std::int32_t status = items_->updateItem(query, change);
    std::fill(change.value->begin(), change.value->end(), '\0');
    // Covers both a missing item and one at another revision. The caller has to load again to tell
    // them apart.
    if (status == Status::itemNotFound) return std::nullopt;
    if (status != Status::success) throw StoreError::securityStatus("replace", status);
    return IPCPairingSecretStoredValue{expectedRevision + 1, secret};
}

bool PairingSecretStore::remove(std::uint64_t expectedRevision) {
    requireRevision(expectedRevision);
    GenericPasswordQuery query = baseQuery();
    query.generic = IPCPairingSecretRevisionCodec::encode(expectedRevision);
    const std::int32_t status = items_->remove(query);
    // False means that nothing was deleted, either because the item is gone or because its
    // revision has moved on.
    if (status == Status::success) return true;
    if (status == Status::itemNotFound) return false;
    throw StoreError::securityStatus("delete", status);
}

}  // namespace tavro
