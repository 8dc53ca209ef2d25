/*
 * Drives the pairing-secret life cycle through creation, rotation, repair and revocation, and
 * checks which error case each refused step reports. The fixture stacks the life cycle on a
 * PairingSecretStore, which sits on in-memory items that the test can also read or plant directly,
 * so results are checked both through the public calls and in the stored bytes. Where a store has
 * to misbehave or stay unused, ScriptedStore takes the place of that stack. The closing tests
 * cover how secrets compare and print, and how a revision is turned into bytes and back.
 */
#include "core/auth/ipc_pairing_secret_lifecycle.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>

#include "core/auth/ipc_pairing_secret_revision_codec.h"
#include "core/auth/pairing_secret_store.h"
#include "core/platform/generic_password_store.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using C = IPCPairingSecretLifecycleError::Case;
using Bytes = std::vector<std::uint8_t>;
// The highest revision that fits. It has no successor, so it is used to test the refusal to rotate
// past it as well as the upper end of the codec.
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

// Passes hashing to the system implementation, while random lets a test decide what randomBytes
// returns or throws. An empty random, as at construction or after assigning nullptr, means the
// system source is used.
class CountingCryptography final : public IPCCryptography {
public:
    std::function<Bytes(std::int64_t)> random;
    Bytes randomBytes(std::int64_t count) const override { return random ? random(count) : system_.randomBytes(count); }
    Bytes sha256(const Bytes& data) const override { return system_.sha256(data); }
    Bytes hmacSHA256(const Bytes& key, const Bytes& data) const override { return system_.hmacSHA256(key, data); }

private:
    SystemIPCCryptography system_;
};

// A store whose answers the test writes, counting how often it was used.
class ScriptedStore final : public IPCPairingSecretStore {
public:
    std::optional<IPCPairingSecretStoredValue> stored;
    // When set, this answers replace in full and stored stays as it was, so several rotations can
    // start from the same revision.
    std::function<std::optional<IPCPairingSecretStoredValue>(std::uint64_t, const SecretBytes&)> onReplace;
    int calls = 0;

    std::optional<IPCPairingSecretStoredValue> load() override {
        ++calls;
        return stored;
    }
    // An existing value wins over the offered one. The caller must use the returned value, since
    // its own secret may not be the stored one.
    IPCPairingSecretStoredValue createIfAbsent(const SecretBytes& secret) override {
        ++calls;
        if (!stored) stored = IPCPairingSecretStoredValue{1, secret};
        return *stored;
    }
    // The call is counted before anything is decided, so scripted and refused calls count too.
    // Without a script the revision must match exactly: with 3 stored, replace(3, s) stores
    // revision 4 and replace(2, s) returns nullopt.
    std::optional<IPCPairingSecretStoredValue> replace(std::uint64_t expected, const SecretBytes& secret) override {
        ++calls;
        if (onReplace) return onReplace(expected, secret);
        if (!stored || stored->revision != expected) return std::nullopt;
        stored = IPCPairingSecretStoredValue{expected + 1, secret};
        return stored;
    }
    bool remove(std::uint64_t expected) override {
        ++calls;
        if (!stored || stored->revision != expected) return false;
        stored.reset();
        return true;
    }
};

// Returns a copy of the expected error, or nullopt when the call returns normally. A different
// standard exception is recorded as a test failure and also gives nullopt, so a wrong error type
// can't pass unnoticed in a test that expects no error.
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

// Reduces a life-cycle error to its case. A call that doesn't throw gives nullopt, which equals no
// case, so comparing the result with a case also proves that something was thrown.
template <typename Call>
std::optional<C> failureOf(Call&& call) {
    const auto error = errorOf<IPCPairingSecretLifecycleError>(std::forward<Call>(call));
    return error ? std::optional<C>(error->kind()) : std::nullopt;
}

// Neither the size nor the revision is checked here, which lets tests build secrets of a wrong
// length, such as value(1, 31).
IPCPairingSecretStoredValue value(std::uint64_t revision, std::size_t size, std::uint8_t fill = 1) {
    return {revision, SecretBytes(Bytes(size, fill))};
}

