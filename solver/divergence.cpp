#include "solver/solver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "solver/fperror.h"

// The relaxation runs 21 times a frame, so it is written for the vector unit
// and compiled for each instruction set in the build.
//
// Several passes sweep the grid together as a wavefront along the columns, a
// tile of kTile columns at a time: pass p relaxes a tile as soon as pass p - 1
// has produced it and the columns on either side, so the columns the passes
// hand on to each other stay in cache however large the grid. Each pass in
// flight but the last keeps its newest columns in a ring in the state's
// relaxColumns, with +0 in the rows above row 1 and below row Nv, and a column
// of +0 stands for the columns beyond the walls: exactly the value a missing
// neighbour counts as. The first pass reads its columns from the velocity
// through its ring, the last writes the velocity, and the one before the last
// writes vxtemp/vytemp as well, so that they hold what the last pass started
// from, as after single passes.
//
// The first sweep of relaxPlain reads the velocity through a full copy instead
// of a ring, so that the velocity the passes started from is still at hand
// when they have raised a floating-point error. Separate passes would have
// stopped after the pass that raised it; so the passes are then made again
// from that copy one at a time, each checked on its own, up to that pass.
//
// A tile is relaxed in blocks of W rows, W the doubles in a vector, each block
// walking along the tile's columns with the neighbourhood in registers; in
// WebAssembly, whose vectors are short and few, two columns at a time walk
// down the rows instead, reading each block's neighbourhood afresh. The
// last block of a column may overlap the one before it; as it reads other
// columns than it writes, it writes the same values again. Each cell sums the
// same terms in the same order as a cell-by-cell pass would, so the result is
// the same to the last bit (signed zeros included) and so are the
// floating-point flags. Grids with fewer rows than a vector are relaxed in
// one-lane vectors.

#ifndef TANKSIM_SOLVER_DIVERGENCE_RINGS
#define TANKSIM_SOLVER_DIVERGENCE_RINGS
namespace tsim {
namespace {

// Columns a pass relaxes at a time, walking along them with the neighbourhood
// in registers.
constexpr int kTile = 4;
// Columns each pass keeps: the tile the next pass reads with one column on
// either side, and the tile written meanwhile.
constexpr int kRingColumns = 2 * kTile + 1;

// Doubles from one column of the rings to the next: rows 0..Nv + 1, rounded up
// to whole cache lines.
std::size_t columnStride(int Nv) {
    return (static_cast<std::size_t>(Nv < 0 ? 0 : Nv) + 2 + 7) / 8 * 8;
}

// Passes one sweep makes: the plain passes of a frame, or fewer on tall grids,
// so that the rings stay within 512 kB, half a second-level cache.
int fusedPasses(int Nv) {
    const std::size_t perPass = kRingColumns * 2 * columnStride(Nv) * sizeof(double);
    return static_cast<int>(std::clamp<std::size_t>(512 * 1024 / perPass, 1, 20));
}

// The start of the rings: the first cache line inside relaxColumns.
double* ringBase(std::vector<double>& columns) {
    const auto at = reinterpret_cast<std::uintptr_t>(columns.data());
    return columns.data() + ((64 - at % 64) % 64) / sizeof(double);
}

// Columns of relaxColumns before the start copy: the column of +0 and the rings
// of both components that each pass of a sweep reads from.
std::size_t ringColumns(int Nv) {
    return static_cast<std::size_t>(1 + fusedPasses(Nv) * kRingColumns * 2);
}

// The copy of the velocity the first sweep started from, behind the rings: the
// columns 1..Mv of vx and vy in turn, with +0 in rows 0 and Nv + 1.
double* startCopy(SimState& s) {
    return ringBase(s.relaxColumns) + columnStride(s.Nv) * ringColumns(s.Nv);
}

}  // namespace
}  // namespace tsim
#endif  // TANKSIM_SOLVER_DIVERGENCE_RINGS

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "solver/divergence.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "solver/vectors-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// K vectors taken as one, each operation made on all K in turn: the sums of K
// blocks of cells, which depend on nothing of each other, go through the
// arithmetic side by side.
template <class V, int K>
struct Group {
    V v[K];
};

template <class V>
HWY_INLINE V Plus(V a, V b) {
    return hn::Add(a, b);
}
template <class V>
HWY_INLINE V Minus(V a, V b) {
    return hn::Sub(a, b);
}
template <class V>
HWY_INLINE V Times(V a, V b) {
    return hn::Mul(a, b);
}

