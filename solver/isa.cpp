#include "solver/isa.h"

namespace tsim {

namespace {

Isa detect() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return Isa::avx512;
    if (__builtin_cpu_supports("avx2")) return Isa::avx2;
    return Isa::baseline;
}

Isa& inUse() {
    static Isa isa = bestIsa();
    return isa;
}

}  // namespace

Isa bestIsa() {
    static const Isa best = detect();
    return best;
}

Isa currentIsa() { return inUse(); }

Isa useIsa(Isa isa) {
    const Isa before = inUse();
    // The enumeration runs from the widest set down, so a larger value is narrower.
    inUse() = isa < bestIsa() ? bestIsa() : isa;
    return before;
}

}  // namespace tsim
