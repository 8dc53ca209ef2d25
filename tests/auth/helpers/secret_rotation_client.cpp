// A second process of the pairing-secret life cycle for the race tests:
// builds its own life cycle over the Secret Service (the session bus of its
// environment), reads the secret's status, then waits for one byte on its
// standard input and rotates from the expected revision at once. Prints
// "rotated <revision>" or the life cycle's error code.
//
// Arguments: <lock file> <service> <access group> <expected revision>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "core/auth/ipc_pairing_secret_lifecycle.h"
#include "core/auth/pairing_secret_store.h"
#include "core/platform/secret_service_password_store.h"

int main(int argc, char** argv) {
    using namespace tavro;
    if (argc != 5) return 2;
    try {
        auto items = std::make_shared<SecretServicePasswordStore>(argv[1]);
        PairingSecretConfiguration configuration(argv[2], "pairing-secret-v1", argv[3]);
        auto store = std::make_shared<PairingSecretStore>(configuration, items);
        IPCPairingSecretLifecycle lifecycle(store, std::make_shared<SystemIPCCryptography>());
        const auto expected = std::stoull(argv[4]);
        if (lifecycle.status() != IPCPairingSecretStatus::ready(expected)) {
            std::puts("notReady");
            return 1;
        }
        std::puts("ready");
        std::fflush(stdout);
        char go;
        if (::read(STDIN_FILENO, &go, 1) != 1) return 1;
        const IPCPairingSecretHandle handle = lifecycle.rotate(expected);
        std::printf("rotated %llu\n", static_cast<unsigned long long>(handle.revision()));
        return 0;
    } catch (const IPCPairingSecretLifecycleError& error) {
        std::printf("%s\n", error.code().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::printf("failed %s\n", error.what());
        return 1;
    }
}
