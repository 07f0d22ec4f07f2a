/*
 * Records floating-point errors and turns them into an exception. Either the machine's flags or a
 * per-thread integer holds the record; the integer is filled by explicit raises and by scanning
 * results for non-finite values. Flags accumulate until cleared, so throwIfFloatingPointError can
 * report an error raised before the stage it names.
 */
#include "solver/fperror.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tsim {

#if defined(FE_DIVBYZERO) && defined(FE_OVERFLOW) && defined(FE_INVALID)

void clearFloatingPointFlags() { std::feclearexcept(FE_ALL_EXCEPT); }

// The mask leaves the underflow and inexact flags as they were.
void clearFloatingPointErrors(int errors) { std::feclearexcept(errors & fpErrors); }

void raiseFloatingPointErrors(int errors) { std::feraiseexcept(errors & fpErrors); }

int raisedFloatingPointErrors() { return std::fetestexcept(fpErrors); }

void flagNonFinite(const double*, std::size_t) {}

#else

namespace {
thread_local int raised = 0;  // the program's own flags
}  // namespace

void clearFloatingPointFlags() { raised = 0; }

void clearFloatingPointErrors(int errors) { raised &= ~errors; }

void raiseFloatingPointErrors(int errors) { raised |= errors & fpErrors; }

int raisedFloatingPointErrors() { return raised; }

void flagNonFinite(const double* values, std::size_t n) {
    // An infinity or a NaN has every exponent bit set. One pass without a
    // branch over all the values; the rare field holding one is looked at again.
    constexpr std::uint64_t exponent = 0x7ff0000000000000u;
    std::uint64_t nonFinite = 0;
    for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, values + k, sizeof bits);
        nonFinite |= static_cast<std::uint64_t>((bits & exponent) == exponent);
    }
    if (nonFinite == 0) return;
    // One NaN outweighs any number of infinities: {inf, NaN} raises fpInvalid alone. An infinity
    // made by dividing by zero counts as overflow here.
    bool notANumber = false;
    for (std::size_t k = 0; k < n; ++k) notANumber |= std::isnan(values[k]);
    raiseFloatingPointErrors(notANumber ? fpInvalid : fpOverflow);
}

#endif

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
