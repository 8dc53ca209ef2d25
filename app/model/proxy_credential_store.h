#pragma once
// The manual proxy's password, kept outside the settings file: one item of
// the user's secret store (service "com.tavro.proxy.v1", account
// "manual-proxy"). When the secret store cannot take it (no session bus, a
// locked collection, a store that refuses), the password is kept in this
// process's memory for the session instead, and lastNotice() says so, for
// the model to show as its proxy status. The password itself never appears
// in a notice.
//
// Each operation holds one lock from start to end, secret-store calls
// included, so lastMode() and lastNotice() always describe one finished
// operation.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/proxy_credential_store.h"
#include "core/platform/generic_password_store.h"

namespace tavro {

class ProxyCredentialStore final : public ProxyCredentialStoring {
public:
    static constexpr std::string_view service = "com.tavro.proxy.v1";
    static constexpr std::string_view account = "manual-proxy";
    static constexpr std::string_view label = "Tavro proxy password";

    // Where the last operation found or put the password.
    enum class StorageMode { secretStore, inMemoryFallback };

    // `items` outlives the store: the Secret Service in the application, an
    // in-memory store in tests.
    explicit ProxyCredentialStore(GenericPasswordStore& items);

    // The stored password; absent when there is none, when the stored value
    // is empty or not UTF-8, and when the secret store cannot be read and no
    // password was kept in memory. Never throws.
    std::optional<std::string> loadPassword() override;
    // An empty text deletes. Throws ProxyConfigurationError invalidCredentials
    // when the text is not UTF-8 (nothing changes then); otherwise never
    // throws: a secret store that refuses leaves the password in memory.
    void savePassword(const std::string& password) override;
    // Removes the password from memory and from the secret store. Never
    // throws; a secret store that could not confirm the removal is named in
    // lastNotice().
    void deletePassword() override;

    StorageMode lastMode() const;
    std::optional<std::string> lastNotice() const;

private:
    GenericPasswordQuery query() const;
    std::int32_t upsert(const std::string& password);

    mutable std::mutex mutex_;
    GenericPasswordStore& items_;
    std::optional<std::string> inMemoryFallback_;
    StorageMode lastMode_ = StorageMode::secretStore;
    std::optional<std::string> lastNotice_;
};

}  // namespace tavro
