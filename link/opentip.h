#pragma once

#include <string>
#include <vector>

namespace tsim {

// A USB serial device plugged in, as Open's tooltip lists it.
struct PluggedDevice {
    std::string path;   // its name in /dev/serial/by-id, in full
    std::string about;  // what it is, such as "Arduino Uno", or empty
};

// What Open's tooltip tells of, as the face finds it: the window from the
// system, the page from the browser and the session.
struct OpenFacts {
    enum class Face { window, page };
    Face face = Face::window;

    // Both faces.
    bool connected = false;  // the link is open
    long baud = 0;           // the line speed of the link open, or of the next Open

    // The page: what the browser has.
    bool webSerial = true;
    bool securePage = true;

    // The window.
    bool openEnabled = false;
    bool setupEnabled = false;
    bool silent = false;        // the board does not answer (the link is open)
    std::string port;           // the port's name, "COMn"
    std::string device;         // the device open, else the one the port maps to
    std::string about;          // what that device is, or empty
    bool variableSet = false;   // TANKSIM_<port> is set
    bool deviceExists = false;  // a file by the mapped device's name exists
    bool followsById = false;   // the port finds the one USB serial device by itself
    std::string serialById;     // the folder of the USB serial devices
    std::vector<PluggedDevice> plugged;
    std::string setupDevice;  // the device Setup's port's variable names
};

// Open's tooltip, for either face: what Open does, or why the serial link is
// off and what to do.
std::string openTooltip(const OpenFacts& facts);

}  // namespace tsim
