/*
 * Keeps generic passwords as Secret Service items. The five operations run the same course: take
 * the mutex, open the service if none is held yet, lock the file (shared for reads, exclusive for
 * changes), search, then act on the matches. The mutex comes first because the threads that use a
 * store share its session; the file lock then orders separate processes. Search and change must
 * stay under one file lock, or another process could alter the item between them. libsecret errors
 * are turned into statuses by statusOf.
 */
#include "core/platform/secret_service_password_store.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <vector>

#include <libsecret/secret.h>

#include "core/platform/file_descriptor.h"

namespace tavro {

namespace {

namespace Status = GenericPasswordStatus;

// With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming it or an attribute
// leaves items already stored unfound. The null name ends the attribute list.
const SecretSchema itemSchema = {
    "com.tavro.GenericPassword",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"generic", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// GError codes are only unique within their domain, so the domain is compared before the code. A
// null error gives notAvailable, which lets callers pass on whatever a failed call left behind.
std::int32_t statusOf(const GError* error) {
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return Status::interactionNotAllowed;
    }
    return Status::notAvailable;
}

// Two digits a byte, high half first: 0x4F becomes "4f". Attributes are C strings, so raw bytes
// with a zero among them could not be stored as they are.
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // The bytes are read as unsigned: a negative char would shift to a negative index into digits.
    for (const unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 0xF]);
    }
    return text;
}

// The bytes of a hexadecimal attribute; an attribute that is not one gives
// no bytes, which no reader takes for a valid value.
std::string unhex(std::string_view text) {
    // Upper-case digits count as invalid, since hex writes only lower-case ones: "4f" gives 0x4F,
    // "4F" gives nothing.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return {};
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<char>((high << 4) | low));
    }
    return bytes;
}

// Attribute tables own their strings.
TablePtr newTable() { return TablePtr(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)); }

// A string_view need not end in a zero, hence the copy by length. The table frees both copies, and
// an earlier value under the same key is freed by the replacement.
void put(GHashTable* table, const char* key, std::string_view value) {
    g_hash_table_replace(table, g_strdup(key), g_strndup(value.data(), value.size()));
}

// A missing group is left out, not stored as an empty string. In a search, an attribute left out
// restricts nothing, which is why search compares the group again itself.
TablePtr identityAttributes(const GenericPasswordQuery& query, bool withGeneric) {
    TablePtr table = newTable();
    put(table.get(), "service", query.service);
    put(table.get(), "account", query.account);
    if (query.accessGroup) put(table.get(), "accessGroup", *query.accessGroup);
    if (withGeneric && query.generic) put(table.get(), "generic", hex(*query.generic));
    return table;
}

// An absent attribute (nullopt) stays distinct from an empty one; the group comparison in search
// depends on that.
std::optional<std::string> attribute(GHashTable* attributes, const char* key) {
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
    if (!value) return std::nullopt;
    return std::string(value);
}

// Holds the lock file locked for one operation.
class FileLock {
public:
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. Each lock
    // opens the file anew, so flock also keeps two stores within one process apart. A failure does
    // not throw: callers must ask locked().
    FileLock(const std::filesystem::path& path, bool exclusive)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_.get() < 0) return;
        int result;
        // flock waits until the lock is granted, and a signal can break the wait with EINTR;
        // without the retry that would look like an unreachable lock file.
        do {
            result = ::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH);
        } while (result != 0 && errno == EINTR);
        locked_ = result == 0;
    }
    ~FileLock() {
        // Closing alone would leave the lock in force while a forked child still holds a copy of
        // the descriptor; LOCK_UN ends it for all copies.
        if (locked_) ::flock(fd_.get(), LOCK_UN);
    }
    bool locked() const { return locked_; }

private:
    FileDescriptor fd_;
    bool locked_ = false;
};

}  // namespace

// Defined here so that users of the header need no libsecret. A null service means that the next
// operation tries to open it again.
struct SecretServicePasswordStore::Session {
    ObjectPtr<SecretService> service;
};

SecretServicePasswordStore::SecretServicePasswordStore(std::filesystem::path lockFile)
    : lockFile_(std::move(lockFile)) {}

// Defaulted here and not in the header, because unique_ptr can only delete a complete Session.
SecretServicePasswordStore::~SecretServicePasswordStore() = default;