// op on the K vectors of two Groups in turn.
template <class V, int K, class Op>
HWY_INLINE Group<V, K> Each(const Group<V, K>& a, const Group<V, K>& b, Op op) {
    Group<V, K> r;
    for (int k = 0; k < K; ++k) r.v[k] = op(a.v[k], b.v[k]);
    return r;
}
template <class V, int K>
HWY_INLINE Group<V, K> Plus(const Group<V, K>& a, const Group<V, K>& b) {
    return Each(a, b, Plus<V>);
}
template <class V, int K>
HWY_INLINE Group<V, K> Minus(const Group<V, K>& a, const Group<V, K>& b) {
    return Each(a, b, Minus<V>);
}
template <class V, int K>
HWY_INLINE Group<V, K> Times(const Group<V, K>& a, const Group<V, K>& b) {
    return Each(a, b, Times<V>);
}

// The correction of a block of cells from the 3 x 3 neighbourhood of both
// copies: x/y, then the column (l left, c the cells', r right), then the row
// (u above, m the cells', d below). Half the gradient of the divergence, summed
// row by row from the row below to the row above, each row left to right,
// x-copy term first, then divided by 8 (as a multiplication by 1/8, which is
// exact and rounds alike); with Diffuse, diff times the Laplacian on top. The
// two sums are written step by step side by side, each in its own order. V is
// a vector or a Group; two, four and eighth hold 2, 4 and 1/8.
template <bool Diffuse, class V>
HWY_INLINE void Correction(V xlu, V xlm, V xld, V xcu, V xcm, V xcd, V xru, V xrm, V xrd, V ylu,
                           V ylm, V yld, V ycu, V ycm, V ycd, V yru, V yrm, V yrd, V diff, V two,
                           V four, V eighth, V& cx, V& cy) {
    V tx = Minus(xld, yld);
    V ty = Minus(yld, xld);
    tx = Minus(tx, Times(two, xcd));
    ty = Plus(ty, Times(two, ycd));
    tx = Plus(tx, xrd);
    ty = Plus(ty, yrd);
    tx = Plus(tx, yrd);
    ty = Plus(ty, xrd);
    tx = Plus(tx, Times(two, xlm));
    ty = Minus(ty, Times(two, ylm));
    tx = Minus(tx, Times(four, xcm));
    ty = Minus(ty, Times(four, ycm));
    tx = Plus(tx, Times(two, xrm));
    ty = Minus(ty, Times(two, yrm));
    tx = Plus(tx, xlu);
    ty = Plus(ty, ylu);
    tx = Plus(tx, ylu);
    ty = Plus(ty, xlu);
    tx = Minus(tx, Times(two, xcu));
    ty = Plus(ty, Times(two, ycu));
    tx = Plus(tx, xru);
    ty = Plus(ty, yru);
    tx = Minus(tx, yru);
    ty = Minus(ty, xru);
    cx = Times(tx, eighth);
    cy = Times(ty, eighth);

    if constexpr (Diffuse) {
        const V lx = Minus(Plus(Plus(Plus(xlm, xrm), xcu), xcd), Times(four, xcm));
        const V ly = Minus(Plus(Plus(Plus(ylm, yrm), ycu), ycd), Times(four, ycm));
        cx = Plus(cx, Times(diff, lx));
        cy = Plus(cy, Times(diff, ly));
    }
}

