/*
 * Builds an installation in a temporary folder, runs its programs with posix_spawn and exchanges
 * bytes with them over pipes; it can also play the application's end of the socket on a thread of
 * the test process. Spawned programs get the variables from environment(), which lead them to this
 * folder's runtime and state. The application's process id comes from the ready file in state(),
 * so stopApplication can also end one that another program started. Frames made by nativeFrame are
 * read back by parseFrames.
 */
#include "tests/bridge/bridge_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/platform/private_snapshot_writer.h"
#include "core/queue/jobs_file.h"
#include "core/queue/queue_messages.h"
#include "core/server/job_ipc_server.h"
#include "tests/support/queue_fixture.h"

extern char** environ;

namespace tavro::testkit {

namespace fs = std::filesystem;

// Puts the payload's length before it as four bytes, lowest first: 300 bytes give 2C 01 00 00.
std::string nativeFrame(std::string_view payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    frame.append(payload);
    return frame;
}

void writeSavedRows(const fs::path& jobsFile, std::size_t count) {
    std::vector<JobSummary> rows;
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back(sampleQueueRow("saved-" + std::to_string(i),
                                      i % 2 == 0 ? JobSummary::State::waiting : JobSummary::State::done));
    writeJobsFile(rows, jobsFile, posixPrivateFileSystem());
}

// writeSavedRows alternates waiting and finished rows, so a file yields this many only if each
// half of it fills its cap.
std::size_t bridgeListRows() {
    return static_cast<std::size_t>(JobIPCServerDefaults::maxUnfinishedJobs) + QueueLimits::hostListFinishedCap;
}

std::vector<nlohmann::json> parseFrames(std::string_view bytes) {
    std::vector<nlohmann::json> frames;
    while (bytes.size() >= 4) {
        std::uint32_t size = 0;
        // Without the cast to unsigned char, a byte of 0x80 or more would be sign-extended and set
        // the higher bits of the size.
        for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        // An incomplete frame at the end is dropped without an error. Malformed JSON in a complete
        // frame makes parse throw.
        if (bytes.size() < 4 + size) break;
        frames.push_back(nlohmann::json::parse(bytes.substr(4, size)));
        bytes.remove_prefix(4 + size);
    }
    return frames;
}

BridgeInstallation::BridgeInstallation() : folder_("tavro-bridge") {
    fs::create_directories(bin());
    fs::create_directories(state());
    fs::create_directory(runtime());
    // Set explicitly, because the mode of a new folder depends on the umask.
    fs::permissions(runtime(), fs::perms::owner_all);
    fs::permissions(folder_.path(), fs::perms::owner_all);
    fs::copy_file(TAVRO_HOST_PROGRAM, bin() / "TavroHost");
    fs::copy_file(TAVRO_SAFARI_PROGRAM, bin() / "TavroSafariExtension");
    fs::copy_file(TAVRO_TEST_BRIDGE_APP, bin() / "Tavro");
}

// Members are destroyed after this body, so the application is stopped while the folder object
// still exists.
BridgeInstallation::~BridgeInstallation() { stopApplication(); }

std::vector<std::string> BridgeInstallation::environment() const {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // Inherited values are left out, because with two entries of one name a program would
        // commonly find the first, which is not ours.
        if (text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("TAVRO_TEST_BRIDGE_STATE=")) continue;
        variables.push_back(text);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime().string());
    variables.push_back("TAVRO_TEST_BRIDGE_STATE=" + state().string());
    return variables;
}

namespace {

// The result points into the strings, so the vector must stay alive and unchanged until the spawn
// has returned. The final null ends the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::optional<pid_t> BridgeInstallation::waitForApplication(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream ready(state() / "ready");
        pid_t pid = 0;
        // The file may exist before its number is written; reading then fails and the loop tries
        // again.
        if (ready >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

pid_t BridgeInstallation::startApplication() {
    // A ready file left by an earlier run would otherwise be taken at once for the new
    // application's.
    fs::remove(state() / "ready");
    std::vector<std::string> argv{(bin() / "Tavro").string()};
    auto env = environment();
    auto argp = pointers(argv);
    auto envp = pointers(env);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0].c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0)
        throw std::runtime_error("the stand-in application did not start");
    const auto pid = waitForApplication(std::chrono::seconds(60));
    if (!pid) throw std::runtime_error("the stand-in application did not listen");
    application_ = *pid;
    return *pid;
}

