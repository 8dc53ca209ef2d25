#pragma once
// The pairing secret in the user's secret store: one generic-password item
// whose value is the 32-byte secret and whose generic attribute is the
// revision (8 bytes, big-endian), in an access group shared by the
// application and the bridge programs. Changes match the item by its
// revision, so the store itself does the compare-and-swap: of two writers
// that start from the same revision one succeeds and the other finds
// nothing. The user is never asked anything.
//
// On this platform the items live in the Secret Service
// (SecretServicePasswordStore), under its lock file.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/ipc_pairing_secret_store.h"
#include "core/platform/generic_password_store.h"

namespace tavro {

class PairingSecretStoreError : public std::exception {
public:
    enum class Case { invalidConfiguration, securityStatus, malformedItem, revisionOverflow, duplicateWithoutItem };

    // `field`: "service", "account" or "accessGroup".
    static PairingSecretStoreError invalidConfiguration(std::string field);
    // `operation`: "load", "create", "replace" or "delete".
    static PairingSecretStoreError securityStatus(std::string operation, std::int32_t status);
    static PairingSecretStoreError malformedItem();
    static PairingSecretStoreError revisionOverflow();
    static PairingSecretStoreError duplicateWithoutItem();

    Case kind() const { return kind_; }
    // The field of invalidConfiguration, the operation of securityStatus.
    const std::string& detail() const { return detail_; }
    std::int32_t status() const { return status_; }
    std::string code() const;  // the case name
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const PairingSecretStoreError& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_ && status_ == other.status_;
    }

private:
    PairingSecretStoreError(Case kind, std::string detail, std::int32_t status);
    Case kind_;
    std::string detail_;
    std::int32_t status_;
    std::string message_;
};

class PairingSecretConfiguration {
public:
    static constexpr std::string_view defaultService = "com.tavro.ipc.pairing";
    static constexpr std::string_view defaultAccount = "pairing-secret-v1";
    static constexpr std::size_t maxFieldBytes = 256;

    // Each field non-empty, at most 256 bytes of ASCII letters, digits, ".",
    // "_" and "-"; the access group a 10-character team identifier (capital
    // letters and digits), a "." and further non-empty parts. Checked in this
    // order; the first field that breaks its rule is invalidConfiguration.
    PairingSecretConfiguration(std::string service, std::string account, std::string accessGroup);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }
    const std::string& accessGroup() const { return accessGroup_; }
    bool operator==(const PairingSecretConfiguration&) const = default;

private:
    std::string service_;
    std::string account_;
    std::string accessGroup_;
};

class PairingSecretStore final : public IPCPairingSecretStore {
public:
    PairingSecretStore(PairingSecretConfiguration configuration,
                                    std::shared_ptr<GenericPasswordStore> items);

    const PairingSecretConfiguration& configuration() const { return configuration_; }

    // securityStatus "load" for a failing store, malformedItem for an item
    // without a generic attribute, invalidStoredRevision for one that is not
    // a revision. The secret is returned whatever its length.
    std::optional<IPCPairingSecretStoredValue> load() override;
    // invalidGeneratedSecret for a secret of other than 32 bytes; an item
    // already present wins and is returned; duplicateWithoutItem when it
    // vanished before it could be read; securityStatus "create".
    IPCPairingSecretStoredValue createIfAbsent(const SecretBytes& secret) override;
    // invalidGeneratedSecret, revisionOverflow for the largest revision,
    // invalidStoredRevision for 0; absent when no item holds the expected
    // revision; securityStatus "replace".
    std::optional<IPCPairingSecretStoredValue> replace(std::uint64_t expectedRevision,
                                                      const SecretBytes& secret) override;
    // invalidStoredRevision for 0; securityStatus "delete".
    bool remove(std::uint64_t expectedRevision) override;

private:
    GenericPasswordQuery baseQuery() const;

    PairingSecretConfiguration configuration_;
    std::shared_ptr<GenericPasswordStore> items_;
};

}  // namespace tavro