#if HWY_TARGET == HWY_WASM
// WebAssembly's vectors hold two doubles, and its engines on x86-64 keep no
// more than sixteen of them in registers: too few to carry a tile's
// neighbourhood along its columns. There the tile is relaxed K columns at a time, walking down
// the rows and reading each block's neighbourhood afresh, the sums of the K
// columns side by side. x and y are the columns from the one left of the K
// to the one right of them, as for RelaxTile, and so are the outputs.
template <int K, bool Diffuse, class D>
HWY_INLINE void RelaxColumns(D d, int Nv, const double* const* x, const double* const* y,
                             double diffusion, double two, double* const* outX, double* const* outY,
                             double* const* copyX, double* const* copyY) {
    // Each block is read and written from the row above it, so that its
    // three rows lie at offsets 0, 1 and 2 from one address. The body is
    // inlined by force: left a call per block, it read the columns' addresses
    // back from memory each time.
    ForEachVector(
        d, 0, Nv, [&](auto d, int up) HWY_ATTR __attribute__((always_inline)) {
            using V = hn::Vec<decltype(d)>;
            using G = Group<V, K>;
            V xu[K + 2], xm[K + 2], xd[K + 2], yu[K + 2], ym[K + 2], yd[K + 2];
            for (int k = 0; k < K + 2; ++k)
                xd[k] = hn::LoadU(d, x[k] + up + 2), yd[k] = hn::LoadU(d, y[k] + up + 2);
            for (int k = 0; k < K + 2; ++k)
                xm[k] = hn::LoadU(d, x[k] + up + 1), ym[k] = hn::LoadU(d, y[k] + up + 1);
            for (int k = 0; k < K + 2; ++k)
                xu[k] = hn::LoadU(d, x[k] + up), yu[k] = hn::LoadU(d, y[k] + up);
            // The K blocks from the column `from` on (0 left, 1 the cells', 2 right).
            const auto at = [](const V* column, int from) {
                G g;
                for (int k = 0; k < K; ++k) g.v[k] = column[from + k];
                return g;
            };
            const auto same = [](V v) {
                G g;
                for (int k = 0; k < K; ++k) g.v[k] = v;
                return g;
            };
            G cx, cy;
            Correction<Diffuse>(at(xu, 0), at(xm, 0), at(xd, 0), at(xu, 1), at(xm, 1), at(xd, 1),
                                at(xu, 2), at(xm, 2), at(xd, 2), at(yu, 0), at(ym, 0), at(yd, 0),
                                at(yu, 1), at(ym, 1), at(yd, 1), at(yu, 2), at(ym, 2), at(yd, 2),
                                same(hn::Set(d, diffusion)), same(hn::Set(d, two)),
                                same(hn::Set(d, 4.0)), same(hn::Set(d, 0.125)), cx, cy);
            for (int k = 0; k < K; ++k) {
                const V newX = hn::Add(xm[k + 1], cx.v[k]), newY = hn::Add(ym[k + 1], cy.v[k]);
                hn::StoreU(newX, d, outX[k] + up + 1);
                hn::StoreU(newY, d, outY[k] + up + 1);
                if (copyX) {
                    hn::StoreU(newX, d, copyX[k] + up + 1);
                    hn::StoreU(newY, d, copyY[k] + up + 1);
                }
            }
        });
}
#endif

