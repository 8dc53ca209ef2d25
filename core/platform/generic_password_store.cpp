#include "core/platform/generic_password_store.h"

namespace tavro {

std::int32_t InMemoryGenericPasswordStore::find(const GenericPasswordQuery& query) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    return items_.contains(query) ? GenericPasswordStatus::success : GenericPasswordStatus::itemNotFound;
}

std::int32_t InMemoryGenericPasswordStore::copyValue(const GenericPasswordQuery& query,
                                                     std::optional<std::string>& value) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    const auto it = items_.find(query);
    if (it == items_.end()) return GenericPasswordStatus::itemNotFound;
    value = it->second.value;
    return GenericPasswordStatus::success;
}

std::int32_t InMemoryGenericPasswordStore::update(const GenericPasswordQuery& query, const std::string& value) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    const auto it = items_.find(query);
    if (it == items_.end()) return GenericPasswordStatus::itemNotFound;
    it->second.value = value;
    return GenericPasswordStatus::success;
}

std::int32_t InMemoryGenericPasswordStore::add(const GenericPasswordQuery& query, const std::string& value,
                                               const GenericPasswordAttributes& attributes) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    if (!items_.emplace(query, Item{value, attributes}).second) return GenericPasswordStatus::duplicateItem;
    return GenericPasswordStatus::success;
}

std::int32_t InMemoryGenericPasswordStore::remove(const GenericPasswordQuery& query) {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    return items_.erase(query) ? GenericPasswordStatus::success : GenericPasswordStatus::itemNotFound;
}

std::optional<InMemoryGenericPasswordStore::Item> InMemoryGenericPasswordStore::item(
    const GenericPasswordQuery& query) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(query);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void InMemoryGenericPasswordStore::failWith(std::optional<std::int32_t> status) {
    std::lock_guard lock(mutex_);
    failure_ = status;
}

}  // namespace tavro
