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
  example -platform offscreen, -display :1 or -style fusion.

Serial link:
  Open opens port COM1 at 9600 baud (8 data bits, no parity, 1 stop bit, no
  flow control); Setup switches the next Open to COM3 at 115200 baud. While the
  port is open, every frame sends "AD1"; the board answers with a reading in
  decimal digits and a carriage return, and the left jet runs at reading x 40 /
  1024. "LED on" and "LED off" send "Luz_ON" and "Luz_OFF". The Open button is
  enabled only when TANKSIM_COM1 is set; its tooltip names the device.

Environment:
  TANKSIM_COM1    the device of port COM1, e.g. TANKSIM_COM1=/dev/ttyUSB0 or
                  TANKSIM_COM1=/dev/ttyACM0 (default /dev/ttyS0; Open stays
                  disabled unless it is set)
  TANKSIM_COM3    the device of port COM3, used after Setup (default /dev/ttyS2)

  The device must be readable and writable by the user: on Debian, join the
  dialout group (sudo adduser $USER dialout, then log in again).

Files:
  /dev/ttyS0      the device of COM1 when TANKSIM_COM1 is not set
  /dev/ttyS2      the device of COM3 when TANKSIM_COM3 is not set
  The program reads no other file, writes none and keeps no settings.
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

}  // namespace tsim
