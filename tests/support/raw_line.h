#pragma once

#include <termios.h>

namespace tsim::test {

// Sets the terminal `fd` raw, as the program sets its serial line: bytes pass
// unchanged, one at a time, with no echo.
inline void makeRaw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace tsim::test
