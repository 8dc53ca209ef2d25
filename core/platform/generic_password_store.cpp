/*
 * Keeps password items in a map behind one mutex, and builds the two value-only shortcuts of the
 * base class on copyItem and updateItem. The operations that answer a status first take the lock,
 * then answer a planted failure if there is one, and only then look at the map. Lookup goes by
 * service, account and group; the generic attribute is checked afterwards and is not part of the
 * key.
 */
#include "core/platform/generic_password_store.h"

namespace tavro {

std::int32_t GenericPasswordStore::copyValue(const GenericPasswordQuery& query, std::optional<std::string>& value) {
    std::optional<GenericPasswordItem> item;
    const std::int32_t status = copyItem(query, item);
    // The move empties only the local copy. On any other status `value` keeps what the caller had
    // in it.
    if (status == GenericPasswordStatus::success && item) value = std::move(item->value);
    return status;
}

std::int32_t GenericPasswordStore::update(const GenericPasswordQuery& query, const std::string& value) {
    return updateItem(query, GenericPasswordChange{value, std::nullopt});
}

InMemoryGenericPasswordStore::Key InMemoryGenericPasswordStore::keyOf(const GenericPasswordQuery& query) {
    return {query.service, query.account, query.accessGroup};
}

// Call with mutex_ held, and use the pointer only until it is released: it points into the map.
InMemoryGenericPasswordStore::Item* InMemoryGenericPasswordStore::match(const GenericPasswordQuery& query) {
    const auto it = items_.find(keyOf(query));
    if (it == items_.end()) return nullptr;
    // An absent generic matches any item. A present one also rejects an item that has none, so the
    // caller gets itemNotFound though the key exists.
    if (query.generic && it->second.attributes.generic != query.generic) return nullptr;
    return &it->second;
}

std::int32_t InMemoryGenericPasswordStore::find(const GenericPasswordQuery& query) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    return match(query) ? GenericPasswordStatus::success : GenericPasswordStatus::itemNotFound;
}

std::int32_t InMemoryGenericPasswordStore::copyItem(const GenericPasswordQuery& query,
                                                    std::optional<GenericPasswordItem>& item) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    const Item* found = match(query);
    if (!found) return GenericPasswordStatus::itemNotFound;
    item = GenericPasswordItem{found->value, found->attributes.generic};
    return GenericPasswordStatus::success;
}

std::int32_t InMemoryGenericPasswordStore::updateItem(const GenericPasswordQuery& query,
                                                      const GenericPasswordChange& change) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    Item* found = match(query);
    if (!found) return GenericPasswordStatus::itemNotFound;
    if (change.value) found->value = *change.value;
    // With a query naming "1" and a change to "2", the first call succeeds and the same call again
    // finds nothing, since the item now carries "2".
    if (change.generic) found->attributes.generic = *change.generic;
    return GenericPasswordStatus::success;
}

std::int32_t InMemoryGenericPasswordStore::add(const GenericPasswordQuery& query, const std::string& value,
                                               const GenericPasswordAttributes& attributes) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    // emplace leaves an existing item untouched. The stored generic comes from `attributes`, not
    // from the query.
    if (!items_.emplace(keyOf(query), Item{value, attributes}).second) return GenericPasswordStatus::duplicateItem;
    return GenericPasswordStatus::success;
}

std::int32_t InMemoryGenericPasswordStore::remove(const GenericPasswordQuery& query) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    // Erasing by key alone would ignore the query's generic, so the match comes first, under the
    // same lock.
    if (!match(query)) return GenericPasswordStatus::itemNotFound;
    items_.erase(keyOf(query));
    return GenericPasswordStatus::success;
}

std::optional<InMemoryGenericPasswordStore::Item> InMemoryGenericPasswordStore::item(
    const GenericPasswordQuery& query) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(keyOf(query));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void InMemoryGenericPasswordStore::put(const GenericPasswordQuery& query, Item item) {
    // Neither this nor item() looks at failure_, so items can be planted and inspected while the
    // other calls fail.
    std::lock_guard lock(mutex_);
    items_[keyOf(query)] = std::move(item);
}

void InMemoryGenericPasswordStore::failWith(std::optional<std::int32_t> status) {
    std::lock_guard lock(mutex_);
    failure_ = status;
}

}  // namespace tavro
