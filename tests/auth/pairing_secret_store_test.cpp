/*
 * Checks the store that keeps one pairing secret and its revision in a password item. It starts
 * with the configuration, whose fields must be valid before a store can be built, then runs the
 * store over in-memory items. Changes go through only under the revision the caller expects. Bad
 * arguments, a failing item store and a damaged secret are each told apart by error type or
 * result.
 */
#include "core/auth/pairing_secret_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/auth/ipc_pairing_secret_revision_codec.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using StoreError = PairingSecretStoreError;
using LifecycleCase = IPCPairingSecretLifecycleError::Case;

template <typename Error, typename Call>
std::optional<Error> errorOf(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    return std::nullopt;
}

// The default of 32 bytes is the length the store accepts; tests pass another size to provoke a
// refusal.
SecretBytes secret(std::uint8_t fill, std::size_t size = 32) { return SecretBytes(std::vector<std::uint8_t>(size, fill)); }

TEST(PairingSecretConfigurationTest, FieldsAreCheckedInOrder) {
    const std::string group = "AB12CD34EF.com.tavro.ipc";
    struct Case {
        std::string service, account, accessGroup;
        // Empty when the configuration is valid, otherwise the name of the field the error must
        // carry.
        std::optional<std::string> failingField;
    };
    // An account may have 256 characters but not 257. With every field empty, the error names
    // service, which shows that it is checked first. The access group needs a ten-character prefix
    // of capitals and digits, then a dot and non-empty parts: nine characters, lower case, a
    // missing suffix, a double dot and a trailing dot all fail, while a suffix of just x passes.
    const Case cases[] = {
        {"com.tavro.ipc.pairing", "pairing-secret-v1", group, std::nullopt},
        {"", "pairing-secret-v1", group, "service"},
        {"com.tavro", std::string(257, 'a'), group, "account"},
        {"com.tavro", std::string(256, 'a'), group, std::nullopt},
        {"com tavro", "a", group, "service"},
        {"com.tavro", "a/b", group, "account"},
        {"", "", "", "service"},
        {"s", "a", "AB12CD34E.com.tavro.ipc", "accessGroup"},
        {"s", "a", "ab12CD34EF.com.tavro.ipc", "accessGroup"},
        {"s", "a", "AB12CD34EF", "accessGroup"},
        {"s", "a", "AB12CD34EF..ipc", "accessGroup"},
        {"s", "a", "AB12CD34EF.com.", "accessGroup"},
        {"s", "a", "AB12CD34EF.x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto error = errorOf<StoreError>(
            [&] { PairingSecretConfiguration(c.service, c.account, c.accessGroup); });
        if (c.failingField) {
            EXPECT_EQ(error, StoreError::invalidConfiguration(*c.failingField)) << c.service << "|" << c.accessGroup;
        } else {
            EXPECT_FALSE(error) << c.service << "|" << c.accessGroup;
        }
    }
    EXPECT_EQ(StoreError::invalidConfiguration("account").userMessage(),
              "Invalid pairing-key configuration field: account.");
}

class PairingSecretStoreTest : public ::testing::Test {
protected:
    // Shared with the store, so a test can plant items or make calls fail underneath it.
    std::shared_ptr<InMemoryGenericPasswordStore> items = std::make_shared<InMemoryGenericPasswordStore>();
    PairingSecretStore store{
        PairingSecretConfiguration("com.tavro.ipc.pairing", "pairing-secret-v1", "AB12CD34EF.com.tavro.ipc"),
        items};
};

