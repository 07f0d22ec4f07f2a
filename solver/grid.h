#pragma once

#include <cstddef>
#include <vector>

namespace tsim {

// A grid field of the solver: (Mv + 1) columns of (Nv + 1) doubles each.
//
// Layout: element [i][j] is column i (x, to the right) and row j (y, downwards,
// as on the screen). The rows of one column are contiguous, so loops run with
// the column i outer and the row j inner. Column 0 and row 0 are allocated and
// hold 0, but the stages only compute, read and sample cells 1..Mv x 1..Nv.
class Grid {
public:
    Grid() = default;
    Grid(int Mv, int Nv)
        : columns_(Mv + 1),
          rows_(Nv + 1),
          data_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0.0) {}

    // g[i] is column i; g[i][j] is the cell in column i, row j.
    double* operator[](int i) { return data_.data() + static_cast<std::size_t>(i) * rows_; }
    const double* operator[](int i) const {
        return data_.data() + static_cast<std::size_t>(i) * rows_;
    }

    // Allocated extent, index 0 included.
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    double* data() { return data_.data(); }
    const double* data() const { return data_.data(); }
    std::size_t size() const { return data_.size(); }

    friend bool operator==(const Grid&, const Grid&) = default;

private:
    int columns_ = 0;
    int rows_ = 0;
    std::vector<double> data_;
};

// One value per tracer: element k for tracer k = 1..markerN; element 0 is unused.
using TracerArray = std::vector<double>;

}  // namespace tsim
