/*
 * Starts real programs that connect to a Unix socket, observes each accepted connection through
 * SocketPeerPolicy, and checks whether the observation is accepted or for which reason it is
 * refused. The process tests put an Install and a Listener in one temporary folder, start a Peer
 * with the socket path as its argument, then call accept, which returns once the peer has written
 * a byte. From there the observation goes through decide, which compares it with this process's
 * own user and group and the paths from Install::expected. The remaining tests start no process
 * and give the policies hand-made values.
 */
#include "core/auth/socket_peer_policy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/auth/unix_peer_identity.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;

namespace fs = std::filesystem;
using Reason = SocketPeerRejectionReason;
using testkit::TempFolder;

// A listening Unix socket in a folder anyone may enter, so a peer of
// another user can connect too.
class Listener {
public:
    explicit Listener(const fs::path& folder) : path_(folder / "s.sock") {
        // Close-on-exec keeps the listening socket out of the peers that are spawned later, so
        // this object holds the only copy.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        // Bind creates the socket file with a mode reduced by the umask, so the mode can be
        // widened only after this call. Connecting needs write permission on that file.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::chmod(path_.c_str(), 0777);
        // A peer may be started only after this: a connect to a bound socket that does not listen
        // yet is refused.
        EXPECT_EQ(::listen(fd_, 8), 0);
    }
    ~Listener() { ::close(fd_); }
    const fs::path& path() const { return path_; }
    // The accepted connection, after its first byte arrived (the peer is
    // connected and running).
    int accept() const {
        // Waits without a time limit for a peer to connect. The caller owns the returned
        // descriptor and has to close it.
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        char byte;
        // A peer that connects and exits without writing gives 0 here, which fails the test
        // instead of passing for a running peer.
        EXPECT_EQ(::read(connection, &byte, 1), 1);
        return connection;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// A peer program started directly; reaped when the test ends.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        // The pointers lead into the caller's strings, which live until the constructor returns
        // and so outlast the spawn. The cast is needed because posix_spawn takes an array of
        // non-const char pointers.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // posix_spawn does not search PATH, so the first argument has to be the path of the
        // program.
        EXPECT_EQ(::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ), 0);
    }
    ~Peer() { reap(); }
    pid_t pid() const { return pid_; }
    // Waits without a time limit, so the process must end by itself. Clearing pid_ makes a second
    // call do nothing; otherwise the destructor, after an explicit reap, would wait on a number
    // that no longer belongs to this peer.
    void reap() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// An install folder with the application and, optionally, the host program
// (a copy of the test peer) in its bin/.
struct Install {
    explicit Install(const fs::path& root) : bin(root / "Tavro" / "bin") {
        fs::create_directories(bin);
        // The umask limits the mode of newly created folders. A peer running as another user needs
        // search permission on each level down to bin/ to start its program and reach the socket.
        fs::permissions(root, fs::perms::all);
        fs::permissions(root / "Tavro", fs::perms::all);
        fs::permissions(bin, fs::perms::all);
        // Both programs are copies of one file, so they differ in name and path but not in
        // content.
        fs::copy_file(TAVRO_TEST_SOCKET_PEER, bin / "TavroHost");
        fs::copy_file(TAVRO_TEST_SOCKET_PEER, bin / "Stranger");
    }
    // The application path is passed as text; no file of that name is created in bin/. With no
    // explicit host path and no extra paths, the list holds what follows from the application's
    // location, and the true flag adds the extension's path to the host's.
    std::vector<std::string> expected() const {
        return SocketPeerPolicy::expectedHostPaths((bin / "Tavro").string(), std::nullopt, true, {});
    }
    fs::path bin;
};

// Uses this process's effective ids as the current user and group. A spawned peer inherits them
// and so matches, unless it changes its ids first.
SocketPeerDecision decide(const SocketPeerObservation& peer, const std::vector<std::string>& expected) {
    return SocketPeerPolicy::evaluate(peer, ::geteuid(), ::getegid(), expected);
}

