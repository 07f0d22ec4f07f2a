#include "solver/isa.h"

#include "hwy/highway.h"
#include "hwy/targets.h"

namespace tsim {

#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0

// One target compiled in (as for WebAssembly), called directly: nothing to
// choose.
std::vector<std::int64_t> availableTargets() { return {HWY_STATIC_TARGET}; }

const char* targetName(std::int64_t target) { return hwy::TargetName(target); }

void useTarget(std::int64_t) {}

#else

namespace {
std::int64_t pinned = 0;  // the target useTarget set, 0 for none
}

std::vector<std::int64_t> availableTargets() {
    // What the processor runs, whatever target is pinned now.
    hwy::SetSupportedTargetsForTest(0);
    std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    hwy::SetSupportedTargetsForTest(pinned);
    return targets;
}

const char* targetName(std::int64_t target) { return hwy::TargetName(target); }

void useTarget(std::int64_t target) {
    pinned = target;
    // Every dispatch table of the program picks its entry from the one chosen
    // target, so the next call of any stage takes the new one.
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

#endif

}  // namespace tsim