// The life cycle over the keychain-shaped store on in-memory items: the same
// code the programs run, without the Secret Service.
class IPCPairingSecretLifecycleTest : public ::testing::Test {
protected:
    // These three strings must equal those in query below. Otherwise putItem and items->item would
    // address a different item from the one the store under test reads.
    const PairingSecretConfiguration configuration{"com.tavro.ipc.pairing", "pairing-secret-v1",
                                                                "AB12CD34EF.com.tavro.ipc"};
    const GenericPasswordQuery query{"com.tavro.ipc.pairing", "pairing-secret-v1", "AB12CD34EF.com.tavro.ipc"};
    // Members are initialized in declaration order, and store needs items while lifecycle needs
    // store and crypto, so this order has to stay.
    std::shared_ptr<InMemoryGenericPasswordStore> items = std::make_shared<InMemoryGenericPasswordStore>();
    std::shared_ptr<PairingSecretStore> store =
        std::make_shared<PairingSecretStore>(configuration, items);
    std::shared_ptr<CountingCryptography> crypto = std::make_shared<CountingCryptography>();
    IPCPairingSecretLifecycle lifecycle{store, crypto};

    // Plants an item beneath the store, bypassing its checks on secret length and revision. A
    // nullopt generic gives an item with no revision at all. A later put under the same query
    // takes the place of the earlier item, which the tests rely on.
    void putItem(std::optional<std::string> generic, std::size_t secretBytes) {
        InMemoryGenericPasswordStore::Item item;
        item.value = std::string(secretBytes, 'k');
        item.attributes.generic = std::move(generic);
        items->put(query, item);
    }
};

TEST_F(IPCPairingSecretLifecycleTest, CreatesRotatesAndRevokesUnderGrowingRevisions) {
    // Reading the status must not create a secret, so loadRequired still finds nothing afterwards.
    EXPECT_EQ(lifecycle.status(), IPCPairingSecretStatus::missing());
    EXPECT_EQ(failureOf([&] { lifecycle.loadRequired(); }), C::notFound);

    const IPCPairingSecretHandle created = lifecycle.loadOrCreate();
    EXPECT_EQ(created.revision(), 1u);
    EXPECT_EQ(lifecycle.status(), IPCPairingSecretStatus::ready(1));
    EXPECT_EQ(lifecycle.loadOrCreate(), created);
    EXPECT_EQ(lifecycle.loadRequired(), created);
    // Looks under the store: the item's value is the bare 32-byte secret, and its revision sits
    // beside it in the generic attribute.
    const auto item = items->item(query);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->value.size(), 32u);
    EXPECT_EQ(item->attributes.generic, IPCPairingSecretRevisionCodec::encode(1));

    const IPCPairingSecretHandle rotated = lifecycle.rotate(1);
    EXPECT_EQ(rotated.revision(), 2u);
    EXPECT_FALSE(rotated == created);
    EXPECT_EQ(lifecycle.loadRequired(), rotated);

    // A caller one revision behind changes nothing.
    EXPECT_EQ(failureOf([&] { lifecycle.rotate(1); }), C::conflict);
    EXPECT_EQ(failureOf([&] { lifecycle.revoke(1); }), C::conflict);
    EXPECT_EQ(lifecycle.loadRequired(), rotated);

    // The revision lives in the item and goes with it. A second revoke therefore finds nothing,
    // and the next creation starts again at 1 rather than 3.
    lifecycle.revoke(2);
    EXPECT_EQ(lifecycle.status(), IPCPairingSecretStatus::missing());
    EXPECT_EQ(failureOf([&] { lifecycle.revoke(2); }), C::notFound);
    EXPECT_EQ(lifecycle.loadOrCreate().revision(), 1u);
}

