#pragma once

#include <cstdint>

// Counts the memory allocations a thread makes while it counts: every
// operator new and, outside sanitizer builds (whose runtime owns malloc), every
// malloc, calloc, realloc and aligned allocation, from any library. Link
// alloc_count.cpp into an executable of its own: it replaces those functions
// for the whole program.
namespace tsim::alloc {

void start();          // reset this thread's count and start counting
std::uint64_t stop();  // stop counting; this thread's allocations since start()
bool countsMalloc();   // whether plain malloc calls are seen too

}  // namespace tsim::alloc