TEST(SocketPeerPolicyTest, ObservesARealPeerAndAcceptsOnlyTheHostInstalledBesideTheApplication) {
    TempFolder root("tavro-peer");
    const Install install(root.path());
    const Listener listener(root.path());

    const Peer host({(install.bin / "TavroHost").string(), listener.path().string()});
    const int connection = listener.accept();
    const SocketPeerObservation observed = SocketPeerPolicy::observeSocketPeer(connection);
    EXPECT_EQ(observed.processID, host.pid());
    EXPECT_EQ(observed.effectiveUserID, ::geteuid());
    EXPECT_EQ(observed.effectiveGroupID, ::getegid());
    // The system reports a running program by its resolved path. The expected text is normalized
    // too, as the temporary folder may itself be reached through a link.
    EXPECT_EQ(observed.executablePath, SocketPeerPolicy::normalizePath((install.bin / "TavroHost").string()));
    EXPECT_TRUE(decide(observed, install.expected()).accepted());
    EXPECT_EQ(SocketPeerPolicy::resolveExecutablePath(host.pid()), observed.executablePath);

    const UnixPeerIdentity identity = UnixPeerIdentityObserver::observe(connection);
    // The fields are in the order user, group, process.
    EXPECT_EQ(identity, (UnixPeerIdentity{::geteuid(), ::getegid(), host.pid()}));
    EXPECT_TRUE(UnixPeerIdentityPolicy::matchesCurrentUser(identity));
    ::close(connection);

    const Peer stranger({(install.bin / "Stranger").string(), listener.path().string()});
    const int second = listener.accept();
    // This peer has the same user, group, folder and file content as the accepted one, so its path
    // alone causes the refusal.
    EXPECT_EQ(decide(SocketPeerPolicy::observeSocketPeer(second), install.expected()),
              SocketPeerDecision::reject(Reason::unexpectedExecutablePath));
    ::close(second);
}

TEST(SocketPeerPolicyTest, APeerOfAnotherUserIsRefusedBeforeItsProgramCounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
    TempFolder root("tavro-peer");
    const Install install(root.path());
    const Listener listener(root.path());

    // setpriv changes its ids and then executes the program in the same process, so the connecting
    // peer keeps the process id that posix_spawn returned.
    const Peer other({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      (install.bin / "TavroHost").string(), listener.path().string()});
    const int connection = listener.accept();
    const SocketPeerObservation observed = SocketPeerPolicy::observeSocketPeer(connection);
    EXPECT_EQ(observed.effectiveUserID, 65534u);
    EXPECT_EQ(observed.processID, other.pid());
    // The group differs as well and the path is an expected one, yet the user is the reason given:
    // that rule is applied first.
    EXPECT_EQ(decide(observed, install.expected()), SocketPeerDecision::reject(Reason::userMismatch));
    EXPECT_FALSE(UnixPeerIdentityPolicy::matchesCurrentUser(UnixPeerIdentityObserver::observe(connection)));
    ::close(connection);
}

TEST(SocketPeerPolicyTest, AProgramDeletedOrAProcessGoneSinceConnectingHasNoExecutable) {
    TempFolder root("tavro-peer");
    const Install install(root.path());
    const Listener listener(root.path());

    // The host was replaced on disk after it started: what runs is no longer
    // the file at that path.
    {
        const Peer host({(install.bin / "TavroHost").string(), listener.path().string()});
        const int connection = listener.accept();
        // The process keeps running from the removed file, but the path no longer names what it
        // executes, so neither lookup below may return it.
        fs::remove(install.bin / "TavroHost");
        const SocketPeerObservation observed = SocketPeerPolicy::observeSocketPeer(connection);
        EXPECT_EQ(observed.executablePath, std::nullopt);
        EXPECT_EQ(SocketPeerPolicy::resolveExecutablePath(host.pid()), std::nullopt);
        // A file now exists at the expected path again. The decision still refuses, because it
        // uses the observation made earlier and not what is on disk now. The next block also needs
        // this file to start its host.
        fs::copy_file(TAVRO_TEST_SOCKET_PEER, install.bin / "TavroHost");
        EXPECT_EQ(decide(observed, install.expected()), SocketPeerDecision::reject(Reason::unresolvedExecutablePath));
        ::close(connection);
    }
    // The peer exited and was reaped before it was looked at: its number may
    // already name another process, so nothing is read for it.
    {
        Peer host({(install.bin / "TavroHost").string(), listener.path().string()});
        const int connection = listener.accept();
        ::shutdown(connection, SHUT_RDWR);
        // An exited process keeps its number until it is waited for, so the peer has to be reaped
        // before the observation. The shutdown above ends the connection for the peer, while the
        // descriptor stays open to be observed.
        host.reap();
        const SocketPeerObservation observed = SocketPeerPolicy::observeSocketPeer(connection);
        // The kernel recorded the credentials when the peer connected, so the process id can still
        // be read from the socket after the process is gone.
        EXPECT_GT(observed.processID, 0);
        EXPECT_EQ(observed.executablePath, std::nullopt);
        ::close(connection);
    }
}

