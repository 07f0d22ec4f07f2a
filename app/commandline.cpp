/*
 * Answers or refuses the command line in stages, each returning an exit status to stop with or an
 * empty optional to go on. The early stages read argv without changing it, so the application
 * object later gets it whole; the last stage looks at what that object left behind. Refusals found
 * early are handed to that last stage's function, so both print one message format. The help text
 * is a template whose port names, speeds and devices are filled in from the port constants at each
 * call.
 */
#include "app/commandline.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "link/ports.h"
#include "version.h"

namespace tsim {

namespace {

// Qt's own options (QGuiApplication's, QApplication's and the X11 platform's),
// which Qt takes out of the command line: those that take the next argument,
// and those that stand alone. Each may be given with one dash or two, and a
// value may follow an equals sign instead.
constexpr std::string_view qtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger"};
// These take no value, so "-reverse=1" is refused although "-reverse" passes. An option added here
// or above belongs in the help text too, which lists them by hand.
constexpr std::string_view qtFlags[] = {"reverse", "widgetcount"};

// Replaces in place, left to right. The search text must not be empty: an empty one is found at
// every position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    // Each search resumes behind the inserted text, so a replacement that contains the searched
    // text is not expanded again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The number starts after a three-character prefix and counts from one, while the device counts
// from zero: "COM3" gives the prefix followed by 2. A name with no number there makes std::stoi
// throw.
std::string fallbackDevice(const char* port) {
    return tsim::ports::fallbackDevicePrefix + std::to_string(std::stoi(port + 3) - 1);
}

}  // namespace

std::string programHelp() {
    // Figures in this text without @ marks, such as the 12000 particles and the 40 / 1024 scale,
    // are plain text and must be kept in step by hand.
    std::string help = R"(Usage: tanksim [--help | --version] [QT-OPTION]...
Show a live two-dimensional simulation of a closed fluid tank.

Two facing jets push fluid into the tank, a heater strip at the bottom warms
it, and 12000 tracer particles drift with the flow, drawn as streaks coloured
by speed. Three sliders set the viscosity and the two jet speeds, a check box
switches the heater, and four buttons drive a serial link to a controller
board, whose readings set the left jet and which has a lamp to switch.

Options:
  -h, --help      show this help and exit
      --version   show the version and exit

  The program takes no other options of its own. Qt's options work:
  -platform NAME, -platformpluginpath PATH, -platformtheme NAME, -plugin NAME,
  -qwindowgeometry GEOMETRY, -qwindowicon ICON, -qwindowtitle TITLE,
  -session NAME, -display DISPLAY, -geometry GEOMETRY, -style NAME,
  -stylesheet FILE, -qmljsdebugger=PORT, -reverse and -widgetcount (with one
  dash or two). Any other argument is refused with exit status 2, with or
  without a display.

Serial link:
  Open opens port @OPEN@ at @OPEN_BAUD@ baud (8 data bits, no parity, 1 stop bit, no
  flow control); Setup switches the next Open to @SETUP@ at @SETUP_BAUD@ baud. While the
  port is open, every frame sends "AD1"; the board answers with a reading in
  decimal digits and a carriage return, and the left jet runs at reading x 40 /
  1024. "LED on" and "LED off" send "Luz_ON" and "Luz_OFF". A board that
  resets when its port opens misses what comes before it is up: a lamp
  command given before the board's first reply is sent again once the reply
  has come.

  @OPEN@ and @SETUP@ find the board by themselves: when exactly one USB serial
  device is plugged in, they use it through its link in /dev/serial/by-id, so
  a board that is unplugged and plugged in again keeps its name. While the
  port is closed, Open is enabled exactly while the port maps to a serial
  device that is there, and follows plugging within about a second; until
  the port is first opened, Setup is enabled while TANKSIM_@SETUP@ names one.
  Open's tooltip names the device, its product and the speed, or, while Open
  is grey, the devices found and why none was chosen. When an open fails, the
  error box says why and what to do (the device's owner, group and mode, the
  program that holds it, ...).

Environment:
  TANKSIM_@OPEN@    the device of port @OPEN@, chosen over the plugged-in device,
                  e.g. TANKSIM_@OPEN@=/dev/ttyS0 or, with several USB serial
                  devices plugged in, TANKSIM_@OPEN@=/dev/serial/by-id/usb-...
  TANKSIM_@SETUP@    the device of port @SETUP@, used after Setup

  The device must be readable and writable by the user: on Debian, join the
  dialout group (sudo adduser $USER dialout, then log out and in).

Files:
  /dev/serial/by-id   the USB serial devices plugged in; @OPEN@ and @SETUP@ use
                      the one there when their variable is not set
  @OPEN_TTY@          the device of @OPEN@ when nothing maps it (Open stays grey)
  @SETUP_TTY@          the device of @SETUP@ when nothing maps it (Open stays grey)
  Besides these it reads only what the system tells of its USB serial
  devices (their products and IDs), of a device that will not open (its
  owner and mode, the program that holds it) and of the user's groups (is
  the user in dialout?); it writes no file and keeps no settings.
)";
    using tsim::ports::openPort;
    using tsim::ports::setupPort;
    // The closing @ is part of each mark, so "@OPEN@" does not match inside "@OPEN_BAUD@" and the
    // replacements may run in any order.
    replaceAll(help, "@OPEN_BAUD@", std::to_string(openPort.baud));
    replaceAll(help, "@SETUP_BAUD@", std::to_string(setupPort.baud));
    replaceAll(help, "@OPEN_TTY@", fallbackDevice(openPort.name));
    replaceAll(help, "@SETUP_TTY@", fallbackDevice(setupPort.name));
    replaceAll(help, "@OPEN@", openPort.name);
    replaceAll(help, "@SETUP@", setupPort.name);
    return help;
}

std::optional<int> answerCommandLine(int argc, char** argv) {
    for (int n = 1; n < argc; ++n) {
        const std::string_view arg = argv[n];
        if (arg == "--help" || arg == "-h") {
            std::fputs(programHelp().c_str(), stdout);
            // An optional holding 0 still tests true, so the caller exits with success rather than
            // going on.
            return 0;
        }
        if (arg == "--version") {
            std::puts("tanksim " TANKSIM_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuseUnknownArguments(int argc, char** argv) {
    for (int n = 1; n < argc; ++n) {
        std::string_view arg = argv[n];
        std::string_view name = arg;
        // Strips one dash or two: "-style" and "--style" both give "style". A lone "-" or a word
        // without a dash gives an empty name, which matches no option.
        if (name.size() > 1 && name[0] == '-')
            name.remove_prefix(name.size() > 2 && name[1] == '-' ? 2 : 1);
        else
            name = {};
        // "--style=fusion" is cut to "style" and carries its own value, so the argument after it
        // is checked in its own right.
        const std::size_t equals = name.find('=');
        const bool withValue = equals != std::string_view::npos;
        if (withValue) name = name.substr(0, equals);
        bool known = false;
        for (std::string_view option : qtOptionsWithValue)
            if (name == option) {
                known = true;
                // Skipping the value keeps it from being checked as an option. When the option
                // comes last, n passes argc and the loop just ends. Names in the table must stay
                // unique, or one option would skip two arguments.
                if (!withValue) ++n;  // its value
            }
        for (std::string_view flag : qtFlags) known = known || (name == flag && !withValue);
        if (known) continue;
        // Position 0 stands for the program name, as in a real argv, because the callee reports
        // the entry at 1.
        char* left[] = {argv[0], argv[n]};
        return refuseLeftArguments(2, left);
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
