// The proxy password in the secret store, and in this process's memory when
// the secret store cannot take it: what each outcome of the store leads to,
// and the notice the user reads.

#include "app/model/proxy_credential_store.h"

#include <gtest/gtest.h>

#include "app/model/user_secret_store.h"
#include "core/model/proxy_configuration.h"
#include "tests/support/secret_service_session.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace Status = GenericPasswordStatus;
using Mode = ProxyCredentialStore::StorageMode;

const GenericPasswordQuery item{"com.tavro.proxy.v1", "manual-proxy", std::nullopt, std::nullopt};

class ProxyCredentialStoreTest : public ::testing::Test {
protected:
    InMemoryGenericPasswordStore items;
    ProxyCredentialStore store{items};
};

TEST_F(ProxyCredentialStoreTest, APasswordIsKeptAsOneItemOfTheSecretStore) {
    EXPECT_EQ(store.loadPassword(), std::nullopt);
    store.savePassword("s3cret");
    const auto stored = items.item(item);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value, "s3cret");
    EXPECT_EQ(stored->attributes.label, "Tavro proxy password");
    EXPECT_TRUE(stored->attributes.thisDeviceOnly);
    EXPECT_EQ(store.lastMode(), Mode::secretStore);
    EXPECT_EQ(store.lastNotice(), std::nullopt);

    // Another store object over the same items (the next start) reads it.
    ProxyCredentialStore next(items);
    EXPECT_EQ(next.loadPassword(), "s3cret");
    store.savePassword("changed");
    EXPECT_EQ(next.loadPassword(), "changed");
    EXPECT_EQ(items.item(item)->attributes.label, "Tavro proxy password");
}

TEST_F(ProxyCredentialStoreTest, EmptyOrUnreadableItemsLoadAsNoPassword) {
    items.put(item, {"", {}});
    EXPECT_EQ(store.loadPassword(), std::nullopt);
    items.put(item, {"\xff\xfe", {}});
    EXPECT_EQ(store.loadPassword(), std::nullopt);
    EXPECT_EQ(store.lastNotice(), std::nullopt);
}

TEST_F(ProxyCredentialStoreTest, ATextThatIsNotUtf8IsRefusedAndChangesNothing) {
    store.savePassword("kept");
    try {
        store.savePassword("bad\xc3");
        FAIL() << "saved";
    } catch (const ProxyConfigurationError& error) {
        EXPECT_EQ(error.kind(), ProxyConfigurationError::Case::invalidCredentials);
    }
    EXPECT_EQ(store.loadPassword(), "kept");
}

// A secret store that cannot be reached or refuses keeps the password in
// memory for the session, and the user is told so; the password itself is
// never part of a notice.
TEST_F(ProxyCredentialStoreTest, ASecretStoreThatFailsLeavesThePasswordInMemoryForTheSession) {
    struct Row {
        std::int32_t status;
        std::string saveNotice;
        std::string loadNotice;
    };
    const std::vector<Row> rows{
        {Status::notAvailable,
         "The secret store is unavailable (status -25291); proxy password is kept in memory for this session only.",
         "The secret store is unavailable; proxy password is kept for this session only."},
        {Status::interactionNotAllowed,
         "The secret store is locked (status -25308); proxy password is kept in memory for this session only.",
         "The secret store is locked; proxy password is kept for this session only."},
        {-50, "Secret store save returned status -50; proxy password is kept in memory for this session only.",
         "Secret store read returned status -50; using session memory."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        InMemoryGenericPasswordStore failing;
        ProxyCredentialStore session(failing);
        failing.failWith(row.status);
        session.savePassword("pa55word");
        EXPECT_EQ(session.lastMode(), Mode::inMemoryFallback);
        EXPECT_EQ(session.lastNotice(), row.saveNotice);
        EXPECT_EQ(session.loadPassword(), "pa55word");
        EXPECT_EQ(session.lastNotice(), row.loadNotice);

        // The store comes back: the password moves there.
        failing.failWith(std::nullopt);
        EXPECT_EQ(session.loadPassword(), "pa55word") << "not in the store yet: the session's copy";
        session.savePassword("pa55word");
        EXPECT_EQ(session.lastMode(), Mode::secretStore);
        EXPECT_EQ(session.lastNotice(), std::nullopt);
        EXPECT_EQ(failing.item(item)->value, "pa55word");
    }
}

TEST_F(ProxyCredentialStoreTest, SavingNothingDeletesEverywhere) {
    items.failWith(Status::notAvailable);
    store.savePassword("in memory");
    items.failWith(std::nullopt);
    items.put(item, {"stored", {}});

    store.savePassword("");
    EXPECT_EQ(items.item(item), std::nullopt);
    EXPECT_EQ(store.loadPassword(), std::nullopt) << "the session's copy is gone too";
    EXPECT_EQ(store.lastNotice(), std::nullopt);

    // Nothing to delete is no failure.
    store.deletePassword();
    EXPECT_EQ(store.lastNotice(), std::nullopt);
}

// A removal the secret store could not confirm is reported: a password
// saved in an earlier session may still be there.
TEST_F(ProxyCredentialStoreTest, ARemovalThatCannotBeConfirmedIsReported) {
    for (const std::int32_t status : {Status::notAvailable, Status::interactionNotAllowed, std::int32_t{-61}}) {
        items.failWith(std::nullopt);
        store.savePassword("x");
        items.failWith(status);
        store.deletePassword();
        EXPECT_EQ(store.lastNotice(),
                  "Could not remove proxy password from the secret store (status " + std::to_string(status) + ").");
    }
}

// The store the application opens: the desktop's Secret Service (a private
// one here), shared by every store object and so by the next start.
TEST(ProxyCredentialStoreSecretServiceTest, TheDesktopsSecretServiceKeepsThePassword) {
    auto* session = testkit::SecretServiceSession::shared();
    ASSERT_NE(session, nullptr);
    const auto items = openUserSecretStore(session->folder().c_str());
    ProxyCredentialStore store(*items);
    store.savePassword("s3cret \u00e9");
    EXPECT_EQ(store.lastMode(), Mode::secretStore);
    EXPECT_EQ(store.lastNotice(), std::nullopt);

    const auto nextStart = openUserSecretStore(session->folder().c_str());
    ProxyCredentialStore next(*nextStart);
    EXPECT_EQ(next.loadPassword(), "s3cret \u00e9");
    next.deletePassword();
    EXPECT_EQ(next.lastNotice(), std::nullopt);
    EXPECT_EQ(store.loadPassword(), std::nullopt);
}

// Outside a desktop session there is no secret store to reach: the
// password lives for the session, and the user is told.
TEST(ProxyCredentialStoreSecretServiceTest, WithoutASessionThePasswordIsKeptForTheSession) {
    const auto items = openUserSecretStore(nullptr);
    ProxyCredentialStore store(*items);
    store.savePassword("pw");
    EXPECT_EQ(store.lastMode(), Mode::inMemoryFallback);
    EXPECT_EQ(store.loadPassword(), "pw");
    EXPECT_EQ(store.lastNotice(), "The secret store is unavailable; proxy password is kept for this session only.");
}

}  // namespace
}  // namespace tavro
