#include "tools/avr/chip.h"

#include <cstdlib>

#include "tools/avr/analog.h"

namespace tsim::avr {

Chip::~Chip() {
    if (!avr_) return;
    avr_terminate(avr_);
    std::free(avr_);
}

bool Chip::make() {
    avr_ = avr_make_mcu_by_name("atmega328p");
    return avr_ && avr_init(avr_) == 0;
}

void Chip::power() {
    avr_->frequency = frequency;
    avr_->vcc = avr_->avcc = avr_->aref = referenceMillivolts;
}

ChipModule::ChipModule(avr_t* avr, const char* kind) : avr_(avr) {
    hook_.io.kind = kind;
    hook_.io.reset = &ChipModule::onReset;
    hook_.io.ioctl = &ChipModule::onIoctl;
    hook_.owner = this;
    avr_register_io(avr_, &hook_.io);
}

ChipModule::~ChipModule() {
    for (avr_io_t** io = &avr_->io_port; *io; io = &(*io)->next)
        if (*io == &hook_.io) {
            *io = hook_.io.next;
            break;
        }
}

void ChipModule::onReset(avr_io_t* io) { reinterpret_cast<Hook*>(io)->owner->chipReset(); }

int ChipModule::onIoctl(avr_io_t* io, std::uint32_t ctl, void* param) {
    return reinterpret_cast<Hook*>(io)->owner->ioctl(ctl, param);
}

}  // namespace tsim::avr