// Relax rows 1..Nv of the n <= kTile columns of a tile, in blocks of W rows,
// each walking along the columns with the neighbourhood in registers (in
// WebAssembly, two columns at a time with RelaxColumns). x and y
// are the columns from the one left of the tile to the one right of it in the
// field the pass starts from, indexed by row, with +0 in rows 0 and Nv + 1.
// Column k's result goes to outX[k]/outY[k] and, when copyX is given, to
// copyX[k]/copyY[k] too.
template <bool Diffuse, class D>
HWY_INLINE void RelaxTile(D d, int Nv, int n, const double* const (&x)[kTile + 2],
                          const double* const (&y)[kTile + 2], double diffusion,
                          double* const (&outX)[kTile], double* const (&outY)[kTile],
                          double* const* copyX, double* const* copyY) {
#if HWY_TARGET == HWY_WASM
    // 2 read through a volatile: the compiler would turn the products by two
    // into sums (x + x, the same bits), and the adders are what the engines'
    // code waits for, while the multipliers are idle.
    volatile double twoUnknown = 2.0;
    const double two = twoUnknown;
    // The pass that leaves copies has a loop of its own, so that the others'
    // hold no test for them.
    int k = 0;
    if (copyX)
        for (; k + 2 <= n; k += 2)
            RelaxColumns<2, Diffuse>(d, Nv, x + k, y + k, diffusion, two, outX + k, outY + k,
                                     copyX + k, copyY + k);
    else
        for (; k + 2 <= n; k += 2)
            RelaxColumns<2, Diffuse>(d, Nv, x + k, y + k, diffusion, two, outX + k, outY + k,
                                     nullptr, nullptr);
    if (k < n)
        RelaxColumns<1, Diffuse>(d, Nv, x + k, y + k, diffusion, two, outX + k, outY + k,
                                 copyX ? copyX + k : nullptr, copyY ? copyY + k : nullptr);
#else
    ForEachVector(d, 1, Nv, [&](auto d, int j) HWY_ATTR {
        using V = hn::Vec<decltype(d)>;
        const V diff = hn::Set(d, diffusion);
        V xlu = hn::LoadU(d, x[0] + j - 1), xlm = hn::LoadU(d, x[0] + j),
          xld = hn::LoadU(d, x[0] + j + 1);
        V ylu = hn::LoadU(d, y[0] + j - 1), ylm = hn::LoadU(d, y[0] + j),
          yld = hn::LoadU(d, y[0] + j + 1);
        V xcu = hn::LoadU(d, x[1] + j - 1), xcm = hn::LoadU(d, x[1] + j),
          xcd = hn::LoadU(d, x[1] + j + 1);
        V ycu = hn::LoadU(d, y[1] + j - 1), ycm = hn::LoadU(d, y[1] + j),
          ycd = hn::LoadU(d, y[1] + j + 1);
#pragma GCC unroll 8
        for (int k = 0; k < kTile; ++k) {
            if (k == n) break;
            const V xru = hn::LoadU(d, x[k + 2] + j - 1), xrm = hn::LoadU(d, x[k + 2] + j),
                    xrd = hn::LoadU(d, x[k + 2] + j + 1);
            const V yru = hn::LoadU(d, y[k + 2] + j - 1), yrm = hn::LoadU(d, y[k + 2] + j),
                    yrd = hn::LoadU(d, y[k + 2] + j + 1);
            V cx, cy;
            Correction<Diffuse>(xlu, xlm, xld, xcu, xcm, xcd, xru, xrm, xrd, ylu, ylm, yld, ycu,
                                ycm, ycd, yru, yrm, yrd, diff, hn::Set(d, 2.0), hn::Set(d, 4.0),
                                hn::Set(d, 0.125), cx, cy);
            const V newX = hn::Add(xcm, cx), newY = hn::Add(ycm, cy);
            hn::StoreU(newX, d, outX[k] + j);
            hn::StoreU(newY, d, outY[k] + j);
            if (copyX) {
                hn::StoreU(newX, d, copyX[k] + j);
                hn::StoreU(newY, d, copyY[k] + j);
            }
            xlu = xcu, xlm = xcm, xld = xcd, ylu = ycu, ylm = ycm, yld = ycd;
            xcu = xru, xcm = xrm, xcd = xrd, ycu = yru, ycm = yrm, ycd = yrd;
        }
    });
#endif
}

// `passes` passes in one sweep, at most fusedPasses(Nv); with Diffuse the last
// one adds the viscosity. `copies`: leave in vxtemp/vytemp what the last pass
// started from (a sweep that another follows need not). `keepStart`: read the
// velocity through the start copy, which then keeps it.
template <bool Diffuse, class D>
HWY_INLINE void RelaxSweep(D d, SimState& s, int passes, bool copies, bool keepStart) {
    const int Mv = s.Mv, Nv = s.Nv;
    const std::size_t stride = columnStride(Nv);
    double* const base = ringBase(s.relaxColumns);
    double* const zero = base;
    double* const start = keepStart ? startCopy(s) : nullptr;
    // Column c of the field pass `level` starts from (level 0: the velocity),
    // +0 beyond the walls.
    const auto ring = [&](int level, int c, int component) {
        if (c < 1 || c > Mv) return zero;
        if (level == 0 && start)
            return start + stride * static_cast<std::size_t>(2 * c - 2 + component);
        const int slot = (level * kRingColumns + c % kRingColumns) * 2 + component;
        return base + stride * static_cast<std::size_t>(1 + slot);
    };
    const int tiles = (Mv + kTile - 1) / kTile;

    // Step t moves each pass p on to tile t - 2p, last pass first, and then
    // takes tile t of the velocity. So the columns a pass reads were written
    // one step before, not just now: reading them does not wait for the stores
    // that wrote them.
    for (int t = 0; t < tiles + 2 * passes; ++t) {
        for (int p = std::min(passes, t / 2); p >= 1 && t - 2 * p < tiles; --p) {
            const int c0 = (t - 2 * p) * kTile + 1, n = std::min(kTile, Mv - c0 + 1);
            const double* x[kTile + 2];
            const double* y[kTile + 2];
            for (int k = 0; k < kTile + 2; ++k) {
                x[k] = ring(p - 1, c0 - 1 + k, 0);
                y[k] = ring(p - 1, c0 - 1 + k, 1);
            }
            double* outX[kTile];
            double* outY[kTile];
            double* copyX[kTile];
            double* copyY[kTile];
            for (int k = 0; k < kTile; ++k) {
                const int c = std::min(c0 + k, Mv);
                outX[k] = p < passes ? ring(p, c, 0) : s.vx[c];
                outY[k] = p < passes ? ring(p, c, 1) : s.vy[c];
                copyX[k] = s.vxtemp[c];
                copyY[k] = s.vytemp[c];
            }
            const bool copy = copies && p == passes - 1;
            if (p < passes)
                RelaxTile<false>(d, Nv, n, x, y, s.diff, outX, outY, copy ? copyX : nullptr,
                                 copy ? copyY : nullptr);
            else
                RelaxTile<Diffuse>(d, Nv, n, x, y, s.diff, outX, outY, nullptr, nullptr);
        }
        for (int c = t * kTile + 1; c <= std::min(t * kTile + kTile, Mv); ++c) {
            CopyRun(d, s.vx[c] + 1, ring(0, c, 0) + 1, Nv);
            CopyRun(d, s.vy[c] + 1, ring(0, c, 1) + 1, Nv);
            if (copies && passes == 1) {
                CopyRun(d, s.vx[c] + 1, s.vxtemp[c] + 1, Nv);
                CopyRun(d, s.vy[c] + 1, s.vytemp[c] + 1, Nv);
            }
        }
    }
}

