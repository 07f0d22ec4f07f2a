#include "solver/fperror.h"

#include <cfenv>

namespace tsim {

void clearFloatingPointFlags() { std::feclearexcept(FE_ALL_EXCEPT); }

int raisedFloatingPointErrors() {
    return std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
}

void throwIfFloatingPointError(const char* stage) {
    const int raised = raisedFloatingPointErrors();
    if (raised == 0) return;
    std::feclearexcept(FE_ALL_EXCEPT);
    const char* what = (raised & FE_INVALID)    ? "Invalid floating point operation"
                       : (raised & FE_OVERFLOW) ? "Floating point overflow"
                                                : "Floating point division by zero";
    throw FloatingPointError(std::string(what) + " in " + stage);
}

}  // namespace tsim
