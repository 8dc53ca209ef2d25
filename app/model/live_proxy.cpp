/*
 * Checks proxy settings together with the stored password and publishes the outcome in one shared
 * box that request code reads through provider(). Construction and apply() follow the same path:
 * load the password, try the pair, publish it with or without the password, then choose the status
 * sentence. clearPassword() works the other way round and changes the box before the store.
 */
#include "app/model/live_proxy.h"

#include <exception>

namespace tavro {

namespace {

// The settings' reason for refusing them, or nothing when they can be used.
std::optional<ProxyConfigurationError> refusal(const ProxyConfiguration& settings,
                                               const std::optional<std::string>& password) {
    // Turns the validation exception into a value the callers can branch on; other exception types
    // pass through.
    try {
        ResolvedProxy(settings, password).validate();
        return std::nullopt;
    } catch (const ProxyConfigurationError& error) {
        return error;
    }
}

}  // namespace

std::string LiveProxy::refusedSentence(const ProxyConfigurationError& error) {
    return "The manual proxy cannot be used: " + error.userMessage() + " Nothing is sent until it is fixed.";
}

std::string LiveProxy::activeSentence(const ProxyConfiguration& settings) {
    switch (settings.mode) {
        case ProxyMode::system: return "Using the system proxy settings.";
        case ProxyMode::direct: return "Direct connection active (system and environment proxies bypassed).";
        case ProxyMode::manual: break;
    }
    // Names scheme, host and port only, so the status line does not show the password.
    return "Manual proxy active: " + std::string(rawValue(settings.scheme)) + "://" + settings.normalizedHost() + ":" +
           std::to_string(settings.port);
}

LiveProxy::LiveProxy(const ProxyConfiguration& settings, ProxyCredentialStoring& store, NoticeReader notice)
    : store_(store), notice_(std::move(notice)) {
    std::optional<std::string> password;
    try {
        password = store_.loadPassword();
    } catch (const std::exception&) {
        password.reset();
    }
    // Taken before the password is moved into the box below. It stays true for a stored password
    // that the proxy refuses.
    passwordPresent_ = password && !password->empty();
    const auto refused = refusal(settings, password);
    // The box is created once and later only updated, so providers handed out earlier see each
    // change.
    box_ = std::make_shared<ProxySettingsBox>(refused ? ResolvedProxy(settings, std::nullopt)
                                                      : ResolvedProxy(settings, std::move(password)));
    if (refused) {
        status_ = refusedSentence(*refused);
    } else if (auto text = notice_ ? notice_() : std::nullopt) {
        status_ = std::move(*text);
    }
}

LiveProxy::Provider LiveProxy::provider() const {
    // Captures the box and not this object, so a provider stays valid after the LiveProxy is gone.
    return [box = box_] { return std::optional<ResolvedProxy>(box->current()); };
}

void LiveProxy::clearPassword(const ProxyConfiguration& settings) {
    // The password leaves the proxy in force first, so no request starts
    // with it while the store is still being asked.
    const bool usable = !refusal(settings, std::nullopt);
    // Settings that fail validation even without a password are not published; the configuration
    // already in force stays and loses only its password.
    box_->update(ResolvedProxy(usable ? settings : box_->current().configuration, std::nullopt));
    passwordPresent_ = false;
    try {
        store_.deletePassword();
    } catch (const std::exception& error) {
        status_ = error.what();
        return;
    }
    if (auto text = notice_ ? notice_() : std::nullopt) {
        status_ = std::move(*text);
    } else {
        status_ = "Cleared saved proxy password.";
    }
}

void LiveProxy::apply(const ProxyConfiguration& settings, const std::string& typedPassword) {
    settings.validate();
    ProxyConfiguration::validatePassword(typedPassword);
    // An empty field means no new password: the stored one stays and is read back below.
    if (!typedPassword.empty()) store_.savePassword(typedPassword);
    // What the store holds now, whether typed this time or earlier.
    std::optional<std::string> password;
    try {
        password = store_.loadPassword();
    } catch (const std::exception&) {
        password.reset();
    }
    passwordPresent_ = password && !password->empty();
    // A stored password the proxy cannot carry leaves it refused as a whole,
    // as at start.
    const auto refused = refusal(settings, password);
    box_->update(refused ? ResolvedProxy(settings, std::nullopt) : ResolvedProxy(settings, std::move(password)));
    if (refused) {
        // A refusal outranks the store's notice, and the notice outranks the plain sentence of the
        // mode.
        status_ = refusedSentence(*refused);
    } else if (auto text = notice_ ? notice_() : std::nullopt) {
        status_ = std::move(*text);
    } else {
        status_ = activeSentence(settings);
    }
}

}  // namespace tavro