template <bool Diffuse>
void RelaxIn(SimState& s, int passes, bool copies, bool keepStart) {
    RelaxSweep<Diffuse>(hn::ScalableTag<double>(), s, passes, copies, keepStart);
}

void Relax(SimState& s, int passes, bool diffuse, bool copies, bool keepStart) {
    if (diffuse)
        RelaxIn<true>(s, passes, copies, keepStart);
    else
        RelaxIn<false>(s, passes, copies, keepStart);
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tsim {

HWY_EXPORT(Relax);

std::size_t relaxColumnsSize(int Mv, int Nv) {
    // The column of +0, the rings, the start copy of both components and a
    // cache line of room to align the start.
    const auto columns = ringColumns(Nv) + 2 * static_cast<std::size_t>(Mv < 0 ? 0 : Mv);
    return columnStride(Nv) * columns + 8;
}

namespace {
void sweep(SimState& s, int passes, bool diffuse, bool copies, bool keepStart = false) {
    if (s.Mv < 1 || s.Nv < 1 || passes < 1) return;
    // A state not sized by initState gets its rings here, once.
    if (s.relaxColumns.size() < relaxColumnsSize(s.Mv, s.Nv))
        s.relaxColumns.assign(relaxColumnsSize(s.Mv, s.Nv), 0.0);
    HWY_DYNAMIC_DISPATCH(Relax)(s, passes, diffuse, copies, keepStart);
    // The copies hold values checked before.
    checkVelocityWritten(s);
}

// Put back the velocity the first sweep started from.
void restoreStart(SimState& s) {
    const std::size_t stride = columnStride(s.Nv);
    const auto bytes = static_cast<std::size_t>(s.Nv) * sizeof(double);
    const double* from = startCopy(s) + 1;
    for (int c = 1; c <= s.Mv; ++c, from += 2 * stride) {
        std::memcpy(s.vx[c] + 1, from, bytes);
        std::memcpy(s.vy[c] + 1, from + stride, bytes);
    }
}
}  // namespace

void removedivergence(SimState& s, bool diffuse) { sweep(s, 1, diffuse, true); }

void relaxPlain(SimState& s, int passes) {
    const int earlier = raisedFloatingPointErrors();
    if (earlier == 0) {
        const int most = fusedPasses(s.Nv);
        for (int done = 0; done < passes; done += most)
            sweep(s, std::min(most, passes - done), false, passes - done <= most, done == 0);
        if (raisedFloatingPointErrors() == 0) return;
        restoreStart(s);
    }
    // Some pass raised an error, or one was flagged before and would hide it:
    // the passes one at a time, each checked on its own, up to the first that
    // raises.
    for (int pass = 0; pass < passes; ++pass) {
        clearFloatingPointErrors(raisedFloatingPointErrors());
        removedivergence(s, false);
        if (raisedFloatingPointErrors() != 0) break;
    }
    if (earlier != 0) raiseFloatingPointErrors(earlier);
}

}  // namespace tsim
#endif  // HWY_ONCE
