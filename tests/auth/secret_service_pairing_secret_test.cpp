// The pairing-secret life cycle against a real Secret Service
// (gnome-keyring-daemon on a private session bus), including two processes
// that rotate the same secret at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "core/auth/ipc_pairing_secret_lifecycle.h"
#include "core/auth/ipc_pairing_secret_revision_codec.h"
#include "core/auth/pairing_secret_store.h"
#include "core/platform/secret_service_password_store.h"
#include "tests/support/secret_service_session.h"

// Handed to posix_spawn so that the child process runs with the same environment as the test.
extern char** environ;

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;

using C = IPCPairingSecretLifecycleError::Case;
namespace Status = GenericPasswordStatus;

const std::string accessGroup = "AB12CD34EF.com.tavro.ipc";

// Each test works on items of its own service name, so tests that share the
// process's Secret Service never see each other's items.
std::string uniqueService() {
    // The process ID keeps test processes running at the same time apart, and the counter
    // separates the tests within one process.
    static std::atomic<int> counter{0};
    return "com.tavro.test." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

class SecretServicePairingSecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = SecretServiceSession::shared();
        // Skipping in SetUp also keeps the test body from running, so the tests can use items
        // without testing for a missing session.
        if (!session) GTEST_SKIP();
        // The rotation processes receive this same path, so their stores and the one here work
        // with one lock file.
        lockFile = session->folder() / "secret-store.lock";
        items = std::make_shared<SecretServicePasswordStore>(lockFile);
    }
    // Each call builds a new store over the same items and service name. Two life cycles made from
    // it share what is stored but no pairing store object.
    std::shared_ptr<PairingSecretStore> pairingStore() {
        return std::make_shared<PairingSecretStore>(
            PairingSecretConfiguration(service, "pairing-secret-v1", accessGroup), items);
    }

    SecretServiceSession* session = nullptr;
    std::filesystem::path lockFile;
    std::shared_ptr<SecretServicePasswordStore> items;
    // GoogleTest constructs a new fixture for each test, so this initializer gives each one a
    // fresh name.
    std::string service = uniqueService();
};

