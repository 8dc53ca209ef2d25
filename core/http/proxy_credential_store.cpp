/*
 * Holds one optional password behind a mutex; the constructor and savePassword both turn an empty
 * string into an absent one, so loadPassword never hands out an empty password, and its result is
 * a copy that later changes do not touch.
 */
#include "core/http/proxy_credential_store.h"

namespace tavro {

InMemoryProxyCredentialStore::InMemoryProxyCredentialStore(std::optional<std::string> initialPassword)
    : password_(std::move(initialPassword)) {
    if (password_ && password_->empty()) password_.reset();
}

std::optional<std::string> InMemoryProxyCredentialStore::loadPassword() {
    std::lock_guard lock(mutex_);
    return password_;
}

void InMemoryProxyCredentialStore::savePassword(const std::string& password) {
    std::lock_guard lock(mutex_);
    if (password.empty()) {
        password_.reset();
    } else {
        password_ = password;
    }
}

void InMemoryProxyCredentialStore::deletePassword() {
    std::lock_guard lock(mutex_);
    password_.reset();
}

}  // namespace tavro
