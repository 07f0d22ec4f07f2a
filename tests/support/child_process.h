#pragma once

// Programs a test starts: they die with the test process, however it ends,
// and a program that cannot be started fails the test with the reason.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tsim::test {

// Changes to the environment: a value sets the variable, std::nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

[[noreturn]] inline void failSystemCall(const std::string& what, int code = errno) {
    throw std::system_error(code, std::generic_category(), what);
}

// Starts the program `args[0]` with the arguments `args` and this process's
// environment changed by `env`. Its standard input, output and error are the
// descriptors `in`, `out` and `err`, or this process's own where -1. It is
// killed (SIGKILL) when the test process ends, however that ends. Throws
// std::system_error when the program cannot be started: pipe, fork or exec
// failing.
inline pid_t spawn(const std::vector<std::string>& args, const EnvChanges& env = {}, int in = -1,
                   int out = -1, int err = -1) {
    // Everything the child needs is built before the fork: after it, the child
    // may only make system calls.
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        bool changed = false;
        for (const auto& [key, value] : env) changed = changed || key == name;
        if (!changed) vars.push_back(var);
    }
    for (const auto& [key, value] : env)
        if (value) vars.push_back(key + "=" + *value);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    // A failed exec sends its error number through this pipe; a successful one
    // closes it.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) failSystemCall("pipe");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int code = errno;
        ::close(status[0]);
        ::close(status[1]);
        failSystemCall("fork", code);
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the test died before the line above
        const int streams[] = {in, out, err};
        for (int fd = 0; fd < 3; ++fd)
            if (streams[fd] >= 0 && streams[fd] != fd) ::dup2(streams[fd], fd);
        ::execve(argv[0], argv.data(), envp.data());
        const int code = errno;
        [[maybe_unused]] const ssize_t n = ::write(status[1], &code, sizeof code);
        ::_exit(127);
    }
    ::close(status[1]);
    int code = 0;
    ssize_t n;
    while ((n = ::read(status[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    if (n == sizeof code) {
        ::waitpid(pid, nullptr, 0);
        failSystemCall("exec " + args[0], code);
    }
    return pid;
}

// The wait status of child `pid` once it has ended, or std::nullopt if it is
// still running after `ms`.
inline std::optional<int> waitExit(pid_t pid, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) failSystemCall("waitpid");
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Processor seconds (user and system) process `pid` has used, or -1.
inline double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Ends child `pid` with `signal` and collects it; its wait status.
inline int stopChild(pid_t pid, int signal = SIGKILL) {
    ::kill(pid, signal);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace tsim::test
