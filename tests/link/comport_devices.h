#pragma once

#include <QString>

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
    Pty& board(const std::string& name) { return *boards_.at(name); }

private:
    ScratchDir dir_;
    std::map<std::string, std::unique_ptr<Pty>> boards_;
};

}  // namespace tsim::test
