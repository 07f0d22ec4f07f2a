#pragma once

#include <QString>

#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>

#include "tests/link/pty.h"
#include "tests/support/scratch_dir.h"

namespace tsim::test {

// The names udev gives two boards in /dev/serial/by-id.
inline const std::string uno = "usb-Arduino__www.arduino.cc__0043_75833353035351F0E1A1-if00";
inline const std::string ftdi = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// A folder in place of /dev/serial/by-id: each plugged-in board is a link,
// named as udev names it, to a pseudo-terminal of its own.
class SerialById {
public:
    QString path() const { return QString::fromStdString(dir_.path()); }

    // Plugs in a board: its pseudo-terminal, then its link. Returns the link.
    std::string plug(const std::string& name) {
        auto board = std::make_unique<Pty>();
        const std::string link = dir_.file(name);
        if (::symlink(board->path.c_str(), link.c_str()) != 0) failSystemCall("symlink " + link);
        boards_[name] = std::move(board);
        return link;
    }
    // Unplugs it: the link goes, as udev removes it, and the device with it.
    void unplug(const std::string& name) {
        ::unlink(dir_.file(name).c_str());
        boards_.erase(name);
    }
    // A link left behind by a device that has gone: it points to a path in
    // this folder that was made and removed again, which nothing else can
    // bring back (a pseudo-terminal's number the system hands out anew).
    std::string plugGone(const std::string& name) {
        const std::string gone = dir_.file(".gone-" + name);
        const int fd = ::open(gone.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) failSystemCall("open " + gone);
        ::close(fd);
        const std::string link = dir_.file(name);
        if (::symlink(gone.c_str(), link.c_str()) != 0) failSystemCall("symlink " + link);
        if (::unlink(gone.c_str()) != 0) failSystemCall("unlink " + gone);
        return link;
    }
    Pty& board(const std::string& name) { return *boards_.at(name); }

private:
    ScratchDir dir_;
    std::map<std::string, std::unique_ptr<Pty>> boards_;
};

}  // namespace tsim::test
