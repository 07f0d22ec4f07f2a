#include "app/commandline.h"

#include <cstdio>
#include <string_view>

#include "version.h"

namespace tsim {

const char* programHelp() {
    return R"(Usage: tanksim [--help | --version] [QT-OPTION]...
Show a live two-dimensional simulation of a closed fluid tank.

Two facing jets push fluid into the tank, a heater strip at the bottom warms
it, and 12000 tracer particles drift with the flow, drawn as streaks coloured
by speed. Three sliders set the viscosity and the two jet speeds, a check box
switches the heater, and four buttons drive a serial link to a controller
board, whose readings set the left jet and which has a lamp to switch.

Options:
  -h, --help      show this help and exit
      --version   show the version and exit

  The program takes no other options of its own. Qt's options work, for
  example -platform offscreen, -display :1 or -style fusion. Any other
  argument is refused with exit status 2.

Serial link:
  Open opens port COM1 at 9600 baud (8 data bits, no parity, 1 stop bit, no
  flow control); Setup switches the next Open to COM3 at 115200 baud. While the
  port is open, every frame sends "AD1"; the board answers with a reading in
  decimal digits and a carriage return, and the left jet runs at reading x 40 /
  1024. "LED on" and "LED off" send "Luz_ON" and "Luz_OFF".

  COM1 and COM3 find the board by themselves: when exactly one USB serial
  device is plugged in, they use it through its link in /dev/serial/by-id, so
  a board that is unplugged and plugged in again keeps its name. While the
  port is closed, Open is enabled exactly while the port maps to a device that
  is there, and follows plugging within about a second. Its tooltip names the
  device, its product and the speed, or, while Open is grey, the devices found
  and why none was chosen. When an open fails, the error box says why and what
  to do (join the dialout group, wait for ModemManager, ...).

Environment:
  TANKSIM_COM1    the device of port COM1, chosen over the plugged-in device,
                  e.g. TANKSIM_COM1=/dev/ttyS0 or, with several USB serial
                  devices plugged in, TANKSIM_COM1=/dev/serial/by-id/usb-...
  TANKSIM_COM3    the device of port COM3, used after Setup

  The device must be readable and writable by the user: on Debian, join the
  dialout group (sudo adduser $USER dialout, then log out and in).

Files:
  /dev/serial/by-id   the USB serial devices plugged in; COM1 and COM3 use
                      the one there when their variable is not set
  /dev/ttyS0          the device of COM1 when nothing maps it (Open stays grey)
  /dev/ttyS2          the device of COM3 when nothing maps it (Open stays grey)
  Besides these it reads only what the system tells of its USB serial
  devices (their products and IDs) and of the user's groups (is the user in
  dialout?); it writes no file and keeps no settings.
)";
}

std::optional<int> answerCommandLine(int argc, char** argv) {
    for (int n = 1; n < argc; ++n) {
        const std::string_view arg = argv[n];
        if (arg == "--help" || arg == "-h") {
            std::fputs(programHelp(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("tanksim " TANKSIM_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuseLeftArguments(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const char* kind = argv[1][0] == '-' ? "unknown option" : "unexpected argument";
    std::fprintf(stderr, "tanksim: %s '%s'; see 'tanksim --help'\n", kind, argv[1]);
    return 2;
}

}  // namespace tsim
