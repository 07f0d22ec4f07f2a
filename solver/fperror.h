#pragma once

#include <stdexcept>
#include <string>

namespace tsim {

// A floating-point division by zero, overflow or invalid operation inside a
// stage. The stage has run to its end; the frame stops after it.
class FloatingPointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Forget any floating-point exception flags raised so far.
void clearFloatingPointFlags();

// The floating-point errors (division by zero, overflow, invalid operation)
// flagged since the last clear, as FE_ bits of <cfenv>; 0 when there are none.
int raisedFloatingPointErrors();

// Throw FloatingPointError naming `stage` if division by zero, overflow or an
// invalid operation was flagged since the last clear. Underflow and inexact
// results pass.
void throwIfFloatingPointError(const char* stage);

}  // namespace tsim