namespace {

// The Secret Service on the session bus; null with a status when it cannot
// be reached. The bus is kept from ending the process when it goes away
// (GLib's default for its shared session connection).
ObjectPtr<SecretService> openService(std::int32_t& status) {
    GError* raw = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus) {
        status = Status::notAvailable;
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // GLib expects the error pointer to be null on entry to a call.
    raw = nullptr;
    ObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    error.reset(raw);
    if (!service) status = statusOf(error.get());
    return service;
}

// Read status first: after a failure items is empty too, which must not be taken for "not found".
struct Match {
    std::vector<ObjectPtr<SecretItem>> items;
    std::int32_t status = Status::success;
};

Match search(SecretService* service, const GenericPasswordQuery& query, bool withGeneric) {
    Match match;
    TablePtr attributes = identityAttributes(query, withGeneric);
    GError* raw = nullptr;
    // SECRET_SEARCH_ALL asks for every match and not just the first; LOAD_SECRETS fetches the
    // values that copyItem reads. SECRET_SEARCH_UNLOCK is left out, so locked items come back
    // locked and no prompt appears.
    GList* found = secret_service_search_sync(service, &itemSchema, attributes.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                                             SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &raw);
    ErrorPtr error(raw);
    if (error) {
        g_list_free_full(found, g_object_unref);
        match.status = statusOf(error.get());
        return match;
    }
    // Each ObjectPtr takes over the list's reference, so a skipped item is released by the
    // continue. Afterwards only the nodes are left to free; g_list_free_full would release the
    // items twice.
    for (GList* node = found; node != nullptr; node = node->next) {
        ObjectPtr<SecretItem> item(static_cast<SecretItem*>(node->data));
        TablePtr itemAttributes(secret_item_get_attributes(item.get()));
        // A query without a group matches only items without one.
        if (attribute(itemAttributes.get(), "accessGroup") != query.accessGroup) continue;
        match.items.push_back(std::move(item));
    }
    g_list_free(found);
    return match;
}

}  // namespace

// A macro because it declares `service` in the calling method and may return from it. It expands
// to several statements, so it cannot be the body of an if without braces, and mutex_ must already
// be held.
#define TAVRO_SECRET_SERVICE_OR_RETURN(service)                       \
    if (!session_) session_ = std::make_unique<Session>();            \
    if (!session_->service) {                                         \
        std::int32_t openStatus = Status::notAvailable;               \
        session_->service = openService(openStatus);                  \
        if (!session_->service) return openStatus;                    \
    }                                                                 \
    SecretService* service = session_->service.get()

// The lock state of the item is not looked at, so success does not promise that copyItem can read
// the value.
std::int32_t SecretServicePasswordStore::find(const GenericPasswordQuery& query) {
    std::lock_guard guard(mutex_);
    TAVRO_SECRET_SERVICE_OR_RETURN(service);
    const FileLock lock(lockFile_, false);
    if (!lock.locked()) return Status::notAvailable;
    const Match match = search(service, query, true);
    if (match.status != Status::success) return match.status;
    return match.items.empty() ? Status::itemNotFound : Status::success;
}

// `item` is written only on success; with any other status it keeps what the caller had in it.
std::int32_t SecretServicePasswordStore::copyItem(const GenericPasswordQuery& query,
                                                  std::optional<GenericPasswordItem>& item) {
    std::lock_guard guard(mutex_);
    TAVRO_SECRET_SERVICE_OR_RETURN(service);
    const FileLock lock(lockFile_, false);
    if (!lock.locked()) return Status::notAvailable;
    const Match match = search(service, query, true);
    if (match.status != Status::success) return match.status;
    if (match.items.empty()) return Status::itemNotFound;
    SecretItem* found = match.items.front().get();
    if (secret_item_get_locked(found)) return Status::interactionNotAllowed;
    ValuePtr secret(secret_item_get_secret(found));
    if (!secret) return Status::interactionNotAllowed;
    gsize length = 0;
    // The bytes belong to `secret` and are copied by length, so a value may contain zeros.
    const gchar* bytes = secret_value_get(secret.get(), &length);
    GenericPasswordItem result;
    result.value.assign(bytes, length);
    TablePtr attributes(secret_item_get_attributes(found));
    if (const auto generic = attribute(attributes.get(), "generic")) result.generic = unhex(*generic);
    item = std::move(result);
    return Status::success;
}

