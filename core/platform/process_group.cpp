/*
 * Answers whether a process group still has running members by scanning the numeric entries of
 * /proc and parsing each one's stat line. The scan stops at the first match. Entries that cannot
 * be read or parsed are skipped, while a /proc that cannot be opened gives no answer rather than
 * false.
 */
#include "core/platform/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavro {

namespace {

// Reads "/proc/<pid>/stat": "pid (comm) state ppid pgrp ...". The command
// name may hold spaces and parentheses, so the fields after it are found from
// the last ')'.
bool readState(const char* pidText, char& state, long& group) {
    std::string path = std::string("/proc/") + pidText + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    // For "42 (a) b) S 1 40 40" the last ')' precedes " S", so the state is 'S', the parent 1 and
    // the group 40.
    const char* close = std::strrchr(buffer, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0') return false;
    state = close[2];
    const char* rest = close + 3;
    char* end = nullptr;
    std::strtol(rest, &end, 10);  // ppid
    if (end == rest) return false;
    rest = end;
    group = std::strtol(rest, &end, 10);
    return end != rest;
}

}  // namespace

std::optional<bool> processGroupHasLiveMembers(pid_t group, pid_t except) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    bool found = false;
    while (dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        // Process folders have purely numeric names; this and the end check below drop entries
        // such as "self".
        if (name[0] < '1' || name[0] > '9') continue;
        char* end = nullptr;
        long pid = std::strtol(name, &end, 10);
        if (*end != '\0' || pid == except) continue;
        char state = 0;
        long memberGroup = 0;
        if (!readState(name, state, memberGroup)) continue;  // exited meanwhile
        // A zombie keeps its entry and group until reaped, yet has already exited, so it does not
        // count as live.
        if (memberGroup == group && state != 'Z' && state != 'X') {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace tavro
