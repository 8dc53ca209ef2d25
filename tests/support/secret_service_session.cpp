/*
 * Starts a private session bus with a keyring daemon and points this process's environment at it.
 * shared() calls start(), which forks dbus-run-session and blocks on a pipe until the script
 * prints the bus address, which it does once the secrets name is owned. Since the address is
 * published through the environment, shared() has to come before the first connection to the
 * session bus. The destructor ends the process group and deletes the folder.
 */
#include "tests/support/secret_service_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace tavro::testkit {

namespace {

// Runs inside the private bus: the keyring daemon with an unlocked login
// collection, the bus address once the Secret Service name is owned, then a
// watch on the test process that ends everything when it goes.
constexpr const char* sessionScript = R"(
printf 'tavro-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  tries=$((tries + 1))
  if [ "$tries" -gt 400 ]; then kill "$keyring"; exit 1; fi
  sleep 0.05
done
printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS"
while kill -0 "$TAVRO_TEST_PID" 2>/dev/null; do sleep 1; done
kill "$keyring"
)";

}  // namespace

SecretServiceSession* SecretServiceSession::shared() {
    static std::unique_ptr<SecretServiceSession> session;
    static std::string failure;
    // A failed start leaves its reason in `failure`, so later calls do not try again; each fails
    // its own test with the same text.
    if (!session && failure.empty()) {
        auto candidate = std::unique_ptr<SecretServiceSession>(new SecretServiceSession());
        // A candidate that failed is destroyed at the end of this block, which ends a half-started
        // child and removes its folder.
        if (candidate->start(failure)) session = std::move(candidate);
        if (!session && failure.empty()) failure = "the Secret Service did not start";
    }
    if (!session) ADD_FAILURE() << failure;
    return session.get();
}

bool SecretServiceSession::start(std::string& failure) {
    char pattern[] = "/tmp/tavro-secret-service-XXXXXX";
    if (!::mkdtemp(pattern)) {
        failure = "mkdtemp failed";
        return false;
    }
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "home" / "data");
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        failure = "pipe failed";
        return false;
    }
    // Everything the child needs is prepared before fork(): between fork and
    // exec only async-signal-safe calls are made.
    const std::vector<std::pair<std::string, std::string>> overrides{
        {"HOME", (folder_ / "home").string()},
        {"XDG_DATA_HOME", (folder_ / "home" / "data").string()},
        {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
        {"TAVRO_TEST_PID", std::to_string(::getpid())},
    };
    // Replaced names are left out first so that none appears twice: an inherited HOME is dropped
    // here and the temporary one added below. The outer bus address is dropped without a
    // substitute, since dbus-run-session sets its own.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const auto name = variable.substr(0, variable.find('='));
        bool replaced = name == "DBUS_SESSION_BUS_ADDRESS";
        for (const auto& [key, value] : overrides) replaced = replaced || name == key;
        if (!replaced) environment.emplace_back(variable);
    }
    for (const auto& [key, value] : overrides) environment.push_back(key + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings of `environment`, which must not change from here until
    // the fork.
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const char* argv[] = {"dbus-run-session", "--", "sh", "-c", sessionScript, nullptr};
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    // The child moves into a process group of its own, so the destructor can signal the shell, the
    // bus and the daemon together through the negative id.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvpe(argv[0], const_cast<char**>(argv), envp.data());
        ::_exit(127);
    }
    ::close(null);
    ::close(output[1]);
    std::string line;
    char c;
    while (::read(output[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(output[0]);
    // An empty line means the pipe closed before an address came: the exec failed, or the script
    // gave up after 400 sleeps of 0.05 s, at least 20 seconds. A failed fork ends here too, as the
    // parent has closed its own write end.
    if (pid_ < 0 || line.empty()) {
        failure = "dbus-run-session with gnome-keyring-daemon did not start (scripts/setup installs them)";
        return false;
    }
    busAddress_ = line;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
    return true;
}

SecretServiceSession::~SecretServiceSession() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        // waitpid covers only the group's leader; the SIGKILL after it is for members that are
        // still there.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::kill(-pid_, SIGKILL);
    }
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tavro
