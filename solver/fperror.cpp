#include "solver/fperror.h"

#include <cmath>

namespace tsim {

// Where the machine keeps no flags (machineFloatingPointFlags is false), the
// program keeps its own here.
namespace {
[[maybe_unused]] thread_local int raised = 0;  // unused where the machine keeps them
}  // namespace

void clearFloatingPointFlags() {
    if constexpr (machineFloatingPointFlags)
        std::feclearexcept(FE_ALL_EXCEPT);
    else
        raised = 0;
}

void clearFloatingPointErrors(int errors) {
    if constexpr (machineFloatingPointFlags)
        std::feclearexcept(errors & fpErrors);
    else
        raised &= ~errors;
}

void raiseFloatingPointErrors(int errors) {
    if constexpr (machineFloatingPointFlags)
        std::feraiseexcept(errors & fpErrors);
    else
        raised |= errors & fpErrors;
}

int raisedFloatingPointErrors() {
    if constexpr (machineFloatingPointFlags)
        return std::fetestexcept(fpErrors);
    else
        return raised;
}

void flagNonFinite(const double* values, std::size_t n) {
    // With the machine's flags the operations have flagged their errors.
    if constexpr (machineFloatingPointFlags) return;
    // An infinity or a NaN has every exponent bit set. One pass without a
    // branch over all the values; the rare field holding one is looked at again.
    NonFiniteScan scan;
    for (std::size_t k = 0; k < n; ++k) scan.add(values[k]);
    if (!scan.found()) return;
    bool notANumber = false;
    for (std::size_t k = 0; k < n; ++k) notANumber |= std::isnan(values[k]);
    raiseFloatingPointErrors(notANumber ? fpInvalid : fpOverflow);
}

void throwIfFloatingPointError(const char* stage) {
    const int errors = raisedFloatingPointErrors();
    if (errors == 0) return;
    // Cleared before the throw, so a caller that catches it does not meet the same errors at its
    // next check.
    clearFloatingPointFlags();
    // With several errors flagged only one is named: fpOverflow | fpInvalid, 2 | 4 = 6 with the
    // program's own bits, reads as invalid.
    const char* what = (errors & fpInvalid)    ? "Invalid floating point operation"
                       : (errors & fpOverflow) ? "Floating point overflow"
                                               : "Floating point division by zero";
    throw FloatingPointError(std::string(what) + " in " + stage);
}

}  // namespace tsim