TEST(SocketPeerPolicyTest, ObservationFailuresCarryTheirCase) {
    EXPECT_EQ(
        [] {
            try {
                UnixPeerIdentityObserver::observe(-1);
            } catch (const UnixPeerIdentityError& error) {
                return error;
            }
            // Reached if observe does not throw. This error differs from the expected one, so a
            // missing exception fails the comparison.
            return UnixPeerIdentityError::invalidIdentity();
        }(),
        UnixPeerIdentityError::invalidDescriptor());
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    try {
        // A pipe end is a valid descriptor, so it gets past the check that refuses -1 and fails in
        // the credential lookup, whose errno the error carries.
        SocketPeerPolicy::observeSocketPeer(pipeEnds[0]);
        ADD_FAILURE() << "a pipe has no peer credentials";
    } catch (const UnixPeerIdentityError& error) {
        EXPECT_EQ(error, UnixPeerIdentityError::credentialLookupFailed(ENOTSOCK));
        EXPECT_EQ(error.userMessage(), "Could not read Unix peer credentials (errno " + std::to_string(ENOTSOCK) + ").");
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(SocketPeerPolicyTest, EvaluateAppliesItsRulesInOrder) {
    TempFolder root("tavro-peer");
    const Install install(root.path());
    fs::create_symlink(install.bin / "TavroHost", root.path() / "host-link");
    const std::string host = (install.bin / "TavroHost").string();
    // Fixed ids work under any account here, because evaluate receives the current user and group
    // as arguments.
    const std::uint32_t user = 501;
    const std::uint32_t group = 20;
    struct Case {
        const char* name;
        SocketPeerObservation peer;
        std::optional<std::uint32_t> currentGroup;
        std::vector<std::string> expected;
        SocketPeerDecision decision;
    };
    const std::vector<std::string> all = install.expected();
    // The rules run in the order process id, user, group, readable path, expected path. The second
    // row shows it: user 502, group 21 and no path break three rules, and userMismatch is
    // reported. A group unknown on either side skips the group rule, whereas a missing path is
    // refused. The last two rows are accepted because the peer's path is normalized before it is
    // compared.
    const Case cases[] = {
        {"pid 0 despite a matching peer", {user, group, 0, host}, group, all,
         SocketPeerDecision::reject(Reason::invalidProcessID)},
        {"another user before group and path", {user + 1, group + 1, 7, std::nullopt}, group, all,
         SocketPeerDecision::reject(Reason::userMismatch)},
        {"another group", {user, group + 1, 7, host}, group, all, SocketPeerDecision::reject(Reason::groupMismatch)},
        {"peer group unknown", {user, std::nullopt, 7, host}, group, all, SocketPeerDecision::accept()},
        {"own group unknown", {user, group + 1, 7, host}, std::nullopt, all, SocketPeerDecision::accept()},
        {"no path", {user, group, 7, std::nullopt}, group, all,
         SocketPeerDecision::reject(Reason::unresolvedExecutablePath)},
        {"relative path", {user, group, 7, "bin/TavroHost"}, group, all,
         SocketPeerDecision::reject(Reason::unresolvedExecutablePath)},
        {"path with NUL", {user, group, 7, host + std::string(1, '\0')}, group, all,
         SocketPeerDecision::reject(Reason::unresolvedExecutablePath)},
        {"empty expected list", {user, group, 7, host}, group, {},
         SocketPeerDecision::reject(Reason::unexpectedExecutablePath)},
        {"through a link to the host", {user, group, 7, (root.path() / "host-link").string()}, group, all,
         SocketPeerDecision::accept()},
        {"with dot components", {user, group, 7, (install.bin / ".." / "bin" / "." / "TavroHost").string()}, group,
         all, SocketPeerDecision::accept()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SocketPeerPolicy::evaluate(c.peer, user, c.currentGroup, c.expected), c.decision) << c.name;
    }
    EXPECT_EQ(rawValue(Reason::unresolvedExecutablePath), "unresolvedExecutablePath");
}

TEST(SocketPeerPolicyTest, ExpectedPathsFollowTheLayoutAroundTheApplication) {
    const std::string bundle = "/Applications/A.app/Contents";
    // From Contents/MacOS/A the host is looked for in the same folder, and the extension in the
    // PlugIns folder beside MacOS.
    EXPECT_EQ(SocketPeerPolicy::expectedHostPaths(bundle + "/MacOS/A", std::nullopt, true, {}),
              (std::vector<std::string>{
                  bundle + "/MacOS/TavroHost",
                  bundle + "/PlugIns/TavroSafariExtension.appex/Contents/MacOS/TavroSafariExtension"}));
    EXPECT_EQ(SocketPeerPolicy::expectedSafariExtensionPath("/opt/x/Tavro"),
              "/opt/x/TavroSafariExtension.appex/Contents/MacOS/TavroSafariExtension");
    // An install folder keeps all three programs side by side in bin/.
    EXPECT_EQ(SocketPeerPolicy::expectedSafariExtensionPath("/home/u/.local/opt/Tavro/bin/Tavro"),
              "/home/u/.local/opt/Tavro/bin/TavroSafariExtension");
    // A bare name has no folder to derive a path from.
    EXPECT_EQ(SocketPeerPolicy::expectedSafariExtensionPath("Tavro"), std::nullopt);

    const std::string app = "/opt/t/bin/Tavro";
    // The derived path, the explicit path and the spelling with a dot component all normalize to
    // /opt/t/bin/TavroHost, which is listed once, in first place. Other file names, relative
    // paths, empty text and text containing NUL are dropped. The length 13 counts the 12
    // characters of /x/TavroHost and the NUL, which a plain literal would lose.
    EXPECT_EQ(SocketPeerPolicy::expectedHostPaths(app, std::string("/opt/t/bin/TavroHost"), false,
                                                  {"/opt/t/bin/./TavroHost", "/elsewhere/TavroHost",
                                                   "/elsewhere/Other", "relative/TavroHost",
                                                   std::string("/x/TavroHost\0", 13), "",
                                                   "/elsewhere/TavroSafariExtension"}),
              (std::vector<std::string>{"/opt/t/bin/TavroHost", "/elsewhere/TavroHost",
                                        "/elsewhere/TavroSafariExtension"}));
    // An explicit path counts only if its file name is a known one, so Helper is ignored and the
    // derived path remains.
    EXPECT_EQ(SocketPeerPolicy::expectedHostPaths(app, std::string("/other/Helper"), false, {}),
              (std::vector<std::string>{"/opt/t/bin/TavroHost"}));
    EXPECT_EQ(SocketPeerPolicy::expectedHostPaths("", std::string("/other/TavroHost"), false, {}),
              (std::vector<std::string>{"/other/TavroHost"}));
}

TEST(SocketPeerPolicyTest, NormalizePathResolvesLinksAsFarAsTheyExist) {
    TempFolder root("tavro-peer");
    fs::create_directories(root.path() / "real");
    fs::create_directory_symlink(root.path() / "real", root.path() / "link");
    const std::string real = fs::canonical(root.path() / "real").string();
    // The link is replaced by its target, the missing folder is cancelled by the dot-dot after it,
    // and x is kept although it does not exist.
    EXPECT_EQ(SocketPeerPolicy::normalizePath((root.path() / "link" / "missing" / ".." / "x").string()), real + "/x");
    EXPECT_EQ(SocketPeerPolicy::normalizePath("/a//b/./c/"), "/a/b/c");
    EXPECT_EQ(SocketPeerPolicy::normalizePath("/"), "/");
    EXPECT_EQ(SocketPeerPolicy::normalizePath(""), std::nullopt);
    EXPECT_EQ(SocketPeerPolicy::normalizePath("a/b"), std::nullopt);
    EXPECT_EQ(SocketPeerPolicy::normalizePath(std::string("/a\0b", 4)), std::nullopt);
    // The link names itself, so resolving it never ends in a file. The result is no path at all,
    // not a partly resolved one.
    fs::create_symlink(root.path() / "loop", root.path() / "loop");
    EXPECT_EQ(SocketPeerPolicy::normalizePath((root.path() / "loop" / "x").string()), std::nullopt);
}

TEST(SocketPeerPolicyTest, MatchesCurrentUserNeedsTheSameGroupToo) {
    // Process 5 need not exist or belong to this user: the ids are compared without looking the
    // process up.
    EXPECT_TRUE(UnixPeerIdentityPolicy::matchesCurrentUser({::geteuid(), ::getegid(), 5}));
    EXPECT_FALSE(UnixPeerIdentityPolicy::matchesCurrentUser({::geteuid(), ::getegid() + 1, 5}));
    EXPECT_FALSE(UnixPeerIdentityPolicy::matchesCurrentUser({::geteuid() + 1, ::getegid(), 5}));
    // User and group 0 are valid ids, those of root; the process id 0 is what makes this identity
    // invalid.
    EXPECT_FALSE(UnixPeerIdentityPolicy::isValid({0, 0, 0}));
    EXPECT_EQ(SocketPeerPolicy::resolveExecutablePath(0), std::nullopt);
    EXPECT_EQ(SocketPeerPolicy::resolveExecutablePath(::getpid()),
              SocketPeerPolicy::normalizePath(fs::read_symlink("/proc/self/exe").string()));
}

}  // namespace
}  // namespace tavro