TEST_F(PairingSecretStoreTest, ChangesOnlyUnderTheExpectedRevision) {
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(store.createIfAbsent(secret(1)), (IPCPairingSecretStoredValue{1, secret(1)}));
    // A second create returns the first secret unchanged, not the one just offered.
    EXPECT_EQ(store.createIfAbsent(secret(2)), (IPCPairingSecretStoredValue{1, secret(1)}));

    EXPECT_EQ(store.replace(1, secret(3)), (IPCPairingSecretStoredValue{2, secret(3)}));
    // A stale revision is an ordinary outcome reported as nullopt, not an exception, and the load
    // below shows that secret(4) was not written.
    EXPECT_EQ(store.replace(1, secret(4)), std::nullopt);
    EXPECT_EQ(store.load(), (IPCPairingSecretStoredValue{2, secret(3)}));
    EXPECT_EQ(store.replace(2, secret(5)), (IPCPairingSecretStoredValue{3, secret(5)}));

    // The item is at revision 3 by now, so removing under 2 returns false and leaves it in place.
    EXPECT_FALSE(store.remove(2));
    EXPECT_EQ(store.load()->revision, 3u);
    EXPECT_TRUE(store.remove(3));
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(PairingSecretStoreTest, RefusesBadArgumentsAndReportsTheStoresStatus) {
    // If the call throws nothing, the fallback case notCorrupt is returned. None of the checks
    // below expects it, so a missing error shows up as a mismatch instead of an access to an empty
    // optional.
    const auto lifecycleFailure = [](auto&& call) {
        return errorOf<IPCPairingSecretLifecycleError>(call).value_or(
            IPCPairingSecretLifecycleError(LifecycleCase::notCorrupt));
    };
    // Lengths of 31 and 33 bracket the required 32, so both a shorter and a longer secret are
    // refused.
    EXPECT_EQ(lifecycleFailure([&] { store.createIfAbsent(secret(1, 31)); }).kind(),
              LifecycleCase::invalidGeneratedSecret);
    EXPECT_EQ(lifecycleFailure([&] { store.replace(1, secret(1, 33)); }).kind(), LifecycleCase::invalidGeneratedSecret);
    EXPECT_EQ(lifecycleFailure([&] { store.replace(0, secret(1)); }).kind(), LifecycleCase::invalidStoredRevision);
    EXPECT_EQ(lifecycleFailure([&] { store.remove(0); }).kind(), LifecycleCase::invalidStoredRevision);
    // Nothing is stored at this point, so the overflow is detected from the argument rather than
    // by comparing it with an item. The next revision would not fit into 64 bits.
    EXPECT_EQ(errorOf<StoreError>([&] { store.replace(std::numeric_limits<std::uint64_t>::max(), secret(1)); }),
              StoreError::revisionOverflow());

    // From here on the item store answers with this status. Each operation must pass the number on
    // together with its own name; note that remove reports itself as delete.
    items->failWith(GenericPasswordStatus::interactionNotAllowed);
    const auto loadError = errorOf<StoreError>([&] { store.load(); });
    EXPECT_EQ(loadError, StoreError::securityStatus("load", -25308));
    EXPECT_EQ(loadError->userMessage(), "Keyring load failed with status -25308.");
    EXPECT_EQ(errorOf<StoreError>([&] { store.createIfAbsent(secret(1)); }), StoreError::securityStatus("create", -25308));
    EXPECT_EQ(errorOf<StoreError>([&] { store.replace(1, secret(1)); }), StoreError::securityStatus("replace", -25308));
    EXPECT_EQ(errorOf<StoreError>([&] { store.remove(1); }), StoreError::securityStatus("delete", -25308));
}

// The store requires a readable revision but doesn't judge the length of a loaded secret. That
// lets its caller see the damage and still learn revision 6, which a repair or removal has to
// name.
TEST_F(PairingSecretStoreTest, AnItemWithADamagedSecretStillLoads) {
    InMemoryGenericPasswordStore::Item item;
    item.value = std::string(16, 's');
    item.attributes.generic = IPCPairingSecretRevisionCodec::encode(6);
    items->put({"com.tavro.ipc.pairing", "pairing-secret-v1", "AB12CD34EF.com.tavro.ipc"}, item);
    const auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->revision, 6u);
    EXPECT_EQ(loaded->secret.size(), 16u);
}

}  // namespace
}  // namespace tavro
