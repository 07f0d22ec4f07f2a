// The USB serial devices a controller board comes as, known by the vendor and
// product IDs its USB chip reports: the chip, the board where the IDs tell it,
// and the boards that cannot take tanksim's firmware through their
// bootloader, declined by name before anything is written. Plain C++: the
// window asks it through QSerialPortInfo's IDs, the page through the glue
// with Web Serial's getInfo().
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tsim::usb {

// The families of USB-serial chips, for the driver a system may lack.
enum class ChipFamily {
    arduinoU2,  // Arduino's own ATmega16U2 or 8U2, a standard CDC device
    wchCh34x,   // WCH CH340, CH341
    wchCh910x,  // WCH CH9102
    silabs,     // Silicon Labs CP210x
    ftdi,       // FTDI FT232R
    board,      // the board's own chip speaks USB (no separate USB-serial chip)
};

struct KnownDevice {
    std::uint16_t vendor;
    std::uint16_t product;
    const char* chip;  // the USB chip, as a person names it: "ATmega16U2", "CH340"
    ChipFamily family;
    const char* board;  // "an Uno R3"; null where the IDs belong to a chip any board may carry
    // For a board tanksim's firmware cannot go on: its processor and why it
    // is declined; null for a board that is flashed.
    const char* declined;
};

// Every device the table knows, in the table's order.
std::span<const KnownDevice> knownDevices();

// The entry for these IDs, or null.
const KnownDevice* findDevice(std::uint16_t vendor, std::uint16_t product);

// What was found, for a sentence: "an Uno R3", "a board with a CH340 USB
// chip", or "a USB serial device 1A86:FFFF" for IDs the table does not know.
std::string deviceDescription(std::uint16_t vendor, std::uint16_t product);

// The message that declines a board whose bootloader takes no ATmega328P
// firmware, with what to do instead; empty for any other device.
std::string declinedMessage(std::uint16_t vendor, std::uint16_t product);

// Where to get the driver for the device's USB chip on Windows and macOS, for
// when the system lists no port for it; empty where the table does not know
// the chip.
std::string driverAdvice(std::uint16_t vendor, std::uint16_t product);

// The same for every chip the table knows, one sentence each, for when no
// port showed and the chip is not known.
std::string driverList();

// The IDs as "2341:0043", as the systems' device lists show them.
std::string idText(std::uint16_t vendor, std::uint16_t product);

}  // namespace tsim::usb
