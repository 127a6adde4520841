#pragma once

// Runs a program as a child process and collects what it writes, for the
// tests that drive the real executable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovik::testing {

struct ChildResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
    long peakKilobytes = 0;  // the child's peak resident set (its rusage)
};

struct ChildOptions {
    std::map<std::string, std::string> env;  // laid over the inherited environment
    std::string cwd;                          // empty: stay where the test runs
    std::optional<int> stdoutFd;              // in place of the capturing pipe
    std::chrono::seconds limit{120};          // killed and reported as hung after this
    std::optional<rlim_t> addressSpace;       // RLIMIT_AS of the child, in bytes
};

// `args[0]` is a path. The child reads nothing, starts with SIGPIPE at its
// default as a shell would start it, and is killed when it runs too long.
inline ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& options) {
    const std::chrono::seconds limit = options.limit;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(options.stdoutFd ? *options.stdoutFd : outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (options.addressSpace) {
            const rlimit limit{*options.addressSpace, *options.addressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ChildResult result;
    bool outOpen = true, errOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{outPipe[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                         {errPipe[0], static_cast<short>(errOpen ? POLLIN : 0), 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            bool& open = i == 0 ? outOpen : errOpen;
            std::string& into = i == 0 ? result.out : result.err;
            if (!open || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                into.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                open = false;
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int wstatus = 0;
    struct rusage usage {};
    ::wait4(pid, &wstatus, 0, &usage);
    result.peakKilobytes = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

inline ChildResult runChild(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env = {},
                            std::chrono::seconds limit = std::chrono::seconds(120)) {
    ChildOptions options;
    options.env = env;
    options.limit = limit;
    return runChild(args, options);
}

}  // namespace tovik::testing
