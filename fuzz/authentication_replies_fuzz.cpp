// What the client side of the authentication exchange reads from the other
// end, and the Windows pairing record: the server's reply line (a challenge
// result or a correlated error reply) and an 84-byte record from disk.
// Whatever the bytes, each reader answers with its own errors; a reply that
// passes as a challenge was checked under the pairing secret.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/auth/ipc_authentication_bridge.h"
#include "core/auth/ipc_authentication_client_handshake.h"
#include "core/auth/windows_pairing_secret_store_policy.h"
#include "core/protocol/ipc_authentication_error.h"
#include "core/util/clock.h"

using namespace tavro;

namespace {

// A fixed random source, so a reply can only pass the proof check when the
// fuzzer reproduces a proof under the secret (it cannot).
class FixedCryptography final : public IPCCryptography {
public:
    Bytes randomBytes(std::int64_t count) const override { return Bytes(static_cast<std::size_t>(count), 0x11); }
    Bytes sha256(const Bytes& data) const override { return system_.sha256(data); }
    Bytes hmacSHA256(const Bytes& key, const Bytes& data) const override { return system_.hmacSHA256(key, data); }

private:
    SystemIPCCryptography system_;
};

const IPCAuthenticationExchange& exchange() {
    static const IPCAuthenticationExchange value = [] {
        auto clock = std::make_shared<ManualWallClock>(std::chrono::system_clock::time_point(
            std::chrono::milliseconds(1'700'000'000'000)));
        IPCAuthenticationClient client(SecretBytes(std::vector<std::uint8_t>(32, 7)),
                                       std::make_shared<FixedCryptography>(), clock);
        return IPCAuthenticationBridge::begin(
            R"({"type":"hello","protocolVersion":2,"requestId":"req-1","clientName":"fuzz"})", client);
    }();
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    try {
        IPCAuthenticationClientHandshake::correlatedServerError(bytes, "req-1", 2);
    } catch (const IPCAuthenticationClientHandshakeError&) {
    }

    try {
        exchange().authenticatedMessage(bytes);
        std::abort();  // no proof under the secret can come from the fuzzer
    } catch (const IPCAuthenticationBridgeError&) {
    } catch (const IPCAuthenticationError&) {
    }

    try {
        const IPCPairingSecretStoredValue value = WindowsDPAPIPairingSecretRecordCodec::decode(bytes);
        if (value.revision == 0 || value.secret.size() != 32) std::abort();
        if (WindowsDPAPIPairingSecretRecordCodec::encode(value.revision, value.secret) != bytes) std::abort();
    } catch (const WindowsDPAPIPairingSecretStoreError&) {
    } catch (const IPCPairingSecretLifecycleError&) {
    }
    return 0;
}
