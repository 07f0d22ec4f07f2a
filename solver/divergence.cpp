#include "solver/isa.h"
#include "solver/solver.h"

// The relaxation runs 21 times a frame, so it is written for the vector unit.
//
// A pass updates the field in blocks of W rows: for each block it walks along
// the columns, keeping the block's rows of the copy in the column to the left,
// the column itself and the column to the right in registers, together with
// the rows shifted one up and one down. Each step loads only the next column,
// straight from the velocity (which the walk has not changed there yet), and
// stores those rows into vxtemp/vytemp as the pass's copy. Past a wall the registers
// hold +0, exactly the value a missing neighbour counts as, so each cell sums
// the same terms in the same order as a cell-by-cell pass would and the result
// is the same to the last bit (signed zeros included). The last block of a
// column may overlap the one before it; a cell's new value is its copy plus
// its correction, so doing it twice writes the same value twice.

// The vector helpers are always inlined, so no vector crosses a call and the
// ABI note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tsim {

namespace {

// W doubles of one column, loaded from any address.
template <int W>
using Vec [[gnu::vector_size(W * sizeof(double)), gnu::may_alias, gnu::aligned(sizeof(double))]] =
    double;

template <int W>
[[gnu::always_inline]] inline Vec<W> load(const double* p) {
    return *reinterpret_cast<const Vec<W>*>(p);
}

template <int W>
[[gnu::always_inline]] inline void store(double* p, Vec<W> v) {
    *reinterpret_cast<Vec<W>*>(p) = v;
}

// A number the compiler cannot see through: 2 * x stays a multiplication
// instead of becoming x + x, which would load the adders, the busier units here.
// The product is the same.
[[gnu::always_inline]] inline double opaque(double v) {
    asm("" : "+x"(v));
    return v;
}

// The block's rows of one column of both copies: shifted one row up (u), in
// place (m) and shifted one row down (d).
template <int W>
struct Column {
    Vec<W> xu, xm, xd, yu, ym, yd;
};

// Lane k holds row j - 1 + k, with row 0 (above the top wall) as +0.
template <int W>
[[gnu::always_inline]] inline Vec<W> shiftedUp(Vec<W> m) {
    Vec<W> out{};
    for (int k = 1; k < W; ++k) out[k] = m[k - 1];
    return out;
}

// Lane k holds row j + 1 + k, with row Nv + 1 (below the bottom wall) as +0.
template <int W>
[[gnu::always_inline]] inline Vec<W> shiftedDown(Vec<W> m) {
    Vec<W> out{};
    for (int k = 0; k + 1 < W; ++k) out[k] = m[k + 1];
    return out;
}

// Lane k holds row j - 1 + k: the row above the block, then the block's rows.
template <int W>
[[gnu::always_inline]] inline Vec<W> after(double above, Vec<W> m) {
    Vec<W> out{};
    out[0] = above;
    for (int k = 1; k < W; ++k) out[k] = m[k - 1];
    return out;
}

// The block's rows of column i, read from the copies.
template <int W, bool Top, bool Bottom>
[[gnu::always_inline]] inline Column<W> takeColumn(const SimState& s, int i, int j) {
    const double* X = s.vxtemp[i];
    const double* Y = s.vytemp[i];
    Column<W> c;
    c.xm = load<W>(X + j);
    c.ym = load<W>(Y + j);
    c.xu = Top ? shiftedUp<W>(c.xm) : load<W>(X + j - 1);
    c.yu = Top ? shiftedUp<W>(c.ym) : load<W>(Y + j - 1);
    c.xd = Bottom ? shiftedDown<W>(c.xm) : load<W>(X + j + 1);
    c.yd = Bottom ? shiftedDown<W>(c.ym) : load<W>(Y + j + 1);
    return c;
}

// The block's rows of column i, read from the velocity before the pass changes
// them and copied into vxtemp/vytemp on the way. The row above the block was
// copied with the block before.
template <int W, bool Top, bool Bottom>
[[gnu::always_inline]] inline Column<W> copyColumn(SimState& s, int i, int j) {
    const double* vx = s.vx[i];
    const double* vy = s.vy[i];
    double* X = s.vxtemp[i];
    double* Y = s.vytemp[i];
    Column<W> c;
    c.xm = load<W>(vx + j);
    c.ym = load<W>(vy + j);
    store<W>(X + j, c.xm);
    store<W>(Y + j, c.ym);
    c.xu = Top ? shiftedUp<W>(c.xm) : after<W>(X[j - 1], c.xm);
    c.yu = Top ? shiftedUp<W>(c.ym) : after<W>(Y[j - 1], c.ym);
    c.xd = Bottom ? shiftedDown<W>(c.xm) : load<W>(vx + j + 1);
    c.yd = Bottom ? shiftedDown<W>(c.ym) : load<W>(vy + j + 1);
    return c;
}

// Relax rows j..j+W-1 of every column, walking from the left wall to the
// right; Copy: the block's rows are still to be copied, and the copy is taken
// on the way.
template <int W, bool Diffuse, bool Top, bool Bottom, bool Copy>
[[gnu::always_inline]] inline void relaxBlock(SimState& s, int j) {
    const int Mv = s.Mv;
    const double two = opaque(2), four = opaque(4), diff = s.diff;
    auto take = [&s, j](int i) {
        if constexpr (Copy)
            return copyColumn<W, Top, Bottom>(s, i, j);
        else
            return takeColumn<W, Top, Bottom>(s, i, j);
    };

    Column<W> l{}, c = take(1);
    for (int i = 1; i <= Mv; ++i) {
        const Column<W> r = i < Mv ? take(i + 1) : Column<W>{};
        // Half the gradient of the divergence, summed row by row from the row
        // below to the row above, each row left to right, x-copy term first.
        Vec<W> cx = (l.xd - l.yd - two * c.xd + r.xd + r.yd
                     + two * l.xm - four * c.xm + two * r.xm
                     + l.xu + l.yu - two * c.xu + r.xu - r.yu) / 8;
        Vec<W> cy = (l.yd - l.xd + two * c.yd + r.yd + r.xd
                     - two * l.ym - four * c.ym - two * r.ym
                     + l.yu + l.xu + two * c.yu + r.yu - r.xu) / 8;
        if constexpr (Diffuse) {
            cx = cx + diff * (l.xm + r.xm + c.xu + c.xd - four * c.xm);
            cy = cy + diff * (l.ym + r.ym + c.yu + c.yd - four * c.ym);
        }
        store<W>(s.vx[i] + j, c.xm + cx);
        store<W>(s.vy[i] + j, c.ym + cy);
        l = c;
        c = r;
    }
}

// One cell the plain way, for grids shorter than a block.
void relaxCell(SimState& s, int i, int j, bool diffuse) {
    const Grid& X = s.vxtemp;
    const Grid& Y = s.vytemp;
    const bool l = i > 1, r = i < s.Mv, u = j > 1, d = j < s.Nv;
    const double xul = l && u ? X[i - 1][j - 1] : 0, xu = u ? X[i][j - 1] : 0,
                 xur = r && u ? X[i + 1][j - 1] : 0;
    const double xl = l ? X[i - 1][j] : 0, xc = X[i][j], xr = r ? X[i + 1][j] : 0;
    const double xdl = l && d ? X[i - 1][j + 1] : 0, xd = d ? X[i][j + 1] : 0,
                 xdr = r && d ? X[i + 1][j + 1] : 0;
    const double yul = l && u ? Y[i - 1][j - 1] : 0, yu = u ? Y[i][j - 1] : 0,
                 yur = r && u ? Y[i + 1][j - 1] : 0;
    const double yl = l ? Y[i - 1][j] : 0, yc = Y[i][j], yr = r ? Y[i + 1][j] : 0;
    const double ydl = l && d ? Y[i - 1][j + 1] : 0, yd = d ? Y[i][j + 1] : 0,
                 ydr = r && d ? Y[i + 1][j + 1] : 0;
    double cx = (xdl - ydl - 2 * xd + xdr + ydr
                 + 2 * xl - 4 * xc + 2 * xr
                 + xul + yul - 2 * xu + xur - yur) / 8;
    double cy = (ydl - xdl + 2 * yd + ydr + xdr
                 - 2 * yl - 4 * yc - 2 * yr
                 + yul + xul + 2 * yu + yur - xur) / 8;
    if (diffuse) {
        cx = cx + s.diff * (xl + xr + xu + xd - 4 * xc);
        cy = cy + s.diff * (yl + yr + yu + yd - 4 * yc);
    }
    s.vx[i][j] = xc + cx;
    s.vy[i][j] = yc + cy;
}

template <int W, bool Diffuse>
[[gnu::always_inline]] inline void relaxPass(SimState& s) {
    const int Mv = s.Mv, Nv = s.Nv;
    if (Mv < 1 || Nv < 1) return;
    if (Nv < W) {
        for (int i = 1; i <= Mv; ++i)
            for (int j = 1; j <= Nv; ++j) {
                s.vxtemp[i][j] = s.vx[i][j];
                s.vytemp[i][j] = s.vy[i][j];
            }
        for (int i = 1; i <= Mv; ++i)
            for (int j = 1; j <= Nv; ++j) relaxCell(s, i, j, Diffuse);
        return;
    }
    if (Nv == W) {
        relaxBlock<W, Diffuse, true, true, true>(s, 1);
        return;
    }
    // Whole blocks from the top, each copying its rows as it goes.
    relaxBlock<W, Diffuse, true, false, true>(s, 1);
    int j = 1 + W;
    for (; j + W <= Nv; j += W) relaxBlock<W, Diffuse, false, false, true>(s, j);
    if (j + W - 1 == Nv) {
        relaxBlock<W, Diffuse, false, true, true>(s, j);
        return;
    }
    // The rows left over: copied first, then relaxed in a block that overlaps
    // the one before, read from the copies alone.
    for (int i = 1; i <= Mv; ++i)
        for (int r = j; r <= Nv; ++r) {
            s.vxtemp[i][r] = s.vx[i][r];
            s.vytemp[i][r] = s.vy[i][r];
        }
    relaxBlock<W, Diffuse, false, true, false>(s, Nv - W + 1);
}

template <int W>
[[gnu::always_inline]] inline void relax(SimState& s, bool diffuse) {
    if (diffuse)
        relaxPass<W, true>(s);
    else
        relaxPass<W, false>(s);
}

[[gnu::target("avx512f")]] void relaxAvx512(SimState& s, bool diffuse) { relax<8>(s, diffuse); }
[[gnu::target("avx2")]] void relaxAvx2(SimState& s, bool diffuse) { relax<4>(s, diffuse); }
void relaxBaseline(SimState& s, bool diffuse) { relax<2>(s, diffuse); }

}  // namespace

void removedivergence(SimState& s, bool diffuse) {
    switch (currentIsa()) {
        case Isa::avx512: return relaxAvx512(s, diffuse);
        case Isa::avx2: return relaxAvx2(s, diffuse);
        case Isa::baseline: return relaxBaseline(s, diffuse);
    }
}

}  // namespace tsim
