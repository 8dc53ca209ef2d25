#pragma once
// The platform-neutral half of a Windows counterpart of the pairing-secret
// store: the configuration naming where it keeps its file, the 84-byte
// record of one stored value, the security descriptors and mutex name that
// guard it, and the store's error vocabulary. Pure computation on strings
// and bytes; no program of this system calls a Windows store.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/auth/ipc_pairing_secret_store.h"

namespace tavro {

class WindowsDPAPIPairingSecretStoreError : public std::exception {
public:
    enum class Case {
        invalidConfiguration,  // carries the field's name
        windows,               // carries the operation and a Windows error code
        invalidRecord,
        invalidUserSID,
        localApplicationDataUnavailable,
        lockTimeout,
        reparsePoint,
        oversizedCiphertext,
        revisionOverflow,
        replacementFailed,
        unsupportedPlatform,
    };

    static WindowsDPAPIPairingSecretStoreError invalidConfiguration(std::string field);
    static WindowsDPAPIPairingSecretStoreError windows(std::string operation, std::uint32_t code);
    explicit WindowsDPAPIPairingSecretStoreError(Case kind);

    Case kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::uint32_t windowsCode() const { return windowsCode_; }
    std::string code() const;  // the case name
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const WindowsDPAPIPairingSecretStoreError& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_ && windowsCode_ == other.windowsCode_;
    }

private:
    WindowsDPAPIPairingSecretStoreError(Case kind, std::string detail, std::uint32_t code);
    Case kind_;
    std::string detail_;
    std::uint32_t windowsCode_;
    std::string message_;
};

class WindowsDPAPIPairingSecretConfiguration {
public:
    static constexpr std::string_view defaultApplicationDirectory = "Zendrofel";
    static constexpr std::string_view defaultSecurityDirectory = "Security";
    static constexpr std::string_view defaultFileName = "ipc-pairing-secret-v1.bin";
    static constexpr std::size_t maxFieldBytes = 96;

    // Each field non-empty, neither "." nor "..", at most 96 bytes of ASCII
    // letters, digits, ".", "_" and "-"; the file name not ending with ".".
    // invalidConfiguration names the first field that breaks its rule.
    WindowsDPAPIPairingSecretConfiguration(std::string applicationDirectory, std::string securityDirectory,
                                           std::string fileName);
    // "Tavro", "Security", "ipc-pairing-secret-v1.bin".
    static WindowsDPAPIPairingSecretConfiguration tavro();

    const std::string& applicationDirectory() const { return applicationDirectory_; }
    const std::string& securityDirectory() const { return securityDirectory_; }
    const std::string& fileName() const { return fileName_; }
    bool operator==(const WindowsDPAPIPairingSecretConfiguration&) const = default;

private:
    std::string applicationDirectory_;
    std::string securityDirectory_;
    std::string fileName_;
};

// The record, big-endian: "ZFIPCDP1", version 1 (2 bytes), the revision (8),
// the secret's length 32 (2), the secret (32) and a check copy of it (32,
// each byte XOR a fixed mask) so that damage to either half shows.
namespace WindowsDPAPIPairingSecretRecordCodec {
inline constexpr std::size_t encodedBytes = 84;
inline constexpr std::string_view magic = "ZFIPCDP1";
inline constexpr std::uint8_t checkMask = 0xA5;

// invalidStoredRevision for revision 0, invalidStoredSecret for a secret of
// other than 32 bytes (IPCPairingSecretLifecycleError).
std::string encode(std::uint64_t revision, const SecretBytes& secret);
// WindowsDPAPIPairingSecretStoreError invalidRecord for a wrong length,
// magic, version, secret length or check copy (compared over all 32 bytes);
// IPCPairingSecretLifecycleError invalidStoredRevision for revision 0.
IPCPairingSecretStoredValue decode(std::string_view record);
}  // namespace WindowsDPAPIPairingSecretRecordCodec

namespace WindowsPairingSecretSecurityPolicy {
inline constexpr std::string_view mutexPrefix = "Local\\Zendrofel.IPCPairingSecret.";

// The SID unchanged when it is 5 to 184 bytes of "S" followed by two or more
// groups of "-" and digits; invalidUserSID otherwise.
std::string validatedSID(std::string_view sid);
std::string mutexName(std::string_view userSID);
// "O:<sid>D:P(A;;FA;;;<sid>)": the user owns the file, and a protected list
// grants full access to that user alone.
std::string fileSDDL(std::string_view userSID);
// The same with generic all access, for the mutex.
std::string mutexSDDL(std::string_view userSID);
}  // namespace WindowsPairingSecretSecurityPolicy

// The SID rule shared with the named-pipe security.
bool isValidWindowsSID(std::string_view sid);

namespace WindowsCNGIPCCryptographyPolicy {
inline constexpr std::string_view algorithmIdentifier = "SHA256";
inline constexpr std::size_t digestBytes = 32;
inline constexpr std::size_t maxRandomBytes = 4096;
inline constexpr std::size_t maxKeyBytes = 4096;
inline constexpr std::size_t maxInputBytes = 1'048'576;
inline constexpr std::uint32_t systemPreferredRNGFlag = 2;
inline constexpr std::uint32_t hmacProviderFlag = 8;
}  // namespace WindowsCNGIPCCryptographyPolicy

class WindowsCNGIPCCryptographyError : public std::exception {
public:
    enum class Case { invalidLength, windows, unsupportedPlatform };

    static WindowsCNGIPCCryptographyError invalidLength(std::string what);
    static WindowsCNGIPCCryptographyError windows(std::string operation, std::int32_t status);
    static WindowsCNGIPCCryptographyError unsupportedPlatform();

    Case kind() const { return kind_; }
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    WindowsCNGIPCCryptographyError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Case kind_;
    std::string message_;
};

}  // namespace tavro
