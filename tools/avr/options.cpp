#include "tools/avr/options.h"

#include <cctype>
#include <cstdlib>

#include "tools/avr/analog.h"
#include "tools/avr/intelhex.h"

namespace tsim::avr {

const char* const usageHead =
    "Usage: tanksim-avr [OPTION]...\n"
    "Run tanksim's controller board firmware on an emulated ATmega328P.\n"
    "\n"
    "Runs the firmware on a 16 MHz ATmega328P in real time, with the chip's\n"
    "serial port on a pseudo-terminal, and prints the device to use as\n"
    "TANKSIM_COM1. The line runs at the speed the program sets on the device;\n"
    "at a speed other than the chip's, bytes arrive broken both ways, as on a\n"
    "real line. A potentiometer sets the voltage on A1; the lamp on PB5\n"
    "(pin 13) is printed as \"lamp on\" / \"lamp off\" when it changes, and the\n"
    "number of replies the chip has sent once a second while it changes, and\n"
    "\"reset (watchdog)\" when the watchdog resets the chip. It runs until\n"
    "interrupted (Ctrl+C or SIGTERM).\n"
    "\n"
    "Options:\n"
    "  --firmware FILE  the program in the flash, an ELF or Intel HEX file\n"
    "                   (default: the firmware this build made,\n"
    "                   " TANKSIM_FIRMWARE_ELF
    ")\n"
    "  --bootloader FILE  also load this bootloader (Intel HEX) and start the\n"
    "                   chip there; the chip then resets, as a Uno or Nano\n"
    "                   does, whenever a program opens the device, and prints\n"
    "                   \"reset (port opened)\"; \"port closed\" when it closes.\n"
    "                   The boot section is locked as on those boards: the\n"
    "                   bootloader's writes into it are refused. After a\n"
    "                   bootloader has written the flash it prints \"flash\n"
    "                   written (N pages)\" at the next reset or close, and\n"
    "                   \"boot section locked (N erases or writes refused)\"\n"
    "                   when it refused any\n"
    "  --blank          with --bootloader: no program, the application section\n"
    "                   erased (0xFF), as on a board that has only its\n"
    "                   bootloader\n"
    "  --volts V        the voltage on A1, 0 to 5 (default 2.5)\n"
    "  --stdin          also take the voltage on A1 from standard input, one\n"
    "                   number of volts per line; \"framing-error N\" gives the\n"
    "                   Nth byte from the program from then on a framing error,\n"
    "                   and \"reset\" presses the board's reset button: the chip\n"
    "                   resets (EXTRF) and it prints \"reset (button)\"\n"
    "  --check-sleep    check at each SLEEP instruction that the firmware has\n"
    "                   no received byte waiting and no poll owed; print\n"
    "                   \"slept with ...\" when it has, and end with status 3\n"
    "  --noise HEX      with --bootloader: after every reset of the chip (a\n"
    "                   program opening the device, the watchdog, the reset\n"
    "                   button) the line brings the program these bytes,\n"
    "                   pairs of hex digits (\"0d0a3531320d\"), before anything\n"
    "                   the chip sends and as given at any speed: a program\n"
    "                   still streaming as the board restarts, or a noisy\n"
    "                   cable\n"
    "  --corrupt-page ADDR  with --bootloader: after every write of the flash\n"
    "                   page that holds byte address ADDR (below 0x8000,\n"
    "                   decimal or 0x hex), the byte at ADDR is stored\n"
    "                   inverted, so that it reads back wrong every time: a\n"
    "                   chip or line fault; prints \"byte 0xADDR stored wrong\n"
    "                   (N writes)\" after \"flash written\"\n"
    "  --no-reset       with --bootloader: opening the device does not reset\n"
    "                   the chip (a missed reset): what runs goes on running,\n"
    "                   and it prints \"port opened (no reset)\" instead of\n"
    "                   \"reset (port opened)\"; what the last program left on\n"
    "                   the line is gone all the same\n";
const char* const usageTail =
    "\n"
    "Environment:\n"
    "  The emulator reads no variables. Start tanksim with TANKSIM_COM1 set to\n"
    "  the printed device: TANKSIM_COM1=/tmp/tanksim-avr tanksim\n";

bool takeOption(std::string_view option, tools::Arguments& args, Options& o) {
    if (option == "--firmware" || option == "--bootloader") {
        const char* v = args.value();
        if (!v || !*v) return false;
        (option == "--firmware" ? o.firmware : o.bootloader) = v;
    } else if (option == "--check-sleep") {
        o.checkSleep = true;
    } else if (option == "--blank") {
        o.blank = true;
    } else if (option == "--volts") {
        const char* v = args.value();
        if (!v || !parseVolts(v, o.volts)) return false;
    } else if (option == "--noise") {
        const char* v = args.value();
        if (!v || !hexBytes(v, o.noise) || o.noise.empty()) return false;
    } else if (option == "--corrupt-page") {
        // strtoul would take a sign: a negative address wraps to a large one
        const char* v = args.value();
        if (!v || !std::isxdigit(static_cast<unsigned char>(*v))) return false;
        char* end = nullptr;
        const unsigned long address = std::strtoul(v, &end, 0);
        if (*end != '\0' || address >= flashBytes) return false;
        o.corruptByte = static_cast<long>(address);
    } else if (option == "--no-reset") {
        o.noReset = true;
    } else {
        return false;
    }
    return true;
}

std::string conflict(const Options& o) {
    if (o.blank && (o.bootloader.empty() || !o.firmware.empty()))
        return "--blank goes with --bootloader and without --firmware";
    if (o.bootloader.empty() && (!o.noise.empty() || o.corruptByte >= 0 || o.noReset))
        return "--noise, --corrupt-page and --no-reset go with --bootloader";
    return {};
}

}  // namespace tsim::avr
