#pragma once

// The serial ports the window knows, written once: their names, their line
// speeds, which of them find the plugged-in USB serial board by themselves,
// and so the line speeds the board's firmware is built for (the firmware's
// build reads the speeds from the table below; keep one port to a line).
//
// Plain freestanding C++14, so that any part of the project can use it.

namespace tsim {
namespace ports {

struct Port {
    const char* name;  // "COMn"
    long baud;
    bool followsById;  // finds the one USB serial device in /dev/serial/by-id
};

// clang-format off
constexpr Port openPort  = {"COM1", 9600, true};    // the port Open uses from the start
constexpr Port setupPort = {"COM3", 115200, true};  // the port Setup switches to
// clang-format on

constexpr Port known[] = {openPort, setupPort};

// The line's settings on every port: 8 data bits, no parity, 1 stop bit, no
// flow control, and the size of the input buffer.
struct Line {
    int dataBits;
    int stopBits;
    bool parity;
    bool flowControl;
    int bufferSize;  // bytes
};
constexpr Line line = {8, 1, false, false, 1024};

// How long a write of `bytes` may wait for room in the line before it fails
// as a board that is gone does: a second, and 100 ms a byte (a byte takes
// about 1 ms at 9600 baud).
constexpr long writeTimeoutBaseMs = 1000;
constexpr long writeTimeoutPerByteMs = 100;
constexpr long writeTimeoutMs(unsigned long bytes) {
    return writeTimeoutBaseMs + writeTimeoutPerByteMs * static_cast<long>(bytes);
}

// The environment variable that maps port `name` to a device: TANKSIM_<name>.
constexpr const char* variablePrefix = "TANKSIM_";

// A port "COMn" that nothing maps is the first serial port's device counted
// from this one: COM1 is /dev/ttyS0.
constexpr const char* fallbackDevicePrefix = "/dev/ttyS";

}  // namespace ports
}  // namespace tsim
