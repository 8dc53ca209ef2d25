/*
 * Supplies the parts of a Windows pairing-secret store that need no Windows call: checked path
 * components, the byte layout of a stored record, SID-based names and descriptors, and the error
 * texts. encode and decode share one fixed layout, so a change to either must be made in both. The
 * mutex name and both descriptors take their SID through validatedSID, because it is joined into
 * them unescaped.
 */
#include "core/auth/windows_pairing_secret_store_policy.h"

#include "core/protocol/ipc_authentication_protocol.h"

namespace tavro {

namespace {

using StoreError = WindowsDPAPIPairingSecretStoreError;
using LifecycleCase = IPCPairingSecretLifecycleError::Case;

// Letters, digits, dot, underscore and hyphen are the whole alphabet, so separators, drive colons
// and spaces cannot occur, and "." and ".." are refused by name. The ranges are written out so
// that the locale plays no part.
bool validComponent(std::string_view value) {
    if (value.empty() || value == "." || value == ".." ||
        value.size() > WindowsDPAPIPairingSecretConfiguration::maxFieldBytes) {
        return false;
    }
    for (const char c : value) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::uint64_t readBigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    // The loop variable is unsigned so that a byte of 128 or more does not sign-extend into the
    // higher bits. The bytes 1 and 2 give 1 * 256 + 2 = 258. More than eight bytes would push the
    // first ones out.
    for (const unsigned char byte : bytes) value = (value << 8) | byte;
    return value;
}

}  // namespace

StoreError::WindowsDPAPIPairingSecretStoreError(Case kind, std::string detail, std::uint32_t code)
    : kind_(kind), detail_(std::move(detail)), windowsCode_(code) {
    // The messages use detail_, because the parameter detail has already been moved from.
    switch (kind) {
    case Case::invalidConfiguration:
        message_ = "Invalid Windows pairing-store configuration field: " + detail_ + ".";
        break;
    case Case::windows:
        message_ = "Windows pairing-store operation " + detail_ + " failed with code " + std::to_string(code) + ".";
        break;
    case Case::invalidRecord: message_ = "The Windows pairing-secret record is malformed."; break;
    case Case::invalidUserSID: message_ = "The current Windows user SID is invalid."; break;
    case Case::localApplicationDataUnavailable:
        message_ = "The current user's local application-data directory is unavailable.";
        break;
    case Case::lockTimeout: message_ = "Timed out waiting for the Windows pairing-store lock."; break;
    case Case::reparsePoint: message_ = "The Windows pairing-store path contains a reparse point."; break;
    case Case::oversizedCiphertext: message_ = "The Windows pairing-store ciphertext exceeds its safety limit."; break;
    case Case::revisionOverflow: message_ = "The Windows pairing-store revision cannot advance."; break;
    case Case::replacementFailed: message_ = "The Windows pairing-store replacement could not be verified."; break;
    case Case::unsupportedPlatform: message_ = "The Windows DPAPI pairing store is unavailable on this platform."; break;
    }
}

StoreError::WindowsDPAPIPairingSecretStoreError(Case kind) : WindowsDPAPIPairingSecretStoreError(kind, {}, 0) {}

StoreError StoreError::invalidConfiguration(std::string field) {
    return StoreError(Case::invalidConfiguration, std::move(field), 0);
}

StoreError StoreError::windows(std::string operation, std::uint32_t code) {
    return StoreError(Case::windows, std::move(operation), code);
}

std::string StoreError::code() const {
    switch (kind_) {
    case Case::invalidConfiguration: return "invalidConfiguration";
    case Case::windows: return "windows";
    case Case::invalidRecord: return "invalidRecord";
    case Case::invalidUserSID: return "invalidUserSID";
    case Case::localApplicationDataUnavailable: return "localApplicationDataUnavailable";
    case Case::lockTimeout: return "lockTimeout";
    case Case::reparsePoint: return "reparsePoint";
    case Case::oversizedCiphertext: return "oversizedCiphertext";
    case Case::revisionOverflow: return "revisionOverflow";
    case Case::replacementFailed: return "replacementFailed";
    case Case::unsupportedPlatform: return "unsupportedPlatform";
    }
    return "invalidRecord";
}

WindowsDPAPIPairingSecretConfiguration::WindowsDPAPIPairingSecretConfiguration(std::string applicationDirectory,
                                                                               std::string securityDirectory,
                                                                               std::string fileName)
    : applicationDirectory_(std::move(applicationDirectory)),
      securityDirectory_(std::move(securityDirectory)),
      fileName_(std::move(fileName)) {
    if (!validComponent(applicationDirectory_)) throw StoreError::invalidConfiguration("applicationDirectory");
    if (!validComponent(securityDirectory_)) throw StoreError::invalidConfiguration("securityDirectory");
    // Windows drops a trailing dot from a file name, so "secret." and "secret" would name one
    // file. back() is reached only after validComponent has refused an empty name.
    if (!validComponent(fileName_) || fileName_.back() == '.') throw StoreError::invalidConfiguration("fileName");
}

WindowsDPAPIPairingSecretConfiguration WindowsDPAPIPairingSecretConfiguration::tavro() {
    return WindowsDPAPIPairingSecretConfiguration("Tavro", std::string(defaultSecurityDirectory),
                                                  std::string(defaultFileName));
}

std::string WindowsDPAPIPairingSecretRecordCodec::encode(std::uint64_t revision, const SecretBytes& secret) {
    // Zero is refused here and in decode, so a stored revision starts at 1.
    if (revision == 0) throw IPCPairingSecretLifecycleError(LifecycleCase::invalidStoredRevision);
    if (secret.size() != IPCAuthenticationProtocol::secretBytes) {
        throw IPCPairingSecretLifecycleError(LifecycleCase::invalidStoredSecret);
    }
    std::string record(magic);
    // These two bytes are the big-endian number 1 that decode insists on.
    record.push_back('\0');
    record.push_back('\1');
    // Writes the highest byte first; the cast keeps the low eight bits of each shift. Revision 258
    // becomes six zero bytes, then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8) record.push_back(static_cast<char>(revision >> shift));
    // The secret's length follows as two big-endian bytes. The high one is fixed at zero, so this
    // form holds lengths up to 255.
    record.push_back('\0');
    record.push_back(static_cast<char>(IPCAuthenticationProtocol::secretBytes));
    for (const std::uint8_t byte : secret.bytes()) record.push_back(static_cast<char>(byte));
    // The second, masked copy lets decode notice a byte that changed in one copy only.
    for (const std::uint8_t byte : secret.bytes()) record.push_back(static_cast<char>(byte ^ checkMask));
    return record;
}

IPCPairingSecretStoredValue WindowsDPAPIPairingSecretRecordCodec::decode(std::string_view record) {
    // The layout is 8 bytes of magic, 2 holding the number 1, 8 of revision, 2 of secret length,
    // 32 of secret and 32 of masked copy, 84 in all. The size is tested first because every later
    // read uses these fixed offsets.
    if (record.size() != encodedBytes || record.substr(0, 8) != magic || readBigEndian(record.substr(8, 2)) != 1) {
        throw StoreError(StoreError::Case::invalidRecord);
    }
    const std::uint64_t revision = readBigEndian(record.substr(10, 8));
    // This comes before the masked copy is compared, so a damaged record whose revision reads as
    // zero is reported as invalidStoredRevision, not as invalidRecord.
    if (revision == 0) throw IPCPairingSecretLifecycleError(LifecycleCase::invalidStoredRevision);
    if (readBigEndian(record.substr(18, 2)) != IPCAuthenticationProtocol::secretBytes) {
        throw StoreError(StoreError::Case::invalidRecord);
    }
    const std::string_view secret = record.substr(20, 32);
    const std::string_view check = record.substr(52, 32);
    // Differences from all 32 positions are gathered and tested once, so the loop does not stop
    // early at the first wrong byte.
    unsigned difference = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        difference |= static_cast<unsigned char>(check[i]) ^ (static_cast<unsigned char>(secret[i]) ^ checkMask);
    }
    if (difference != 0) throw StoreError(StoreError::Case::invalidRecord);
    return IPCPairingSecretStoredValue{revision, SecretBytes(secret)};
}

