#include "solver/solver.h"

// The relaxation runs 21 times a frame, so it is written for the vector unit
// and compiled for each instruction set in the build.
//
// A pass updates the field in blocks of W rows, W the doubles in a vector: for
// each block it walks along the columns, keeping the block's rows of the copy
// in the column to the left, the column itself and the column to the right in
// registers, together with the rows shifted one up and one down. Each step
// loads only the next column, straight from the velocity (which the walk has
// not changed there yet), and stores those rows into vxtemp/vytemp as the
// pass's copy. Past a wall the registers hold +0, exactly the value a missing
// neighbour counts as, so each cell sums the same terms in the same order as a
// cell-by-cell pass would and the result is the same to the last bit (signed
// zeros included). The last block of a column may overlap the one before it;
// a cell's new value is its copy plus its correction, so doing it twice writes
// the same value twice.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "solver/divergence.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Lane k holds lane k - 1 of m; lane 0 holds lane 0 of `first`.
template <class D, class V>
HWY_INLINE V ShiftIn(D d, V first, V m) {
    const hn::RebindToSigned<D> di;
    const auto previous = hn::IndicesFromVec(d, hn::Max(hn::Iota(di, -1), hn::Zero(di)));
    return hn::IfThenElse(hn::FirstN(d, 1), first, hn::TableLookupLanes(m, previous));
}

// Lane k holds lane k + 1 of m; the last lane holds +0.
template <class D, class V>
HWY_INLINE V ShiftOut(D d, V m) {
    const hn::RebindToSigned<D> di;
    const auto top = hn::Set(di, static_cast<std::int64_t>(hn::Lanes(d)) - 1);
    const auto next = hn::IndicesFromVec(d, hn::Min(hn::Iota(di, 1), top));
    return hn::IfThenElseZero(hn::FirstN(d, hn::Lanes(d) - 1), hn::TableLookupLanes(m, next));
}

// The block's rows j.. of column i of both copies: shifted one row up (u: lane
// k holds row j - 1 + k, with row 0 above the top wall as +0), in place (m) and
// shifted one row down (d: lane k holds row j + 1 + k, with the row below the
// bottom wall as +0). Copy: read from the velocity before the pass changes it
// and copied into vxtemp/vytemp on the way; the row above the block was copied
// with the block before.
template <bool Top, bool Bottom, bool Copy, class D, class V = hn::Vec<D>>
HWY_INLINE void TakeColumn(D d, SimState& s, int i, int j, V& xu, V& xm, V& xd, V& yu, V& ym,
                           V& yd) {
    double* X = s.vxtemp[i];
    double* Y = s.vytemp[i];
    if constexpr (Copy) {
        const double* vx = s.vx[i];
        const double* vy = s.vy[i];
        xm = hn::LoadU(d, vx + j);
        ym = hn::LoadU(d, vy + j);
        hn::StoreU(xm, d, X + j);
        hn::StoreU(ym, d, Y + j);
        if constexpr (Top) {
            xu = ShiftIn(d, hn::Zero(d), xm);
            yu = ShiftIn(d, hn::Zero(d), ym);
        } else {
            xu = ShiftIn(d, hn::Set(d, X[j - 1]), xm);
            yu = ShiftIn(d, hn::Set(d, Y[j - 1]), ym);
        }
        if constexpr (Bottom) {
            xd = ShiftOut(d, xm);
            yd = ShiftOut(d, ym);
        } else {
            xd = hn::LoadU(d, vx + j + 1);
            yd = hn::LoadU(d, vy + j + 1);
        }
    } else {
        xm = hn::LoadU(d, X + j);
        ym = hn::LoadU(d, Y + j);
        if constexpr (Top) {
            xu = ShiftIn(d, hn::Zero(d), xm);
            yu = ShiftIn(d, hn::Zero(d), ym);
        } else {
            xu = hn::LoadU(d, X + j - 1);
            yu = hn::LoadU(d, Y + j - 1);
        }
        if constexpr (Bottom) {
            xd = ShiftOut(d, xm);
            yd = ShiftOut(d, ym);
        } else {
            xd = hn::LoadU(d, X + j + 1);
            yd = hn::LoadU(d, Y + j + 1);
        }
    }
}

