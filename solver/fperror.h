#pragma once

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tsim {

// A floating-point division by zero, overflow or invalid operation inside a
// stage. The stage has run to its end; the frame stops after it.
class FloatingPointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The floating-point errors a stage reports, as bits. Where the machine keeps
// floating-point exception flags they are the FE_ bits of <cfenv>. WebAssembly
// keeps none: there the program keeps its own flags, which the stages raise
// themselves (raiseFloatingPointErrors, checkWritten).
#if defined(FE_DIVBYZERO) && defined(FE_OVERFLOW) && defined(FE_INVALID)
inline constexpr bool machineFloatingPointFlags = true;
inline constexpr int fpDivisionByZero = FE_DIVBYZERO;
inline constexpr int fpOverflow = FE_OVERFLOW;
inline constexpr int fpInvalid = FE_INVALID;
#else
inline constexpr bool machineFloatingPointFlags = false;
inline constexpr int fpDivisionByZero = 1;
inline constexpr int fpOverflow = 2;
inline constexpr int fpInvalid = 4;
#endif
inline constexpr int fpErrors = fpDivisionByZero | fpOverflow | fpInvalid;

// Forget any floating-point exception flags raised so far.
void clearFloatingPointFlags();

// Forget the given errors (bits of fpErrors) only.
void clearFloatingPointErrors(int errors);

// Flag the given errors (bits of fpErrors), as the operations that cause them do.
void raiseFloatingPointErrors(int errors);

// The floating-point errors (division by zero, overflow, invalid operation)
// flagged since the last clear, as bits of fpErrors; 0 when there are none.
int raisedFloatingPointErrors();

// Throw FloatingPointError naming `stage` if division by zero, overflow or an
// invalid operation was flagged since the last clear. Underflow and inexact
// results pass.
void throwIfFloatingPointError(const char* stage);

// Without the machine's flags, a stage's errors are found in the values it
// computed when it ends: an infinity among them flags an overflow, a value that
// is not a number an invalid operation. With the machine's flags the operations
// that made them have flagged them already, and this does nothing.
void flagNonFinite(const double* values, std::size_t n);

// What flagNonFinite looks for, gathered a value at a time by a loop that does
// other work on the same values: whether one of them is an infinity or a NaN
// (every exponent bit set).
class NonFiniteScan {
public:
    void add(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        seen_ |= static_cast<std::uint64_t>((bits & kExponent) == kExponent);
    }
    bool found() const { return seen_ != 0; }

private:
    static constexpr std::uint64_t kExponent = 0x7ff0000000000000u;
    std::uint64_t seen_ = 0;
};

// flagNonFinite over each of the fields (grids or tracer arrays) a stage wrote;
// compiled to nothing where the machine keeps the flags.
template <class... Fields>
inline void checkWritten(const Fields&... fields) {
    if constexpr (!machineFloatingPointFlags) (flagNonFinite(fields.data(), fields.size()), ...);
}

}  // namespace tsim
