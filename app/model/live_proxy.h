#pragma once
// The proxy in force for the whole application: the user's proxy settings
// with the password from the credential store, held in the box that every
// HTTP client and the extractor read before each request (provider()).
//
// A manual proxy that fails validation is held as it is, without its
// password: the clients refuse it (TransportError invalidProxy), so nothing
// goes out through the system's proxy or directly in its place until the
// user fixes it, and status() says why.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http/proxy_credential_store.h"
#include "core/http/proxy_settings_box.h"
#include "core/http/resolved_proxy.h"
#include "core/model/proxy_configuration.h"

namespace tavro {

class LiveProxy {
public:
    using Provider = std::function<std::optional<ResolvedProxy>()>;
    // Reports the store's own notice after an operation (a password kept in
    // memory only, a secret store that refused); absent when it has none.
    using NoticeReader = std::function<std::optional<std::string>()>;

    // Reads the password once and resolves the proxy from `settings`.
    // `store` outlives this object. A store that throws counts as no
    // password.
    LiveProxy(const ProxyConfiguration& settings, ProxyCredentialStoring& store, NoticeReader notice = {});

    // Reads the box on every call, from any thread.
    Provider provider() const;
    const std::shared_ptr<ProxySettingsBox>& box() const { return box_; }

    // The proxy status line: why a manual proxy is refused, else the
    // store's notice, else empty.
    const std::string& status() const { return status_; }
    // A non-empty password is stored.
    bool passwordPresent() const { return passwordPresent_; }

    // Deletes the stored password and takes it out of the proxy in force at
    // once, whatever the settings hold: requests from now on carry no
    // password. `settings` are the proxy settings as they stand.
    void clearPassword(const ProxyConfiguration& settings);

    // Puts the user's edited proxy settings in force: checks them and the
    // typed password (throws ProxyConfigurationError, nothing changed),
    // stores a typed password that is not empty (a store that throws stops
    // here, nothing else changed), reads the stored password back and
    // publishes the proxy with it, so every request from now on uses it.
    // status() then holds the store's notice, else the sentence of the mode
    // in force (activeSentence).
    void apply(const ProxyConfiguration& settings, const std::string& typedPassword);

    // The sentence for a manual proxy that cannot be used.
    static std::string refusedSentence(const ProxyConfigurationError& error);
    // The sentence for the proxy settings in force.
    static std::string activeSentence(const ProxyConfiguration& settings);

private:
    ProxyCredentialStoring& store_;
    NoticeReader notice_;
    std::shared_ptr<ProxySettingsBox> box_;
    std::string status_;
    bool passwordPresent_ = false;
};

}  // namespace tavro
