#include "tools/avr/sleepcheck.h"

#include <cstdio>

namespace tsim::avr {

bool SleepCheck::start(avr_t* avr, const Program& program) {
    if (!program.isElf()) {
        std::fputs("tanksim-avr: --check-sleep needs the firmware's ELF file\n", stderr);
        return false;
    }
    struct Want {
        const char* name;
        std::uint16_t* address;
    };
    for (const Want& w :
         {Want{"rxHead", &rxHead_}, Want{"rxTail", &rxTail_}, Want{"pollPending", &pollPending_},
          Want{"txNext", &txNext_}, Want{"txEnd", &txEnd_}}) {
        if (!program.variable(w.name, *w.address)) {
            std::fprintf(stderr, "tanksim-avr: --check-sleep: the firmware has no %s\n", w.name);
            return false;
        }
    }
    avr_ = avr;
    // The chip's sleep callback takes no parameter of its own: the chip's
    // slot for whoever runs it carries this check.
    avr->custom.data = this;
    avr->sleep = &SleepCheck::onSleep;
    return true;
}

void SleepCheck::onSleep(avr_t* avr, avr_cycle_count_t howLong) {
    static_cast<SleepCheck*>(avr->custom.data)->sleeping(howLong);
}

// Called while the chip sleeps, once when it executes SLEEP and again for
// each stretch it goes on sleeping. Interrupts are off from the firmware's
// own check to its SLEEP, so what it checked still holds here.
void SleepCheck::sleeping(avr_cycle_count_t howLong) {
    if (avr_->cycle != goesOn_) {
        const std::uint8_t* ram = avr_->data;
        const char* wrong = nullptr;
        if (ram[rxHead_] != ram[rxTail_]) {
            wrong = "slept with a received byte waiting";
        } else if (ram[pollPending_] && ram[txNext_] == ram[txEnd_]) {
            wrong = "slept with a poll owed";
        }
        if (wrong && ++badSleeps_ <= 10) {
            std::puts(wrong);
            std::fflush(stdout);
        }
    }
    goesOn_ = avr_->cycle + 1 + howLong;
}

}  // namespace tsim::avr