void BridgeInstallation::stopApplication() {
    pid_t pid = application_;
    // No id is stored if the application was started by another program, so the ready file is
    // asked for it.
    if (pid <= 0) {
        std::ifstream ready(state() / "ready");
        if (!(ready >> pid)) return;
    }
    // Removed before the signal, so a later wait cannot pick up the id of the application being
    // stopped.
    fs::remove(state() / "ready");
    application_ = -1;
    if (::kill(pid, SIGTERM) != 0) return;
    // Our own child is reaped here; one the host started is not ours.
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        // This comes before the check with signal 0, because an exited child that has not been
        // reaped still answers that signal.
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        if (::kill(pid, 0) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, WNOHANG);
}

ProgramRun BridgeInstallation::run(const std::string& program, const std::string& input) const {
    int in[2], out[2];
    // The child keeps only the copies made as its descriptors 0 and 1. If it inherited the write
    // end of its own input, it would never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv{(bin() / program).string()};
    auto env = environment();
    auto argp = pointers(argv);
    auto envp = pointers(env);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    // The parent then closes its copies of the child's ends. While it held out[1], the read loop
    // below would never reach the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("the bridge program did not start");
    // Writes on a thread of its own, because with large data the program could block on a full
    // output pipe while we block on its full input pipe. Closing the descriptor afterwards ends
    // the program's input.
    std::jthread writer([fd = in[1], input] {
        std::string_view rest(input);
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    ProgramRun result;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Waiting starts only after the output is drained; a program blocked on a full pipe would
    // never exit.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program ended by a signal has no exit code and is given -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Poller manualPoller(std::shared_ptr<ManualMonotonicClock> clock) {
    return [clock](int fd, std::chrono::milliseconds timeout) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, 5000);
        // With a timeout of two minutes and no input, about 5 real seconds pass and the manual
        // clock moves by the full two minutes. If input arrives, the clock stays where it is.
        if (ready == 0) clock->advance(timeout);
        return ready > 0 ? 1 : ready;
    };
}

ScriptedApplication::ScriptedApplication(fs::path path, std::function<std::string(const std::string&)> script,
                                         bool hold)
    : path_(std::move(path)), script_(std::move(script)), hold_(hold) {
    listenFD_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns.
    if (::bind(listenFD_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listenFD_, 8) != 0)
        throw std::runtime_error("the scripted application could not listen");
    thread_ = std::jthread([this](std::stop_token token) {
        while (!token.stop_requested()) {
            pollfd entry{listenFD_, POLLIN, 0};
            // The short wait lets the loop notice a stop request within about 50 ms when no one
            // connects.
            if (::poll(&entry, 1, 50) <= 0) continue;
            const int client = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[65536];
            // The request ends when the client closes its sending side; until then this thread
            // serves no one else.
            for (;;) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // A connection without data is not recorded, but the script still runs with an empty
            // request.
            if (!request.empty()) {
                const std::lock_guard guard(mutex_);
                requests_.push_back(request);
            }
            const std::string reply = script_(request);
            std::string_view rest(reply);
            while (!rest.empty()) {
                // With MSG_NOSIGNAL a client that has already gone gives an error here instead of
                // a SIGPIPE, which could end the test process.
                const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            if (hold_) {
                const std::lock_guard guard(mutex_);
                held_.push_back(client);
            } else {
                ::close(client);
            }
        }
    });
}

ScriptedApplication::~ScriptedApplication() {
    thread_.request_stop();
    // The thread uses the listening socket and held_, so it must have ended before they are
    // closed; after the join no lock is needed.
    thread_.join();
    for (const int fd : held_) ::close(fd);
    ::close(listenFD_);
    ::unlink(path_.c_str());
}

std::vector<std::string> ScriptedApplication::requests() const {
    // Returns a copy made under the lock, as the thread may be adding a request meanwhile.
    const std::lock_guard guard(mutex_);
    return requests_;
}

}  // namespace tavro::testkit
