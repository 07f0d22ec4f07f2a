#include "tools/avr/portreset.h"

#include <cstdio>

extern "C" {
#include <sim_regbit.h>
}

namespace tsim::avr {

ResetOnOpen::Change ResetOnOpen::watch() {
    const bool open = line_.deviceOpen();
    Change change = Change::none;
    if (open && !wasOpen_) {
        due_ = true;
        change = Change::opened;
    } else if (!open && wasOpen_) {
        change = Change::closed;
    }
    wasOpen_ = open;
    return change;
}

void ResetOnOpen::reset() {
    due_ = false;
    avr_reset(avr_);
    avr_regbit_set(avr_, avr_->reset_flags.extrf);
    std::puts("reset (port opened)");
    std::fflush(stdout);
}

}  // namespace tsim::avr
