/*
 * Finds programs on PATH and runs one to its end, with its output going to files in a scratch
 * folder that are read back once the process has been reaped.
 */
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace tavro::testkit {

// Tries the PATH elements in order and returns the first executable match: with "/a:/b" that is
// /a/name, then /b/name. An empty element before a colon leaves the bare name, which means the
// current folder.
std::optional<std::filesystem::path> findTool(std::string_view name) {
    const char* pathVariable = std::getenv("PATH");
    std::string_view rest = pathVariable ? pathVariable : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

ToolResult runTool(const std::vector<std::string>& argv) {
    // Files rather than pipes: nothing to drain while waiting, however much
    // the tool prints.
    TempFolder scratch("tavro-tool");
    const std::string outPath = (scratch / "out").string();
    const std::string errPath = (scratch / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers refer to the strings in argv, which outlive the spawn call; the list must end
    // with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, so rc goes into the
    // exception.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv.at(0));
    int status = 0;
    // A signal handled by the test program can interrupt the wait; giving up then would leave the
    // child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    ToolResult result;
    // The exit code is only meaningful after a normal exit.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both files must be read before scratch goes out of scope and deletes them.
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

}  // namespace tavro::testkit
