#pragma once

#include <string>

#include "solver/fperror.h"

// The conversions of the drawing from doubles to 32-bit integers: Round and
// Trunc, each checked, as an invalid operation, for a value with no result.

namespace tsim {

// Throws FloatingPointError: an invalid operation in `where`.
[[noreturn]] inline void throwInvalidOperation(const char* where) {
    throw FloatingPointError(std::string("Invalid floating point operation in ") + where);
}

// The doubles that round (roundLow <= x < roundHigh) or truncate
// (truncLow < x < truncHigh) to a 32-bit integer. Halfway cases lie within
// the range, so testing before rounding is exact.
inline constexpr double roundLow = -2147483648.5, roundHigh = 2147483647.5;
inline constexpr double truncLow = -2147483649.0, truncHigh = 2147483648.0;

// Whether x rounds (fitsRound) or truncates (fitsTrunc) to a 32-bit integer:
// false when it is too large, infinite or not a number.
inline bool fitsRound(double x) { return x >= roundLow && x < roundHigh; }
inline bool fitsTrunc(double x) { return x > truncLow && x < truncHigh; }

// Adding and removing 1.5 * 2^52 leaves a double x with |x| far below 2^51
// rounded to an integer in the current rounding mode (by default the nearest,
// halves to the even neighbour). The build never lets the compiler
// reassociate floating-point sums.
inline constexpr double roundingShift = 6755399441055744.0;

// x rounded to the nearest integer, halves to the even neighbour, for an x
// that fitsRound.
inline int roundUnchecked(double x) {
    return static_cast<int>((x + roundingShift) - roundingShift);
}

// Round to the nearest integer, halves to the even neighbour. A value with no
// 32-bit result is an invalid operation.
inline int roundToInt(double x, const char* where) {
    if (!fitsRound(x)) throwInvalidOperation(where);
    return roundUnchecked(x);
}

// Trunc: towards zero. A value with no 32-bit result is an invalid operation.
inline int truncToInt(double x, const char* where) {
    if (!fitsTrunc(x)) throwInvalidOperation(where);
    return static_cast<int>(x);
}

}  // namespace tsim
