/*
 * Runs child processes for tests and reads back their output. RunChild builds an environment from
 * given and inherited variables and spawns the program inside a TempDir, with stdout and stderr
 * sent to files there. It polls for the child's end against a deadline measured by MonotonicMs,
 * then collects status and output. Lines splits that output.
 */
#include "common/child_process.h"

#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zeltest {

long long MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500,000,000 ns give 2500 ms.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const TempDir& dir, int timeoutMs) {
    ChildResult result;
    // The given variables replace inherited ones of the same name.
    std::vector<std::string> envText = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so an inherited "PATH=" is not replaced by a given "PATHX=...".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : env) replaced = replaced || given.compare(0, name.size(), name) == 0;
        if (!replaced) envText.push_back(entry);
    }
    std::vector<char*> envp, args;
    // These pointers point into envText and argText, which must stay unchanged until posix_spawn
    // has run.
    for (std::string& e : envText) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (std::string& a : argText) args.push_back(&a[0]);
    args.push_back(nullptr);

    const std::string outPath = dir.File("child.out"), errPath = dir.File("child.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = -1;
    // args[0] is taken as a path, since posix_spawn does not search PATH.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = std::string("spawn failed: ") + std::strerror(spawned);
        return result;
    }
    int status = 0;
    const long long deadline = MonotonicMs() + timeoutMs;
    // Polls every millisecond; past the deadline the child is killed with SIGKILL and then reaped.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (MonotonicMs() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(1000);
    }
    result.endMs = MonotonicMs();
    result.exited = WIFEXITED(status);
    // For example, exit(3) gives exited true and status 3, while a killed child gives exited false
    // and status 9 (SIGKILL).
    result.status = result.exited ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A CR before the LF is dropped, and a final "\n" adds no empty line: "a\r\nb\n" gives "a"
        // and "b".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace zeltest
