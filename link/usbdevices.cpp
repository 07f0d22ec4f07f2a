#include "link/usbdevices.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace tsim::usb {

namespace {

using F = ChipFamily;

// Why each declined board cannot take the firmware.
constexpr const char* renesas = "a Renesas RA4M1 and no STK500 bootloader";
constexpr const char* mega4809 = "an ATmega4809, programmed over UPDI";
constexpr const char* mega32u4 = "an ATmega32U4, whose bootloader speaks AVR109";
constexpr const char* mega2560 = "an ATmega2560, whose bootloader speaks STK500 version 2";

// Where each ID comes from is in the README's table of boards.
constexpr std::array<KnownDevice, 29> table{{
    // Boards with an ATmega328P behind an STK500 bootloader, and Arduino's own USB chip.
    {0x2341, 0x0043, "ATmega16U2", F::arduinoU2, "an Uno R3", nullptr},
    {0x2341, 0x0001, "ATmega8U2", F::arduinoU2, "an Uno", nullptr},
    {0x2A03, 0x0043, "ATmega16U2", F::arduinoU2, "an Uno R3", nullptr},
    {0x2341, 0x0243, "ATmega16U2", F::arduinoU2, "an Uno R3", nullptr},
    // USB-serial chips that any board may carry (the Nano and its clones, clone Unos).
    {0x1A86, 0x7523, "CH340", F::wchCh34x, nullptr, nullptr},
    {0x1A86, 0x7522, "CH340", F::wchCh34x, nullptr, nullptr},
    {0x1A86, 0x5523, "CH341", F::wchCh34x, nullptr, nullptr},
    {0x1A86, 0x55D4, "CH9102", F::wchCh910x, nullptr, nullptr},
    {0x10C4, 0xEA60, "CP2102", F::silabs, nullptr, nullptr},
    {0x0403, 0x6001, "FT232R", F::ftdi, nullptr, nullptr},
    // Boards whose processor or bootloader takes no ATmega328P firmware.
    {0x2341, 0x0069, "RA4M1", F::board, "an Uno R4 Minima", renesas},
    {0x2341, 0x1002, "ESP32-S3", F::board, "an Uno R4 WiFi", renesas},
    {0x2341, 0x0058, "SAMD11", F::board, "a Nano Every", mega4809},
    {0x2341, 0x0036, "ATmega32U4", F::board, "a Leonardo", mega32u4},
    {0x2341, 0x8036, "ATmega32U4", F::board, "a Leonardo", mega32u4},
    {0x2A03, 0x0036, "ATmega32U4", F::board, "a Leonardo", mega32u4},
    {0x2A03, 0x8036, "ATmega32U4", F::board, "a Leonardo", mega32u4},
    {0x2341, 0x0037, "ATmega32U4", F::board, "a Micro", mega32u4},
    {0x2341, 0x8037, "ATmega32U4", F::board, "a Micro", mega32u4},
    {0x2A03, 0x0037, "ATmega32U4", F::board, "a Micro", mega32u4},
    {0x2A03, 0x8037, "ATmega32U4", F::board, "a Micro", mega32u4},
    {0x2341, 0x0237, "ATmega32U4", F::board, "a Micro", mega32u4},
    {0x2341, 0x8237, "ATmega32U4", F::board, "a Micro", mega32u4},
    {0x2341, 0x0010, "ATmega8U2", F::arduinoU2, "a Mega 2560", mega2560},
    {0x2341, 0x0042, "ATmega16U2", F::arduinoU2, "a Mega 2560", mega2560},
    {0x2A03, 0x0010, "ATmega8U2", F::arduinoU2, "a Mega 2560", mega2560},
    {0x2A03, 0x0042, "ATmega16U2", F::arduinoU2, "a Mega 2560", mega2560},
    {0x2341, 0x0210, "ATmega16U2", F::arduinoU2, "a Mega 2560", mega2560},
    {0x2341, 0x0242, "ATmega16U2", F::arduinoU2, "a Mega 2560", mega2560},
}};

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

std::span<const KnownDevice> knownDevices() { return table; }

const KnownDevice* findDevice(std::uint16_t vendor, std::uint16_t product) {
    for (const KnownDevice& d : table)
        if (d.vendor == vendor && d.product == product) return &d;
    return nullptr;
}

std::string idText(std::uint16_t vendor, std::uint16_t product) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", vendor, product);
    return text;
}

std::string deviceDescription(std::uint16_t vendor, std::uint16_t product) {
    const KnownDevice* d = findDevice(vendor, product);
    if (!d) return "a USB serial device " + idText(vendor, product);
    if (d->board) return d->board;
    // Letters whose names begin with a vowel take "an": an FT232R, a CH340.
    const bool an = std::string_view("AEFHILMNORSX").find(d->chip[0]) != std::string_view::npos;
    return std::string(an ? "a board with an " : "a board with a ") + d->chip + " USB chip";
}

std::string declinedMessage(std::uint16_t vendor, std::uint16_t product) {
    const KnownDevice* d = findDevice(vendor, product);
    if (!d || !d->declined) return {};
    return capitalised(std::string("this is ") + d->board + " (" + idText(vendor, product) +
                       "), with " + d->declined +
                       ": tanksim's firmware is built for an ATmega328P and goes in through "
                       "its STK500 bootloader. Use an Uno R3, a Nano, or a clone of either. "
                       "Nothing was written.");
}

namespace {

// What a chip of `family` needs, after "needs" or "takes".
const char* driverNeeds(ChipFamily family) {
    switch (family) {
        case F::arduinoU2:
            return "needs no driver on Windows 10 and later, macOS or Linux; Windows 7 and 8 "
                   "take the one that comes with the Arduino IDE";
        case F::wchCh34x:
            return "needs WCH's driver on Windows (CH341SER, which Windows Update often "
                   "installs) and on older macOS (CH34xVCPDriver), both from wch-ic.com; "
                   "Linux needs none";
        case F::wchCh910x:
            return "needs WCH's driver on Windows (CH343SER) and on older macOS "
                   "(CH34xVCPDriver), both from wch-ic.com; Linux needs none";
        case F::silabs:
            return "needs Silicon Labs' CP210x VCP driver on Windows and macOS, from "
                   "silabs.com; Linux needs none";
        case F::ftdi:
            return "needs FTDI's VCP driver on Windows, which Windows Update usually "
                   "installs (else ftdichip.com); macOS and Linux need none";
        case F::board: break;
    }
    return nullptr;
}

}  // namespace

std::string driverAdvice(std::uint16_t vendor, std::uint16_t product) {
    const KnownDevice* d = findDevice(vendor, product);
    const char* needs = d ? driverNeeds(d->family) : nullptr;
    if (!needs) return {};
    return std::string("Its USB chip, the ") + d->chip + ", " + needs + ".";
}

std::string driverList() {
    struct Named {
        ChipFamily family;
        const char* chips;
    };
    constexpr Named named[] = {
        {F::wchCh34x, "A CH340 or CH341 (most clones)"},
        {F::wchCh910x, "A CH9102"},
        {F::silabs, "A CP2102"},
        {F::ftdi, "An FT232R (older Nanos)"},
        {F::arduinoU2, "An Uno's own ATmega16U2"},
    };
    std::string list;
    for (const Named& n : named) {
        if (!list.empty()) list += ' ';
        list += std::string(n.chips) + " " + driverNeeds(n.family) + ".";
    }
    return list;
}

}  // namespace tsim::usb
