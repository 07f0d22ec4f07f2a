#include "link/opentip.h"

#include <string_view>

#include "link/ports.h"
#include "link/session.h"

namespace tsim {

namespace {

constexpr std::string_view opensAndCloses = "Opens and closes the link to the board";
constexpr std::string_view linkOff = "The serial link is off";

// The line's framing as a sentence's part: "8 data bits, no parity, 1 stop bit".
std::string framing() {
    const ports::Line& line = ports::line;
    std::string s = std::to_string(line.dataBits) + " data bits, ";
    s += line.parity ? "even parity, " : "no parity, ";
    s += std::to_string(line.stopBits) + (line.stopBits == 1 ? " stop bit" : " stop bits");
    return s;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "{device}\n{about}\n": the device, and what it is when that is known.
std::string deviceLines(const OpenFacts& f) {
    std::string s = f.device + '\n';
    if (!f.about.empty()) s += f.about + '\n';
    return s;
}

std::string pageTooltip(const OpenFacts& f) {
    if (!f.webSerial || !f.securePage) {
        std::string tip(linkOff);
        tip += ". ";
        tip += !f.securePage
                   ? "The link to the board needs a secure page: this one came over plain http "
                     "from another machine.\n"
                     "Open the page from an https:// address, or from http://localhost on the "
                     "machine that serves it."
                   : "Web Serial, which the link to the board needs, is missing or switched off "
                     "in this browser.";
        tip += "\nThe simulation runs in every browser.";
        return tip;
    }
    return std::string(opensAndCloses) + " (" + std::to_string(f.baud) + " baud, " + framing()
           + ").\n"
             "The first time, the browser asks which serial port is the board; after that the "
             "page uses it again.";
}

std::string windowTooltip(const OpenFacts& f) {
    const std::string variable = ports::variablePrefix + f.port;
    const std::string baud = std::to_string(f.baud);
    if (f.connected) {
        std::string tip = "Closes the link to the board on " + deviceLines(f) + "(port " + f.port
                          + " at " + baud + " baud)";
        if (f.silent)
            tip += std::string("\n") + silentBoardText
                   + " with avrdude (see Flashing in the README), for example\n"
                     "    avrdude -p atmega328p -c arduino -P "
                   + f.device + " -b 115200 -U flash:w:/usr/share/tanksim/tanksim-firmware-" + baud
                   + ".hex:i";
        return tip;
    }
    if (f.openEnabled)
        return std::string(opensAndCloses) + " on " + deviceLines(f) + "(port " + f.port + " at "
               + baud + " baud, "
               + (f.variableSet ? "from " + variable : "the one USB serial device plugged in")
               + ")";

    std::string tip = std::string(linkOff) + ": ";
    if (f.variableSet && f.deviceExists)
        tip += variable + " names " + f.device + ", which is not a serial port.\n";
    else if (f.variableSet)
        tip += variable + " names " + f.device + ", which is not there.\n";
    else if (f.plugged.empty())
        tip += "no USB serial device is plugged in.\n";
    else
        tip += std::to_string(f.plugged.size())
               + " USB serial devices are plugged in, and any of them\ncould be the board.\n";
    if (!f.plugged.empty()) {
        tip += "Found in " + f.serialById + ":\n";
        for (const PluggedDevice& d : f.plugged)
            tip +=
                "    " + fileName(d.path) + (d.about.empty() ? "" : "  (" + d.about + ")") + '\n';
    }
    if (f.variableSet && f.plugged.size() == 1 && f.followsById)
        tip += "Without " + variable + ", Open would use " + f.plugged.front().path + ".\n";
    const std::string setupPort = ports::setupPort.name;
    if (f.port != setupPort && f.setupEnabled)
        tip += ports::variablePrefix + setupPort + " names " + f.setupDevice
               + ": press Setup, then Open, to use port " + setupPort + " at "
               + std::to_string(ports::setupPort.baud) + " baud.\n";
    if (!f.variableSet && f.plugged.empty())
        tip += "Plug in the controller board and Open turns on by itself.\n";
    const std::string example = f.plugged.empty() ? "/dev/ttyUSB0" : f.plugged.front().path;
    tip += "To choose the device, start tanksim with " + variable + " set to it, for example\n    "
           + variable + "=" + example + " tanksim";
    return tip;
}

}  // namespace

std::string openTooltip(const OpenFacts& facts) {
    return facts.face == OpenFacts::Face::page ? pageTooltip(facts) : windowTooltip(facts);
}

}  // namespace tsim
