#pragma once
// Generic-password items kept in the desktop's Secret Service (libsecret on
// the session bus), one item per service, account and group, each with its
// generic attribute in an attribute of its own (lower-case hexadecimal).
//
// The Secret Service has no compare-and-swap, so every read of this store
// takes a shared lock, and every read-compare-write an exclusive lock, on
// one lock file (flock): processes that use the same file see an item change
// as one step, and of two that change it under the same generic attribute
// only the first finds it. The user is never asked anything: a locked
// collection is interactionNotAllowed, and nothing is unlocked.
//
// Statuses: notAvailable when the session bus, the Secret Service or the
// lock file cannot be reached; interactionNotAllowed for a locked item or
// collection.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/generic_password_store.h"

namespace tavro {

class SecretServicePasswordStore final : public GenericPasswordStore {
public:
    // The libsecret schema of every item this store writes.
    static constexpr std::string_view schemaName = "com.tavro.GenericPassword";
    static constexpr std::string_view lockFileName = "secret-store.lock";

    // `lockFile` is created (0600) on first use; every process that shares
    // the items must name the same file (the private runtime folder's
    // "secret-store.lock" in the programs).
    explicit SecretServicePasswordStore(std::filesystem::path lockFile);
    ~SecretServicePasswordStore() override;

    SecretServicePasswordStore(const SecretServicePasswordStore&) = delete;
    SecretServicePasswordStore& operator=(const SecretServicePasswordStore&) = delete;

    std::int32_t find(const GenericPasswordQuery& query) override;
    std::int32_t copyItem(const GenericPasswordQuery& query, std::optional<GenericPasswordItem>& item) override;
    std::int32_t updateItem(const GenericPasswordQuery& query, const GenericPasswordChange& change) override;
    std::int32_t add(const GenericPasswordQuery& query, const std::string& value,
                     const GenericPasswordAttributes& attributes) override;
    std::int32_t remove(const GenericPasswordQuery& query) override;

private:
    struct Session;

    std::filesystem::path lockFile_;
    std::mutex mutex_;
    std::unique_ptr<Session> session_;
};

}  // namespace tavro