bool isValidWindowsSID(std::string_view sid) {
    // The shortest accepted form is five characters, such as S-1-5; the "S" must be a capital.
    if (sid.size() < 5 || sid.size() > 184 || !sid.starts_with("S-")) return false;
    std::size_t groups = 0;
    // The first hyphen stays in rest so that each group is read the same way, as a hyphen and its
    // digits. S-1-5-18 is consumed as -1, -5 and -18, three groups.
    std::string_view rest = sid.substr(1);  // "-digits-digits..."
    while (!rest.empty()) {
        if (rest.front() != '-') return false;
        rest.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        // Refuses a doubled or trailing hyphen, as in S-1--5 or S-1-5-.
        if (digits == 0) return false;
        rest.remove_prefix(digits);
        ++groups;
    }
    // Catches text that is long enough but has a single group, such as S-123.
    return groups >= 2;
}

std::string WindowsPairingSecretSecurityPolicy::validatedSID(std::string_view sid) {
    if (!isValidWindowsSID(sid)) throw StoreError(StoreError::Case::invalidUserSID);
    return std::string(sid);
}

// The SID is part of the name, so users with different SIDs get different mutexes.
std::string WindowsPairingSecretSecurityPolicy::mutexName(std::string_view userSID) {
    return std::string(mutexPrefix) + validatedSID(userSID);
}

std::string WindowsPairingSecretSecurityPolicy::fileSDDL(std::string_view userSID) {
    const std::string sid = validatedSID(userSID);
    // FA grants full file access, where mutexSDDL uses the generic right GA. The P keeps entries
    // of the parent directory from being inherited, which leaves the user's own entry as the only
    // one.
    return "O:" + sid + "D:P(A;;FA;;;" + sid + ")";
}

std::string WindowsPairingSecretSecurityPolicy::mutexSDDL(std::string_view userSID) {
    const std::string sid = validatedSID(userSID);
    return "O:" + sid + "D:P(A;;GA;;;" + sid + ")";
}

WindowsCNGIPCCryptographyError WindowsCNGIPCCryptographyError::invalidLength(std::string what) {
    return {Case::invalidLength, "The Windows CNG " + what + " length is invalid."};
}

WindowsCNGIPCCryptographyError WindowsCNGIPCCryptographyError::windows(std::string operation, std::int32_t status) {
    // The status is printed as a signed number, so a failure usually shown as 0xC000000D appears
    // as -1073741811.
    return {Case::windows, "Windows CNG " + operation + " failed with status " + std::to_string(status) + "."};
}

WindowsCNGIPCCryptographyError WindowsCNGIPCCryptographyError::unsupportedPlatform() {
    return {Case::unsupportedPlatform, "Windows CNG is unavailable on this platform."};
}

std::string WindowsCNGIPCCryptographyError::code() const {
    switch (kind_) {
    case Case::invalidLength: return "invalidLength";
    case Case::windows: return "windows";
    case Case::unsupportedPlatform: return "unsupportedPlatform";
    }
    return "unsupportedPlatform";
}

}  // namespace tavro
