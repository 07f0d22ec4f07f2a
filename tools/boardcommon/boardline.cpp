/*
 * Sets up a raw pseudo-terminal and takes its link away again on destruction. The raw settings go
 * through the device end, so they come before that end is closed for `watchOpens`.
 */
#include "tools/boardcommon/boardline.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tsim::tools {

BoardLine::~BoardLine() {
    if (!link_.empty()) ::unlink(link_.c_str());
    if (master_ >= 0) ::close(master_);
    if (device_ >= 0) ::close(device_);
}

std::string BoardLine::open(const std::string& link, bool watchOpens) {
    char name[256] = {};
    if (::openpty(&master_, &device_, name, nullptr, nullptr) != 0)
        return std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    termios t{};
    ::tcgetattr(device_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(device_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (watchOpens) {
        ::close(device_);
        device_ = -1;
    }
    path_ = name;
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(name, link.c_str()) != 0)
            return "cannot link " + link + ": " + std::strerror(errno);
        // Set only once the link exists, so the destructor does not unlink a name whose symlink
        // failed.
        link_ = path_ = link;
    }
    return {};
}

bool BoardLine::deviceOpen() const {
    // No events are asked for, since poll reports POLLHUP regardless; the zero timeout makes it
    // return at once.
    pollfd p{master_, 0, 0};
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

}  // namespace tsim::tools