// Relax rows j..j+W-1 of every column, walking from the left wall to the
// right; Copy: the block's rows are still to be copied, and the copy is taken
// on the way.
template <bool Diffuse, bool Top, bool Bottom, bool Copy, class D>
HWY_INLINE void RelaxBlock(D d, SimState& s, int j) {
    using V = hn::Vec<D>;
    const int Mv = s.Mv;
    const V two = hn::Set(d, 2.0), four = hn::Set(d, 4.0), eight = hn::Set(d, 8.0);
    const V diff = hn::Set(d, s.diff);

    // Left of the first column lies the wall: +0.
    V lxu = hn::Zero(d), lxm = hn::Zero(d), lxd = hn::Zero(d);
    V lyu = hn::Zero(d), lym = hn::Zero(d), lyd = hn::Zero(d);
    V cxu, cxm, cxd, cyu, cym, cyd;
    TakeColumn<Top, Bottom, Copy>(d, s, 1, j, cxu, cxm, cxd, cyu, cym, cyd);
    for (int i = 1; i <= Mv; ++i) {
        V rxu = hn::Zero(d), rxm = hn::Zero(d), rxd = hn::Zero(d);
        V ryu = hn::Zero(d), rym = hn::Zero(d), ryd = hn::Zero(d);
        if (i < Mv) TakeColumn<Top, Bottom, Copy>(d, s, i + 1, j, rxu, rxm, rxd, ryu, rym, ryd);

        // Half the gradient of the divergence, summed row by row from the row
        // below to the row above, each row left to right, x-copy term first.
        V tx = hn::Sub(lxd, lyd);
        tx = hn::Sub(tx, hn::Mul(two, cxd));
        tx = hn::Add(tx, rxd);
        tx = hn::Add(tx, ryd);
        tx = hn::Add(tx, hn::Mul(two, lxm));
        tx = hn::Sub(tx, hn::Mul(four, cxm));
        tx = hn::Add(tx, hn::Mul(two, rxm));
        tx = hn::Add(tx, lxu);
        tx = hn::Add(tx, lyu);
        tx = hn::Sub(tx, hn::Mul(two, cxu));
        tx = hn::Add(tx, rxu);
        tx = hn::Sub(tx, ryu);
        V cx = hn::Div(tx, eight);

        V ty = hn::Sub(lyd, lxd);
        ty = hn::Add(ty, hn::Mul(two, cyd));
        ty = hn::Add(ty, ryd);
        ty = hn::Add(ty, rxd);
        ty = hn::Sub(ty, hn::Mul(two, lym));
        ty = hn::Sub(ty, hn::Mul(four, cym));
        ty = hn::Sub(ty, hn::Mul(two, rym));
        ty = hn::Add(ty, lyu);
        ty = hn::Add(ty, lxu);
        ty = hn::Add(ty, hn::Mul(two, cyu));
        ty = hn::Add(ty, ryu);
        ty = hn::Sub(ty, rxu);
        V cy = hn::Div(ty, eight);

        if constexpr (Diffuse) {
            const V lx = hn::Sub(hn::Add(hn::Add(hn::Add(lxm, rxm), cxu), cxd), hn::Mul(four, cxm));
            const V ly = hn::Sub(hn::Add(hn::Add(hn::Add(lym, rym), cyu), cyd), hn::Mul(four, cym));
            cx = hn::Add(cx, hn::Mul(diff, lx));
            cy = hn::Add(cy, hn::Mul(diff, ly));
        }
        hn::StoreU(hn::Add(cxm, cx), d, s.vx[i] + j);
        hn::StoreU(hn::Add(cym, cy), d, s.vy[i] + j);

        lxu = cxu, lxm = cxm, lxd = cxd, lyu = cyu, lym = cym, lyd = cyd;
        cxu = rxu, cxm = rxm, cxd = rxd, cyu = ryu, cym = rym, cyd = ryd;
    }
}

// One cell the plain way, for grids shorter than a block.
void RelaxCell(SimState& s, int i, int j, bool diffuse) {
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

template <bool Diffuse, class D>
HWY_INLINE void RelaxPass(D d, SimState& s) {
    const int Mv = s.Mv, Nv = s.Nv, W = static_cast<int>(hn::Lanes(d));
    if (Mv < 1 || Nv < 1) return;
    if (Nv < W) {
        for (int i = 1; i <= Mv; ++i)
            for (int j = 1; j <= Nv; ++j) {
                s.vxtemp[i][j] = s.vx[i][j];
                s.vytemp[i][j] = s.vy[i][j];
            }
        for (int i = 1; i <= Mv; ++i)
            for (int j = 1; j <= Nv; ++j) RelaxCell(s, i, j, Diffuse);
        return;
    }
    if (Nv == W) {
        RelaxBlock<Diffuse, true, true, true>(d, s, 1);
        return;
    }
    // Whole blocks from the top, each copying its rows as it goes.
    RelaxBlock<Diffuse, true, false, true>(d, s, 1);
    int j = 1 + W;
    for (; j + W <= Nv; j += W) RelaxBlock<Diffuse, false, false, true>(d, s, j);
    if (j + W - 1 == Nv) {
        RelaxBlock<Diffuse, false, true, true>(d, s, j);
        return;
    }
    // The rows left over: copied first, then relaxed in a block that overlaps
    // the one before, read from the copies alone.
    for (int i = 1; i <= Mv; ++i)
        for (int r = j; r <= Nv; ++r) {
            s.vxtemp[i][r] = s.vx[i][r];
            s.vytemp[i][r] = s.vy[i][r];
        }
    RelaxBlock<Diffuse, false, true, false>(d, s, Nv - W + 1);
}

void Relax(SimState& s, bool diffuse) {
    const hn::ScalableTag<double> d;
    if (diffuse)
        RelaxPass<true>(d, s);
    else
        RelaxPass<false>(d, s);
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tsim {

HWY_EXPORT(Relax);

void removedivergence(SimState& s, bool diffuse) { HWY_DYNAMIC_DISPATCH(Relax)(s, diffuse); }

}  // namespace tsim
#endif  // HWY_ONCE
