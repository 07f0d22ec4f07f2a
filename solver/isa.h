#pragma once

namespace tsim {

// The instruction sets the busiest stages are built for, widest first. Every
// version computes exactly the same values; the widest one the processor runs
// is used unless a test asks for another.
enum class Isa { avx512, avx2, baseline };

// The widest set this processor runs.
Isa bestIsa();

// The set the stages use now.
Isa currentIsa();

// Make the stages use `isa` (capped at bestIsa()); returns the set in use before.
// For tests that compare the versions with each other.
Isa useIsa(Isa isa);

}  // namespace tsim
