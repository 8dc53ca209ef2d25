#pragma once
// The user's secret store as the application opens it: the desktop's Secret
// Service, under the lock file that every Tavro program shares in the
// private runtime folder. Without a private runtime folder (no
// XDG_RUNTIME_DIR, as outside a desktop session) there is no session bus to
// reach either, and a store that answers every call with notAvailable stands
// in, so callers fall back as they do for any unreachable store.

#include <memory>

#include "core/platform/generic_password_store.h"

namespace tavro {

// `runtimeDirectory` is the value of XDG_RUNTIME_DIR (null when unset).
std::unique_ptr<GenericPasswordStore> openUserSecretStore(const char* runtimeDirectory);

class UnavailablePasswordStore final : public GenericPasswordStore {
public:
    std::int32_t find(const GenericPasswordQuery&) override { return GenericPasswordStatus::notAvailable; }
    std::int32_t copyItem(const GenericPasswordQuery&, std::optional<GenericPasswordItem>&) override {
        return GenericPasswordStatus::notAvailable;
    }
    std::int32_t updateItem(const GenericPasswordQuery&, const GenericPasswordChange&) override {
        return GenericPasswordStatus::notAvailable;
    }
    std::int32_t add(const GenericPasswordQuery&, const std::string&, const GenericPasswordAttributes&) override {
        return GenericPasswordStatus::notAvailable;
    }
    std::int32_t remove(const GenericPasswordQuery&) override { return GenericPasswordStatus::notAvailable; }
};

}  // namespace tavro
