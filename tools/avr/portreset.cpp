#include "tools/avr/portreset.h"

#include <cstdio>

extern "C" {
#include <sim_regbit.h>
}

namespace tsim::avr {

ResetOnOpen::Change ResetOnOpen::watch() {
    if (!watch_) return Change::none;
    const bool open = line_.deviceOpen();
    Change change = Change::none;
    if (open && !wasOpen_) {
        if (resets_) due_ = Cause::open;
        change = Change::opened;
    } else if (!open && wasOpen_) {
        change = Change::closed;
    }
    wasOpen_ = open;
    return change;
}

void ResetOnOpen::reset() {
    const char* said = due_ == Cause::open ? "reset (port opened)" : "reset (button)";
    due_ = Cause::none;
    avr_reset(avr_);
    avr_regbit_set(avr_, avr_->reset_flags.extrf);
    std::puts(said);
    std::fflush(stdout);
}

}  // namespace tsim::avr
