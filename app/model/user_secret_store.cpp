#include "app/model/user_secret_store.h"

#include "core/platform/private_runtime_folder.h"
#include "core/platform/secret_service_password_store.h"

namespace tavro {

std::unique_ptr<GenericPasswordStore> openUserSecretStore(const char* runtimeDirectory) {
    try {
        const auto folder = PrivateRuntimeFolder::ensure(runtimeDirectory);
        return std::make_unique<SecretServicePasswordStore>(folder / SecretServicePasswordStore::lockFileName);
    } catch (const PrivateRuntimeFolderError&) {
        return std::make_unique<UnavailablePasswordStore>();
    }
}

}  // namespace tavro
