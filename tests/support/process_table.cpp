/*
 * Answers questions about processes by reading Linux's /proc directly. The process queries rest on
 * readProcStat, either for one pid or through forEachProcess for the whole table. The listening
 * check joins two sources instead, matching socket inodes in the kernel's TCP table with a
 * process's open descriptors. Each answer is a snapshot that can be outdated as soon as it is
 * returned.
 */
#include "tests/support/process_table.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tavro::testkit {

namespace {

struct ProcStat {
    char state = 0;
    long parent = 0;
    long group = 0;
};

// Raw reads: a process can vanish between opening its entry and reading it,
// and a stream would throw on that instead of reporting it.
std::optional<ProcStat> readProcStat(long pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string text(buffer, static_cast<std::size_t>(n));
    // The program name stands in parentheses and may itself hold spaces or ")", so the last one is
    // searched for. From "42 (a) b) S 1 42" the rest is "S 1 42": state, parent and group.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    ProcStat stat;
    rest >> stat.state >> stat.parent >> stat.group;
    if (!rest) return std::nullopt;
    return stat;
}

// A process that has ended but is not yet reaped still has an entry, in state Z, and must not
// count as running.
bool isLive(const ProcStat& stat) { return stat.state != 'Z' && stat.state != 'X'; }

template <class F>
void forEachProcess(F&& visit) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps names that are numbers from start to end: "123" passes, while "self" and "12a" are
        // skipped.
        if (end == entry->d_name || *end != '\0') continue;
        // A process that vanished since the listing has no stat and is passed over.
        if (auto stat = readProcStat(pid)) visit(static_cast<pid_t>(pid), *stat);
    }
    ::closedir(proc);
}

// Inodes of the sockets listening on address:port, from the kernel's table,
// which prints the address as the raw 32-bit value in hexadecimal.
std::set<unsigned long> listeningInodes(const std::string& address, int port) {
    in_addr raw{};
    if (::inet_pton(AF_INET, address.c_str(), &raw) != 1) return {};
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%08X:%04X", raw.s_addr, static_cast<unsigned>(port));
    std::set<unsigned long> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 0A marks a listening socket; connections accepted on the same local address and
        // port have other states.
        if (fields && local == wanted && state == "0A") inodes.insert(inode);
    }
    return inodes;
}

}  // namespace

bool processIsRunning(pid_t pid) {
    const auto stat = readProcStat(pid);
    return stat && isLive(*stat);
}

// Polls every 20 ms and looks before checking the time, so a process already gone gives true even
// with a zero limit. A zombie counts as ended, so nobody needs to reap it first.
bool processEndsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (processIsRunning(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<pid_t> zombieChildren() {
    std::vector<pid_t> found;
    const long self = ::getpid();
    forEachProcess([&](pid_t pid, const ProcStat& stat) {
        if (stat.parent == self && stat.state == 'Z') found.push_back(pid);
    });
    return found;
}

std::vector<pid_t> liveMembersOfGroup(pid_t group) {
    std::vector<pid_t> found;
    forEachProcess([&](pid_t pid, const ProcStat& stat) {
        if (stat.group == group && isLive(stat)) found.push_back(pid);
    });
    return found;
}

std::optional<pid_t> waitForPidFile(const std::filesystem::path& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(path);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The final newline shows that the number is complete. Without this check, "12" from a
        // half-written "1234\n" would be taken for the pid.
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Only IPv4 addresses in dotted form can match. It also gives false when the process's descriptor
// folder cannot be opened, for example because the process has ended.
bool processListensOn(pid_t pid, const std::string& address, int port) {
    const auto inodes = listeningInodes(address, port);
    if (inodes.empty()) return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(fds)) {
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1);
        // "." and ".." are not links, so reading them fails and they are skipped here.
        if (n <= 0) continue;
        // readlinkat adds no terminator; the size passed to it leaves room for this one.
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.contains(inode)) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

}  // namespace tavro::testkit
