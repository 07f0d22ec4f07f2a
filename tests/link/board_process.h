#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tsim::test {

// tanksim-board running as a child process, its standard input and output
// connected to the test. It dies with the test process; a board that cannot be
// started fails the test with the reason.
class BoardProcess {
public:
    explicit BoardProcess(std::vector<std::string> args) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        try {
            if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) failSystemCall("pipe");
            args.insert(args.begin(), TANKSIM_BOARD);
            pid_ = spawn(args, {}, in[0], out[1]);
        } catch (...) {
            for (int fd : {in[0], in[1], out[0], out[1]})
                if (fd >= 0) ::close(fd);
            throw;
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        device = readLine();
    }
    ~BoardProcess() {
        stop(SIGKILL);
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
    }
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    // The next line the board prints, without its newline; empty on time-out.
    std::string readLine(int ms = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{stdout_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
            char buf[512];
            const ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) return {};
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The next line starting with `prefix`, skipping others; empty on time-out.
    std::string waitForLine(const std::string& prefix, int ms = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string line =
                readLine(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count()));
            if (line.rfind(prefix, 0) == 0) return line;
        }
        return {};
    }

    void type(const std::string& text) const {
        [[maybe_unused]] const ssize_t n = ::write(stdin_, text.data(), text.size());
    }

    // Ends the board (`signal` 0: waits for it to end by itself); returns its
    // wait status, or -1 when it has ended already.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) return -1;
        const int status = stopChild(pid_, signal);
        pid_ = -1;
        return status;
    }

    std::string device;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pending_;
};

}  // namespace tsim::test