TEST_F(IPCPairingSecretLifecycleTest, ACorruptSecretIsReportedAndCanBeRepairedOrRevoked) {
    // One byte short of the required 32, but with a readable revision, so the status can still
    // name revision 4.
    putItem(IPCPairingSecretRevisionCodec::encode(4), 31);
    EXPECT_EQ(lifecycle.status(), IPCPairingSecretStatus::corrupt(4));
    // Loading, creating and rotating all refuse a damaged secret; loadOrCreate in particular
    // doesn't quietly put a new one in its place.
    EXPECT_EQ(failureOf([&] { lifecycle.loadRequired(); }), C::invalidStoredSecret);
    EXPECT_EQ(failureOf([&] { lifecycle.loadOrCreate(); }), C::invalidStoredSecret);
    EXPECT_EQ(failureOf([&] { lifecycle.rotate(4); }), C::invalidStoredSecret);
    // Repair is bound to the revision like rotation: 3 conflicts with the stored 4, while 4
    // succeeds and moves on to 5.
    EXPECT_EQ(failureOf([&] { lifecycle.repairCorrupt(3); }), C::conflict);
    const IPCPairingSecretHandle repaired = lifecycle.repairCorrupt(4);
    EXPECT_EQ(repaired.revision(), 5u);
    EXPECT_EQ(items->item(query)->value.size(), 32u);
    // The revision matches here, so the refusal comes from the secret being intact again.
    EXPECT_EQ(failureOf([&] { lifecycle.repairCorrupt(5); }), C::notCorrupt);

    // Revoking needs only the matching revision, not a usable secret, so a 16-byte value can still
    // be removed.
    putItem(IPCPairingSecretRevisionCodec::encode(9), 16);
    lifecycle.revoke(9);
    EXPECT_EQ(lifecycle.status(), IPCPairingSecretStatus::missing());
}

TEST_F(IPCPairingSecretLifecycleTest, AnItemWithoutAValidRevisionFailsEveryOperation) {
    struct Case {
        const char* name;
        std::optional<std::string> generic;
        // A predicate rather than an error value, because the cases expect two unrelated error
        // types.
        std::function<bool(const std::exception_ptr&)> expected;
    };
    const auto lifecycleError = [](C kind) {
        return [kind](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const IPCPairingSecretLifecycleError& e) {
                return e.kind() == kind;
            } catch (...) {
                return false;
            }
        };
    };
    const auto malformed = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const PairingSecretStoreError& e) {
            return e == PairingSecretStoreError::malformedItem();
        } catch (...) {
            return false;
        }
    };
    // The first item has the wrong revision length; the second has the right length but decodes to
    // 0, which is no valid revision. A missing attribute is reported by the store itself as a
    // malformed item, not as a life-cycle error.
    const Case cases[] = {
        {"a 4-byte revision", std::string(4, '\1'), lifecycleError(C::invalidStoredRevision)},
        {"revision 0", std::string(8, '\0'), lifecycleError(C::invalidStoredRevision)},
        {"no revision", std::nullopt, malformed},
    };
    // The revision arguments are 1 and not 0, so a failure comes from the planted item and not
    // from the check on the argument.
    const std::function<void()> operations[] = {
        [&] { lifecycle.status(); },       [&] { lifecycle.loadRequired(); }, [&] { lifecycle.loadOrCreate(); },
        [&] { lifecycle.rotate(1); },      [&] { lifecycle.revoke(1); },      [&] { lifecycle.repairCorrupt(1); },
    };
    for (const auto& c : cases) {
        // The secret has its full 32 bytes, which leaves the revision as the only thing wrong.
        putItem(c.generic, 32);
        for (std::size_t i = 0; i < std::size(operations); ++i) {
            std::exception_ptr error;
            try {
                operations[i]();
            } catch (...) {
                error = std::current_exception();
            }
            // The pointer is null if the operation returned normally. It has to be tested first,
            // because rethrowing a null exception_ptr is undefined.
            EXPECT_TRUE(error && c.expected(error)) << c.name << ", operation " << i;
        }
    }
}

TEST_F(IPCPairingSecretLifecycleTest, ChecksBeforeTheStoreLeaveItUntouched) {
    auto scripted = std::make_shared<ScriptedStore>();
    IPCPairingSecretLifecycle checked(scripted, crypto);
    // Revision 0 is rejected from the argument alone, as the call count of 0 below confirms.
    EXPECT_EQ(failureOf([&] { checked.rotate(0); }), C::invalidStoredRevision);
    EXPECT_EQ(failureOf([&] { checked.revoke(0); }), C::invalidStoredRevision);
    EXPECT_EQ(failureOf([&] { checked.repairCorrupt(0); }), C::invalidStoredRevision);
    EXPECT_EQ(scripted->calls, 0);

    // A generator that returns too few bytes and one that throws end in the same case, and neither
    // leaves anything in the store.
    crypto->random = [](std::int64_t) { return Bytes(16, 2); };
    EXPECT_EQ(failureOf([&] { checked.loadOrCreate(); }), C::invalidGeneratedSecret);
    crypto->random = [](std::int64_t) -> Bytes { throw std::runtime_error("no entropy"); };
    EXPECT_EQ(failureOf([&] { checked.loadOrCreate(); }), C::invalidGeneratedSecret);
    EXPECT_FALSE(scripted->stored);
    crypto->random = nullptr;

    // Adding 1 to the largest revision would wrap round to 0, so the rotation is refused and the
    // stored value stays unchanged.
    scripted->stored = value(largest, 32);
    EXPECT_EQ(failureOf([&] { checked.rotate(largest); }), C::invalidStoredRevision);
    EXPECT_EQ(scripted->stored, value(largest, 32));
}

