#pragma once

namespace tsim {

// values[0..n - 1] replaced by their natural logarithms, each the same to the
// bit as std::log gives it. Where the C library's logarithm is one this
// program can form in vectors from the library's own tables (WebAssembly's),
// it is formed so; elsewhere it is std::log, value by value.
void takeLogarithms(double* values, int n);

}  // namespace tsim
