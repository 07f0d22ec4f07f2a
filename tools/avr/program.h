#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <sim_avr.h>
#include <sim_elf.h>
}

#include "tools/avr/intelhex.h"

// The program in the chip's flash: an ELF file, which simavr reads with its
// symbols, or Intel HEX, which goes in as a programmer puts it.

namespace tsim::avr {

class Program {
public:
    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Reads the file at `path`; false, with the reason on standard error,
    // when it is neither.
    bool read(const std::string& path);
    bool isElf() const { return elf_; }

    // Puts what was read into the flash of `avr`; false when it does not fit.
    bool load(avr_t* avr);

    // The data address of the firmware's variable `name` in its anonymous
    // namespace, from the ELF file's symbols; false when it has none.
    bool variable(const char* name, std::uint16_t& address) const;

private:
    std::string path_;
    bool elf_ = false;
    elf_firmware_t firmware_{};
    HexImage hex_;
};

// The text of the file at `path` into `text`; false when it cannot be read.
bool readFile(const std::string& path, std::string& text);

}  // namespace tsim::avr
