#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/raw_line.h"

namespace tsim::test {

// A program that plays the board (tanksim-board, or tanksim-avr with the
// firmware) running as a child process, its standard input and output
// connected to the test. Its first line is the device it serves. It dies with
// the test process; a board that cannot be started fails the test with the
// reason.
class BoardProcess {
public:
#ifdef TANKSIM_BOARD
    // tanksim-board with `args`.
    explicit BoardProcess(std::vector<std::string> args)
        : BoardProcess(TANKSIM_BOARD, std::move(args)) {}
#endif
    BoardProcess(const std::string& program, std::vector<std::string> args) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        try {
            if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) failSystemCall("pipe");
            args.insert(args.begin(), program);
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

// The program's end of a board's line, opened raw as the program opens it,
// at the speed of COM1 unless told otherwise.
struct HostLine {
    explicit HostLine(const std::string& device, speed_t speed = B9600) {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        makeRaw(fd);
        setSpeed(speed);
    }
    // Sets the line's speed, each way or (`in`) the receiving way apart.
    void setSpeed(speed_t out, speed_t in = B0) const {
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfsetospeed(&t, out);
        ::cfsetispeed(&t, in == B0 ? out : in);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    ~HostLine() {
        if (fd >= 0) ::close(fd);
    }
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    // Writes all of `bytes`, waiting while the line is full; a write that
    // fails fails the test and returns false.
    bool write(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                ADD_FAILURE() << "writing to the board's line: " << std::strerror(errno);
                return false;
            } else {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
            }
        }
        return true;
    }
    // Reads until `count` bytes have come, or nothing has for `quietMs`.
    std::string read(std::size_t count, int quietMs = 30000) const {
        std::string out;
        char buf[4096];
        while (out.size() < count) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0) break;
            const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Polls as the program does, once a frame, until a reply has come whole
    // or `seconds` have passed; returns what came.
    std::string pollUntilReply(int seconds = 30) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (got.find('\r') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (!write("AD1")) break;
            got += read(64, 60);  // a frame's wait
        }
        return got;
    }
    // Reads up to and including the `count`th carriage return, or until
    // nothing has come for `quietMs`.
    std::string readReplies(int count, int quietMs = 30000) const {
        std::string out;
        for (int seen = 0; seen < count;) {
            const std::string byte = read(1, quietMs);
            if (byte.empty()) break;
            out += byte;
            if (byte[0] == '\r') ++seen;
        }
        return out;
    }
    int fd = -1;
};

}  // namespace tsim::test