// Only life-cycle errors are turned into a case. Other exceptions pass through and fail the test.
template <typename Call>
std::optional<C> failureOf(Call&& call) {
    try {
        call();
    } catch (const IPCPairingSecretLifecycleError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST_F(SecretServicePairingSecretTest, TheLifeCycleRunsAgainstTheSecretService) {
    IPCPairingSecretLifecycle lifecycle(pairingStore(), std::make_shared<SystemIPCCryptography>());
    EXPECT_EQ(lifecycle.status(), IPCPairingSecretStatus::missing());
    const IPCPairingSecretHandle created = lifecycle.loadOrCreate();
    EXPECT_EQ(created.revision(), 1u);

    // A second life cycle, as another program of the user would have, reads
    // the same secret.
    IPCPairingSecretLifecycle other(pairingStore(), std::make_shared<SystemIPCCryptography>());
    EXPECT_EQ(other.loadRequired(), created);

    const IPCPairingSecretHandle rotated = lifecycle.rotate(1);
    EXPECT_EQ(rotated.revision(), 2u);
    // The second life cycle has already read revision 1, so this shows that it reads the stored
    // item again instead of keeping its earlier answer.
    EXPECT_EQ(other.loadRequired(), rotated);
    EXPECT_EQ(failureOf([&] { other.rotate(1); }), C::conflict);

    // A damaged item (16 bytes) is reported and repaired under its revision.
    const GenericPasswordQuery query{service, "pairing-secret-v1", accessGroup, IPCPairingSecretRevisionCodec::encode(2)};
    // Only the value is changed; nullopt leaves the revision attribute alone, which is why the
    // status below can still name revision 2.
    ASSERT_EQ(items->updateItem(query, GenericPasswordChange{std::string(16, 'x'), std::nullopt}), Status::success);
    EXPECT_EQ(other.status(), IPCPairingSecretStatus::corrupt(2));
    // Repair raises the revision from 2 to 3, and the first life cycle then loads the repaired
    // secret too.
    const IPCPairingSecretHandle repaired = other.repairCorrupt(2);
    EXPECT_EQ(repaired.revision(), 3u);
    EXPECT_EQ(lifecycle.loadRequired(), repaired);

    lifecycle.revoke(3);
    EXPECT_EQ(other.status(), IPCPairingSecretStatus::missing());
    EXPECT_EQ(failureOf([&] { other.revoke(3); }), C::notFound);
}

TEST_F(SecretServicePairingSecretTest, ItemsMatchByIdentityGroupAndGenericAttribute) {
    // The missing generic attribute places no condition on the item. A missing access group is
    // different: the ungrouped query below doesn't find the grouped item.
    const GenericPasswordQuery grouped{service, "a", accessGroup, std::nullopt};
    const GenericPasswordQuery ungrouped{service, "a", std::nullopt, std::nullopt};
    GenericPasswordAttributes attributes;
    // Explicit lengths keep the zero bytes here and in the value, so the later comparison shows
    // that binary data comes back whole.
    attributes.generic = std::string("\0\1", 2);
    ASSERT_EQ(items->add(grouped, std::string("v\0w", 3), attributes), Status::success);
    // The value and attributes differ from the first item, yet it counts as a duplicate, because
    // service, account and group alone identify it.
    EXPECT_EQ(items->add(grouped, "other", {}), Status::duplicateItem);
    EXPECT_EQ(items->find(ungrouped), Status::itemNotFound);

    std::optional<GenericPasswordItem> item;
    ASSERT_EQ(items->copyItem(grouped, item), Status::success);
    EXPECT_EQ(item, (GenericPasswordItem{std::string("v\0w", 3), std::string("\0\1", 2)}));

    // Asks for generic bytes 0, 2 while the item holds 0, 1, so neither the update nor the removal
    // may touch it.
    GenericPasswordQuery stale = grouped;
    stale.generic = std::string("\0\2", 2);
    EXPECT_EQ(items->updateItem(stale, GenericPasswordChange{"new", std::nullopt}), Status::itemNotFound);
    EXPECT_EQ(items->remove(stale), Status::itemNotFound);
    GenericPasswordQuery current = grouped;
    current.generic = std::string("\0\1", 2);
    // Replaces the value and moves the generic bytes from 0, 1 to 0, 2 in one update. From here on
    // the query named stale is the one that matches, and the read and removal below succeed
    // through it.
    EXPECT_EQ(items->updateItem(current, GenericPasswordChange{"new", std::string("\0\2", 2)}), Status::success);
    std::optional<std::string> value;
    EXPECT_EQ(items->copyValue(stale, value), Status::success);
    EXPECT_EQ(value, "new");
    EXPECT_EQ(items->remove(stale), Status::success);
    EXPECT_EQ(items->find(grouped), Status::itemNotFound);
}

// One rotating process: reports "ready" once it read the status, rotates
// when told.
class RotationProcess {
public:
    RotationProcess(const std::filesystem::path& lockFile, const std::string& service, std::uint64_t expected) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the original pipe ends out of spawned programs. Without it a second
        // child would inherit the first one's write end, and closing go_ here would no longer give
        // the first child end of input.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates on standard input and output don't carry the close-on-exec flag, so these
        // two ends survive into the new program.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string revision = std::to_string(expected);
        // The child takes its arguments by position: lock file, service, access group and expected
        // revision, with the null pointer that ends argv.
        const char* argv[] = {TAVRO_TEST_SECRET_ROTATION, lockFile.c_str(), service.c_str(), accessGroup.c_str(),
                              revision.c_str(), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        go_ = in[1];
        output_ = out[0];
    }
    // Input is closed before waiting, so a child still blocked on reading gets end of file instead
    // of holding up waitpid. The pid_ test skips the wait when no process was started.
    ~RotationProcess() {
        ::close(go_);
        ::close(output_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // Blocks until a newline or the end of output. The constructor closed this process's copy of
    // the write end, so a child that exits early gives a short or empty text rather than an
    // endless wait.
    std::string line() {
        std::string text;
        // Reading one byte at a time takes nothing beyond the newline, so the next call starts
        // exactly at the following line.
        char c;
        while (::read(output_, &c, 1) == 1 && c != '\n') text.push_back(c);
        return text;
    }
    void go() { EXPECT_EQ(::write(go_, "g", 1), 1); }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int output_ = -1;
};

TEST_F(SecretServicePairingSecretTest, OfTwoProcessesRotatingAtOnceExactlyOneWins) {
    IPCPairingSecretLifecycle lifecycle(pairingStore(), std::make_shared<SystemIPCCryptography>());
    std::uint64_t revision = lifecycle.loadOrCreate().revision();
    for (int round = 0; round < 5; ++round) {
        RotationProcess first(lockFile, service, revision);
        RotationProcess second(lockFile, service, revision);
        // Both children must have read the same revision before either is released. Otherwise one
        // could finish first, and the other would start from the new revision without any race.
        ASSERT_EQ(first.line(), "ready");
        ASSERT_EQ(second.line(), "ready");
        first.go();
        second.go();
        std::vector<std::string> outcomes{first.line(), second.line()};
        // Either process may win, so the order is not fixed. Sorting puts conflict before rotated,
        // and in the first round the expected pair is "conflict" and "rotated 2".
        std::sort(outcomes.begin(), outcomes.end());
        EXPECT_EQ(outcomes, (std::vector<std::string>{"conflict", "rotated " + std::to_string(revision + 1)}))
            << "round " << round;
        // Two attempts raise the revision by just one. The five rounds go from 1 to 6, and the
        // status check confirms the stored revision after each.
        ++revision;
        EXPECT_EQ(lifecycle.status(), IPCPairingSecretStatus::ready(revision));
    }
}

}  // namespace
}  // namespace tavro
