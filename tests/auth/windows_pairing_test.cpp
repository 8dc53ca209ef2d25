/*
 * Checks the rules for storing a pairing secret and naming a pipe on Windows that can be computed
 * without calling Windows: record layout, SID format, object names, security descriptors and
 * identity comparison. It also checks that an owned resource is released exactly once. Refusals go
 * through errorOf, which turns a thrown error into a value, so its case and details can be
 * compared. The tests expect a platform without Windows support, since currentEndpoint has to fail
 * with unsupportedPlatform.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/auth/named_pipe_server.h"
#include "core/auth/windows_named_pipe_security.h"
#include "core/auth/windows_pairing_secret_store_policy.h"
#include "core/util/text.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using StoreError = WindowsDPAPIPairingSecretStoreError;
using PipeError = WindowsNamedPipeSecurityError;

// The bytes run 1, 8, 15 up to 218, all different, so a shifted or swapped byte changes the value.
// Each call builds an equal secret.
SecretBytes secret() {
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return SecretBytes(std::move(bytes));
}

// Returns nothing if the call does not throw, so a comparison with an expected error then fails.
// An exception of another standard type is reported with its text as a failure of its own. The
// wanted type is caught first, because the general handler would otherwise take errors derived
// from std::exception.
template <typename Error>
std::optional<Error> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    return std::nullopt;
}

TEST(WindowsDPAPIPairingSecretRecordCodecTest, TheRecordRoundTripsAndRefusesEveryDamage) {
    const std::string record = WindowsDPAPIPairingSecretRecordCodec::encode(1, secret());
    // The 84 bytes are 8 of magic, 2 of version, 8 of revision, 2 of secret length, 32 of secret
    // and 32 of check copy.
    ASSERT_EQ(record.size(), 84u);
    EXPECT_EQ(record.substr(0, 8), "ZFIPCDP1");
    // The numbers are big-endian: version 1, revision 1 and length 0x20, which is 32. The explicit
    // length 12 is needed because the text starts with a NUL.
    EXPECT_EQ(record.substr(8, 12), std::string("\0\1\0\0\0\0\0\0\0\1\0\x20", 12));
    EXPECT_EQ(WindowsDPAPIPairingSecretRecordCodec::decode(record), (IPCPairingSecretStoredValue{1, secret()}));

    struct Case {
        const char* name;
        // The record is taken by value, so each case damages a fresh copy.
        std::function<std::string(std::string)> damage;
    };
    // Offsets 9 and 19 are the low bytes of version and length. Offset 20 is the first byte of the
    // secret and 83 the last of the check copy; one changed bit in either half is enough for
    // refusal.
    const Case cases[] = {
        {"83 bytes", [](std::string r) { return r.substr(0, 83); }},
        {"85 bytes", [](std::string r) { return r + "x"; }},
        {"another magic", [](std::string r) { return r.replace(0, 1, "X"); }},
        {"version 2", [](std::string r) { return r.replace(9, 1, "\2"); }},
        {"secret length 31", [](std::string r) { return r.replace(19, 1, "\x1f"); }},
        {"a bit of the secret", [](std::string r) { return r.replace(20, 1, 1, static_cast<char>(r[20] ^ 1)); }},
        {"a bit of the check copy", [](std::string r) { return r.replace(83, 1, 1, static_cast<char>(r[83] ^ 0x80)); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf<StoreError>([&] { WindowsDPAPIPairingSecretRecordCodec::decode(c.damage(record)); }),
                  StoreError(StoreError::Case::invalidRecord))
            << c.name;
    }
    // The layout stays intact and only the revision becomes 0, which is refused with a different
    // error type from that of a damaged record.
    std::string zeroRevision = record;
    zeroRevision.replace(10, 8, std::string(8, '\0'));
    EXPECT_EQ(errorOf<IPCPairingSecretLifecycleError>([&] { WindowsDPAPIPairingSecretRecordCodec::decode(zeroRevision); }),
              IPCPairingSecretLifecycleError(IPCPairingSecretLifecycleError::Case::invalidStoredRevision));
    EXPECT_EQ(errorOf<IPCPairingSecretLifecycleError>(
                  [&] { WindowsDPAPIPairingSecretRecordCodec::encode(1, SecretBytes(std::string(31, 'x'))); }),
              IPCPairingSecretLifecycleError(IPCPairingSecretLifecycleError::Case::invalidStoredSecret));
}

TEST(WindowsPairingSecretSecurityPolicyTest, SIDsNamesAndDescriptors) {
    EXPECT_EQ(WindowsPairingSecretSecurityPolicy::validatedSID("S-1-5-18"), "S-1-5-18");
    // The last text has 185 characters, one more than the longest SID accepted in the endpoint
    // test below.
    for (const std::string& bad : {std::string("S-1"), std::string("S-1--5"), std::string("s-1-5-18"), std::string("S-1-5-x"), std::string("S-1-5-"), std::string("X-1-5-18"),
                                  "S-1-" + std::string(181, '1')}) {
        EXPECT_EQ(errorOf<StoreError>([&] { WindowsPairingSecretSecurityPolicy::validatedSID(bad); }),
                  StoreError(StoreError::Case::invalidUserSID))
            << bad;
    }
    // The SID in the name gives each user a separate mutex, and the Local prefix keeps it within
    // one logon session.
    EXPECT_EQ(WindowsPairingSecretSecurityPolicy::mutexName("S-1-5-18"), "Local\\Zendrofel.IPCPairingSecret.S-1-5-18");
    // The SID is owner and holder of the single access entry, and P blocks entries inherited from
    // the folder. The mutex form differs only in its access right.
    EXPECT_EQ(WindowsPairingSecretSecurityPolicy::fileSDDL("S-1-5-18"), "O:S-1-5-18D:P(A;;FA;;;S-1-5-18)");
    EXPECT_EQ(WindowsPairingSecretSecurityPolicy::mutexSDDL("S-1-5-18"), "O:S-1-5-18D:P(A;;GA;;;S-1-5-18)");
    // The descriptor builder validates the SID itself, so malformed text cannot end up inside a
    // descriptor.
    EXPECT_EQ(errorOf<StoreError>([] { WindowsPairingSecretSecurityPolicy::fileSDDL("S-1"); }),
              StoreError(StoreError::Case::invalidUserSID));
}

TEST(WindowsDPAPIPairingSecretConfigurationTest, FieldsAreNamedWhenRefused) {
    EXPECT_EQ(WindowsDPAPIPairingSecretConfiguration::tavro().applicationDirectory(), "Tavro");
    struct Case {
        std::string application, security, file, field;
    };
    // Each row has exactly one bad field, so the field named in the error can be checked without
    // ambiguity.
    const Case cases[] = {
        {"Tavro", "Security", "secret.", "fileName"},
        {"Tavro", "..", "f", "securityDirectory"},
        {"Tavro", "Sec\\urity", "f", "securityDirectory"},
        {"", "Security", "f", "applicationDirectory"},
        {std::string(97, 'a'), "Security", "f", "applicationDirectory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf<StoreError>([&] { WindowsDPAPIPairingSecretConfiguration(c.application, c.security, c.file); }),
                  StoreError::invalidConfiguration(c.field))
            << c.field;
    }
    EXPECT_EQ(StoreError::windows("CryptProtectData", 5).userMessage(),
              "Windows pairing-store operation CryptProtectData failed with code 5.");
}

TEST(WindowsNamedPipeSecurityTest, EndpointsAndClientChecks) {
    const auto endpoint = WindowsNamedPipeSecurity::endpoint("S-1-5-21-1-2-3-1001", 1);
    EXPECT_EQ(endpoint.name, "\\\\.\\pipe\\Tavro.1.S-1-5-21-1-2-3-1001");
    EXPECT_EQ(endpoint.securityDescriptorSDDL, "O:S-1-5-21-1-2-3-1001D:P(A;;GA;;;S-1-5-21-1-2-3-1001)");
    EXPECT_EQ(endpoint.sessionID, 1u);

    // This is 2 to the power 31, one above the largest session number, which is accepted below.
    EXPECT_EQ(errorOf<PipeError>([] { WindowsNamedPipeSecurity::endpoint("S-1-5-18", 2'147'483'648u); }),
              PipeError(PipeError::Case::invalidSessionID));
    const std::string longest = "S-1-" + std::string(180, '1');
    ASSERT_EQ(longest.size(), 184u);
    const auto widest = WindowsNamedPipeSecurity::endpoint(longest, 2'147'483'647u);
    // The 210 are 9 characters of pipe prefix, 6 for the name with its dot, 10 digits of session,
    // another dot and 184 of SID.
    EXPECT_EQ(text::utf16Length(widest.name), 210u);

    // The same user in another session does not match.
    EXPECT_FALSE(WindowsNamedPipeSecurity::clientIdentityMatches("S-1-5-18", 1, "S-1-5-18", 2));
    EXPECT_TRUE(WindowsNamedPipeSecurity::clientIdentityMatches("S-1-5-18", 1, "S-1-5-18", 1));
    // A malformed SID throws instead of counting as a mismatch.
    EXPECT_EQ(errorOf<PipeError>([] { WindowsNamedPipeSecurity::clientIdentityMatches("S-1-5-18", 1, "S-1", 1); }),
              PipeError(PipeError::Case::invalidUserSID));
    EXPECT_EQ(errorOf<PipeError>([] { WindowsNamedPipeSecurity::currentEndpoint(); }),
              PipeError(PipeError::Case::unsupportedPlatform));
    EXPECT_EQ(NamedPipeServerError::endpoint(PipeError(PipeError::Case::processOpenFailed, 5)).userMessage(),
              "Could not derive the current Tavro pipe endpoint: processOpenFailed(code: 5).");
}

TEST(NativeResourceOwnerTest, ReleasesExactlyOnceAndRefusesUseAfterClose) {
    int releases = 0;
    {
        NativeResourceOwner<int> owner(7, [&](int) { ++releases; });
        EXPECT_EQ(owner.withResource([](int& r) { return r * 2; }), 14);
        // The exception passes through to the caller and leaves the owner open: the next use still
        // finds 7.
        EXPECT_THROW(owner.withResource([](int&) -> int { throw std::runtime_error("use failed"); }),
                     std::runtime_error);
        EXPECT_EQ(owner.withResource([](int& r) { return r; }), 7);
        owner.close();
        owner.close();
        // Shows that a closed owner refuses before the callback runs, not after it.
        bool ran = false;
        EXPECT_THROW(owner.withResource([&](int&) { ran = true; }), NativeResourceAccessError);
        EXPECT_FALSE(ran);
    }
    // Two calls to close and the destructor have run by now, and together they released once.
    EXPECT_EQ(releases, 1);
    { NativeResourceOwner<int> unclosed(1, [&](int) { ++releases; }); }
    EXPECT_EQ(releases, 2);

    using Kind = WindowsMutexWaitResult::Kind;
    // A code without a kind of its own keeps its number in the result.
    EXPECT_EQ(WindowsMutexWaitResult::fromCode(1), (WindowsMutexWaitResult{Kind::unexpected, 1}));
    EXPECT_EQ(WindowsMutexWaitResult::fromCode(0).kind, Kind::acquired);
    EXPECT_EQ(WindowsMutexWaitResult::fromCode(128).kind, Kind::abandoned);
    EXPECT_EQ(WindowsMutexWaitResult::fromCode(258).kind, Kind::timedOut);
    EXPECT_EQ(WindowsMutexWaitResult::fromCode(4'294'967'295u).kind, Kind::failed);
}

}  // namespace
}  // namespace tavro