TEST_F(IPCPairingSecretLifecycleTest, AStoreThatDoesNotKeepWhatItWasGivenIsCaught) {
    auto scripted = std::make_shared<ScriptedStore>();
    IPCPairingSecretLifecycle checked(scripted, crypto);
    scripted->stored = value(3, 32);
    // The store claims success but answers with revision 3 where 4 is due, so the life cycle must
    // check the returned revision.
    scripted->onReplace = [](std::uint64_t expected, const SecretBytes& secret) {
        return IPCPairingSecretStoredValue{expected, secret};
    };
    EXPECT_EQ(failureOf([&] { checked.rotate(3); }), C::invalidStoredRevision);
    // Now the revision is the right one, 4, but the bytes are all 9 instead of the secret handed
    // over, which is a separate failure case.
    scripted->onReplace = [](std::uint64_t expected, const SecretBytes&) { return value(expected + 1, 32, 9); };
    EXPECT_EQ(failureOf([&] { checked.rotate(3); }), C::invalidStoreResult);
    // An empty answer is how a store says the expected revision no longer holds, so it becomes a
    // conflict.
    scripted->onReplace = [](std::uint64_t, const SecretBytes&) { return std::nullopt; };
    EXPECT_EQ(failureOf([&] { checked.rotate(3); }), C::conflict);
}

TEST(IPCPairingSecretStoredValueTest, SecretsCompareByLengthAndContentAndNeverPrint) {
    EXPECT_EQ(value(1, 0), value(1, 0));
    EXPECT_FALSE(value(1, 31) == value(1, 32));
    // One secret is a prefix of the other, so comparing only the shared length would wrongly call
    // them equal.
    EXPECT_FALSE(pairingSecretsEqual(SecretBytes(std::string("ab")), SecretBytes(std::string("abc"))));
    EXPECT_FALSE(value(1, 32) == value(2, 32));
    EXPECT_FALSE(value(1, 32, 1) == value(1, 32, 2));

    // Byte 0x41 is the letter A, which occurs nowhere in the type names or labels. Finding an A in
    // the printed text would mean that secret bytes had leaked into it.
    IPCPairingSecretStoredValue stored = value(7, 32, 0x41);
    EXPECT_EQ(stored.description(), "IPCPairingSecretStoredValue(revision: 7, secret: <redacted 32 bytes>)");
    std::ostringstream printed;
    printed << stored << IPCPairingSecretHandle::validated(stored);
    EXPECT_EQ(printed.str().find('A'), std::string::npos);
    EXPECT_EQ(IPCPairingSecretHandle::validated(stored).description(),
              "IPCPairingSecretHandle(revision: 7, secret: <redacted>)");
}

TEST(IPCPairingSecretRevisionCodecTest, EightBigEndianBytesAndNeverZero) {
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end. This comparison pins the byte order, which the round trips below could not do alone.
    EXPECT_EQ(IPCPairingSecretRevisionCodec::encode(1), std::string("\0\0\0\0\0\0\0\1", 8));
    EXPECT_EQ(IPCPairingSecretRevisionCodec::decode(IPCPairingSecretRevisionCodec::encode(0x0102030405060708)),
              0x0102030405060708u);
    EXPECT_EQ(IPCPairingSecretRevisionCodec::decode(IPCPairingSecretRevisionCodec::encode(largest)), largest);
    // Eight zero bytes have the right length but the forbidden value 0; the others have 7, 9 and 0
    // bytes and fail on length.
    for (const std::string& bytes : {std::string(8, '\0'), std::string(7, '\1'), std::string(9, '\1'), std::string()}) {
        EXPECT_EQ(failureOf([&] { IPCPairingSecretRevisionCodec::decode(bytes); }), C::invalidStoredRevision);
    }
    EXPECT_EQ(failureOf([&] { IPCPairingSecretRevisionCodec::encode(0); }), C::invalidStoredRevision);
}

}  // namespace
}  // namespace tavro
