#pragma once
// Keeps the bearer token of a gated release download in the user's secret
// store, as one password item found by service and account. Tokens are
// stored trimmed and single-line; the store never prints one.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/generic_password_store.h"

namespace tavro {

class StagingUpdaterTokenStoreError : public std::exception {
public:
    enum class Case { keychainStatus, invalidToken };

    static StagingUpdaterTokenStoreError keychainStatus(std::string operation, std::int32_t status);
    static StagingUpdaterTokenStoreError invalidToken();

    Case kind() const { return kind_; }
    // The failed operation ("exists", "load", "save", "update", "clear") and
    // the store's status, for keychainStatus.
    const std::string& operation() const { return operation_; }
    std::int32_t status() const { return status_; }
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const StagingUpdaterTokenStoreError& other) const {
        return kind_ == other.kind_ && operation_ == other.operation_ && status_ == other.status_;
    }

private:
    StagingUpdaterTokenStoreError(Case kind, std::string operation, std::int32_t status);
    Case kind_;
    std::string operation_;
    std::int32_t status_;
    std::string message_;
};

class StagingUpdaterTokenStore {
public:
    static constexpr std::string_view defaultService = "co.tavro.updater.staging";
    static constexpr std::string_view defaultAccount = "tavro-staging-updater";
    static constexpr std::string_view itemLabel = "Tavro staging updater token";

    // `store` must outlive this object.
    StagingUpdaterTokenStore(GenericPasswordStore& store, std::string service = std::string(defaultService),
                             std::string account = std::string(defaultAccount));

    // All four throw StagingUpdaterTokenStoreError.
    bool exists() const;
    // The stored token trimmed, or absent when there is none or it is blank
    // or not UTF-8.
    std::optional<std::string> load() const;
    // Trims the token; an empty one, or one holding a control character,
    // is invalidToken and nothing is written.
    void save(std::string_view token) const;
    // Succeeds when there was nothing to delete.
    void clear() const;

private:
    GenericPasswordQuery baseQuery() const { return {service_, account_}; }

    GenericPasswordStore& store_;
    std::string service_;
    std::string account_;
};

}  // namespace tavro
