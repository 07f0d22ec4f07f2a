#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

#include "tests/support/cpu_time.h"
#include "tests/support/raw_line.h"

namespace tsim::test {

// A real pseudo-terminal: the program opens the device end (`path`), the test
// plays the board on the other end (`board`). The test keeps a device-end
// descriptor of its own too, so the board end stays usable while the program
// closes and reopens the device. A pseudo-terminal that cannot be opened fails
// the test with the reason.
struct Pty {
    Pty() {
        char name[256] = {};
        if (::openpty(&board, &device, name, nullptr, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "openpty");
        path = name;
        makeRaw(device);
        ::fcntl(board, F_SETFL, ::fcntl(board, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        closeBoard();
        if (device >= 0) ::close(device);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void closeBoard() {
        if (board >= 0) ::close(board);
        board = -1;
    }

    // The board sends bytes to the program. While the line is full the
    // program's events run, so that it can read.
    void send(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(board, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Everything the program has sent so far (waits `quietMs` for stragglers).
    std::string received(int quietMs = 50) const {
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd p{board, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0) break;
            const ssize_t n = ::read(board, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Fills the line from the program to the board, which reads nothing,
    // through a device-end descriptor of its own: the system moves bytes along
    // the line in the background, so the line counts as full once it has taken
    // no byte for half a second. Returns false if the line fails.
    bool fillToBoard() const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        const std::string block(4096, 'x');
        bool ok = true;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n < 0 && errno != EAGAIN) {
                ok = false;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 500) == 0) break;
        }
        ::close(fd);
        return ok;
    }

    // The line settings the device end runs with, as the board end sees them.
    termios settings() const {
        termios t{};
        ::tcgetattr(board, &t);
        return t;
    }

    int board = -1;
    int device = -1;
    std::string path;
};

// Runs the event loop until `done` holds or `ms` have passed. The default is
// generous: it is only reached when something is wrong, on a busy machine too.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 30000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(1000);
    }
    return true;
}

// Runs the real event loop (blocking in the system's wait when idle) for `ms`.
inline void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace tsim::test