// A generic attribute in the query acts as the expected old value. Say two processes both read 01
// and want to change it: the first stores 02, the second then searches for "01" and gets
// itemNotFound.
std::int32_t SecretServicePasswordStore::updateItem(const GenericPasswordQuery& query,
                                                    const GenericPasswordChange& change) {
    std::lock_guard guard(mutex_);
    TAVRO_SECRET_SERVICE_OR_RETURN(service);
    const FileLock lock(lockFile_, true);
    if (!lock.locked()) return Status::notAvailable;
    const Match match = search(service, query, true);
    if (match.status != Status::success) return match.status;
    if (match.items.empty()) return Status::itemNotFound;
    SecretItem* found = match.items.front().get();
    if (secret_item_get_locked(found)) return Status::interactionNotAllowed;
    GError* raw = nullptr;
    // The generic attribute first: should the second step fail, the item
    // keeps its old value under a new generic attribute, so nobody holding
    // the old value takes it for current after a change.
    if (change.generic) {
        // The call replaces the whole attribute set, so the identity is written again with the new
        // generic value; passing "generic" alone would drop service and account.
        TablePtr attributes = identityAttributes(query, false);
        put(attributes.get(), "generic", hex(*change.generic));
        if (!secret_item_set_attributes_sync(found, &itemSchema, attributes.get(), nullptr, &raw)) {
            // The temporary ErrorPtr lives until the full expression ends, so the error is freed
            // only after statusOf has read it.
            return statusOf(ErrorPtr(raw).get());
        }
    }
    if (change.value) {
        ValuePtr value(secret_value_new(change.value->data(), static_cast<gssize>(change.value->size()),
                                        "application/octet-stream"));
        if (!secret_item_set_secret_sync(found, value.get(), nullptr, &raw)) return statusOf(ErrorPtr(raw).get());
    }
    return Status::success;
}

std::int32_t SecretServicePasswordStore::add(const GenericPasswordQuery& query, const std::string& value,
                                             const GenericPasswordAttributes& attributes) {
    std::lock_guard guard(mutex_);
    TAVRO_SECRET_SERVICE_OR_RETURN(service);
    const FileLock lock(lockFile_, true);
    if (!lock.locked()) return Status::notAvailable;
    // Searched without the generic attribute: an item with the same service, account and group is
    // a duplicate even if its generic value differs.
    const Match existing = search(service, query, false);
    if (existing.status != Status::success) return existing.status;
    if (!existing.items.empty()) return Status::duplicateItem;

    GError* raw = nullptr;
    ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw) return statusOf(ErrorPtr(raw).get());
    // No error and no collection means that the default alias points to none.
    if (!collection) return Status::notAvailable;
    if (secret_collection_get_locked(collection.get())) return Status::interactionNotAllowed;

    // The new item's generic value comes from `attributes`; one in the query is ignored.
    TablePtr table = identityAttributes(query, false);
    if (attributes.generic) put(table.get(), "generic", hex(*attributes.generic));
    ValuePtr secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream"));
    const std::string label = attributes.label.empty() ? query.service : attributes.label;
    // Without SECRET_ITEM_CREATE_REPLACE nothing is overwritten; that the item stays unique rests
    // on the search above and the exclusive lock.
    ObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), &itemSchema, table.get(), label.c_str(),
                                                       secret.get(), SECRET_ITEM_CREATE_NONE, nullptr, &raw));
    if (!item) return statusOf(ErrorPtr(raw).get());
    return Status::success;
}

std::int32_t SecretServicePasswordStore::remove(const GenericPasswordQuery& query) {
    std::lock_guard guard(mutex_);
    TAVRO_SECRET_SERVICE_OR_RETURN(service);
    const FileLock lock(lockFile_, true);
    if (!lock.locked()) return Status::notAvailable;
    const Match match = search(service, query, true);
    if (match.status != Status::success) return match.status;
    if (match.items.empty()) return Status::itemNotFound;
    // Deletes every match, and stops at the first failure; items deleted before it stay deleted.
    for (const auto& item : match.items) {
        GError* raw = nullptr;
        if (!secret_item_delete_sync(item.get(), nullptr, &raw)) return statusOf(ErrorPtr(raw).get());
    }
    return Status::success;
}

}  // namespace tavro
