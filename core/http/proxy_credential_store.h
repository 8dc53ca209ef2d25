#pragma once
// Where the manual proxy's password is kept. The application's store is the
// desktop's secret service; the in-memory one serves tests and programs that
// must not touch the user's secrets.

#include <mutex>
#include <optional>
#include <string>

namespace tavro {

class ProxyCredentialStoring {
public:
    virtual ~ProxyCredentialStoring() = default;
    virtual std::optional<std::string> loadPassword() = 0;
    virtual void savePassword(const std::string& password) = 0;
    virtual void deletePassword() = 0;
};

class InMemoryProxyCredentialStore final : public ProxyCredentialStoring {
public:
    // An empty password is stored as absent.
    explicit InMemoryProxyCredentialStore(std::optional<std::string> initialPassword = std::nullopt);

    std::optional<std::string> loadPassword() override;
    void savePassword(const std::string& password) override;
    void deletePassword() override;

private:
    std::mutex mutex_;
    std::optional<std::string> password_;
};

}  // namespace tavro
