#include "tools/avr/program.h"

#include <cxxabi.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/avr/chip.h"

namespace tsim::avr {

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (!in) return false;
    text = content.str();
    return true;
}

Program::~Program() {
    // What simavr read from the ELF file is ours to free.
    for (std::uint32_t k = 0; k < firmware_.symbolcount; ++k) std::free(firmware_.symbol[k]);
    for (void* p : {static_cast<void*>(firmware_.symbol), static_cast<void*>(firmware_.flash),
                    static_cast<void*>(firmware_.eeprom), static_cast<void*>(firmware_.fuse),
                    static_cast<void*>(firmware_.lockbits)})
        std::free(p);
}

bool Program::read(const std::string& path) {
    path_ = path;
    std::string content;
    if (!readFile(path, content)) {
        std::fprintf(stderr, "tanksim-avr: cannot read the firmware %s\n", path.c_str());
        return false;
    }
    if (content.size() >= 4 && content[0] == '\x7f' && content.compare(1, 3, "ELF") == 0) {
        elf_ = elf_read_firmware(path.c_str(), &firmware_) == 0;
        if (!elf_) std::fprintf(stderr, "tanksim-avr: cannot load the firmware %s\n", path.c_str());
        return elf_;
    }
    hex_ = readIntelHex(content);
    if (hex_.error.empty() && hex_.chunks.empty()) hex_.error = "no data";
    if (!hex_.error.empty()) {
        std::fprintf(stderr, "tanksim-avr: the firmware %s is neither ELF nor Intel HEX: %s\n",
                     path.c_str(), hex_.error.c_str());
        return false;
    }
    return true;
}

bool Program::load(avr_t* avr) {
    if (elf_) {
        std::strcpy(firmware_.mmcu, "atmega328p");
        firmware_.frequency = frequency;
        avr_load_firmware(avr, &firmware_);
        return true;
    }
    const std::uint32_t flashSize = avr->flashend + 1;
    if (hex_.high() > flashSize) {
        std::fprintf(stderr, "tanksim-avr: the firmware %s reaches past the flash's end\n",
                     path_.c_str());
        return false;
    }
    for (const HexChunk& chunk : hex_.chunks)
        std::copy(chunk.bytes.begin(), chunk.bytes.end(), avr->flash + chunk.address);
    avr->codeend = avr->flashend;
    return true;
}

bool Program::variable(const char* name, std::uint16_t& address) const {
    const std::string wanted = std::string("(anonymous namespace)::") + name;
    for (std::uint32_t k = 0; k < firmware_.symbolcount; ++k) {
        int status = 0;
        char* demangled =
            abi::__cxa_demangle(firmware_.symbol[k]->symbol, nullptr, nullptr, &status);
        const bool found = status == 0 && wanted == demangled;
        std::free(demangled);
        if (found) {
            address = static_cast<std::uint16_t>(firmware_.symbol[k]->addr);
            return true;
        }
    }
    return false;
}

}  // namespace tsim::avr
