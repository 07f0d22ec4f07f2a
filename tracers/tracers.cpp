#include "tracers/tracers.h"

#include <algorithm>
#include <cmath>

#include "solver/fperror.h"
#include "solver/random.h"
#include "solver/sample.h"
#include "tracers/logarithm.h"

// The tracers move in blocks. For a block, vector code (compiled for each
// instruction set in the build) samples the velocity copies and computes the
// moved position before the jitter and the speed; the history is shifted;
// the logarithms of the speed measures are taken; then the jitter, the wall
// test and the re-seed, in tracer order, because that is where the random
// numbers are drawn and a re-seed takes two more: a vector of tracers at a
// time where all of them stay, otherwise one at a time. Every value is formed
// with the same operations in the same order as for one tracer at a time, so
// the results are the same to the bit.
//
// A sampling point whose floor does not fit a 32-bit integer must raise the
// invalid flag; a block holding one is sampled again the plain way, which
// does. A block shorter than a vector is sampled a tracer at a time by the
// vector code. The vector code checks each
// vector of points before it samples them, so what it did before it met the
// point repeats operations of the plain way on the same values and raises no
// other flag. The last vector of a block ends with
// its last tracer and may overlap the one before it, which only computes the
// same values again.

#ifndef TANKSIM_TRACERS_BLOCK_DRAWS
#define TANKSIM_TRACERS_BLOCK_DRAWS
namespace tsim {
// The random numbers of a block, taken where the generator makes them but
// never ahead of need: a tracer takes its two in turn, and when none are left,
// as many are taken as the rest of the block needs if no other tracer is
// re-seeded. A re-seed thus takes the two numbers that follow, as one draw at
// a time would.
class BlockDraws {
public:
    explicit BlockDraws(Random& random) : random_(random) {}

    // The next two numbers; `need` (at least 2) is how many the rest of the
    // block needs from these on.
    const double* take(int need) {
        if (ready(need) >= 2) {
            const double* two = at_;
            at_ += 2;
            left_ -= 2;
            return two;
        }
        // One left where the generator makes them; the next one is made anew.
        pair_[0] = at_[0];
        left_ = need - 1;
        at_ = random_.take(left_);
        pair_[1] = at_[0];
        ++at_;
        --left_;
        return pair_;
    }

    // Make sure some are taken, as take(need) would, and say how many are.
    int ready(int need) {
        if (left_ == 0) {
            left_ = need;
            at_ = random_.take(left_);
        }
        return left_;
    }
    // The numbers taken and not yet used, and using m of them.
    const double* next() const { return at_; }
    void use(int m) {
        at_ += m;
        left_ -= m;
    }

private:
    Random& random_;
    const double* at_ = nullptr;
    int left_ = 0;
    double pair_[2];
};

}  // namespace tsim
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tracers/tracers.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "solver/sample-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Tracers first..first + n - 1: the velocity (u, v) at each, sampled from the
// copies, gives the moved position (px, py, indexed from 0 for `first`) and
// 1 + 10 * speed in markervel. False when a floor does not fit; the block is
// then done again the plain way.
bool SampleBlock(SimState& s, int first, int n, double* HWY_RESTRICT px, double* HWY_RESTRICT py) {
    const double* HWY_RESTRICT U = s.vxtemp.data();
    const double* HWY_RESTRICT W = s.vytemp.data();
    const double* HWY_RESTRICT mx = s.markerx.data();
    const double* HWY_RESTRICT my = s.markery.data();
    double* HWY_RESTRICT vel = s.markervel.data();
    const double decim = s.decim;
    const SampleGrid grid(s.Mv, s.Nv, s.vxtemp.rows());
    return SampleRun(
        hn::ScalableTag<double>(), first, n, grid,
        [&](auto d, int k, auto& fx, auto& fy) HWY_ATTR {
            // A pixel position lies half a cell before the cell index it
            // samples: column 1 is met exactly at x = decim / 2.
            const auto half = hn::Set(d, 0.5);
            fx = hn::Add(hn::Div(hn::LoadU(d, mx + k), hn::Set(d, decim)), half);
            fy = hn::Add(hn::Div(hn::LoadU(d, my + k), hn::Set(d, decim)), half);
        },
        [&](auto d, int k, const auto& sample) HWY_ATTR {
            const auto u = sample(U), v = sample(W);
            const auto x = hn::LoadU(d, mx + k), y = hn::LoadU(d, my + k);
            hn::StoreU(hn::Add(x, hn::Mul(u, hn::Set(d, decim))), d, px + (k - first));
            hn::StoreU(hn::Add(y, hn::Mul(v, hn::Set(d, decim))), d, py + (k - first));
            // Its logarithm follows.
            const auto speed = hn::Sqrt(hn::Add(hn::Mul(u, u), hn::Mul(v, v)));
            hn::StoreU(hn::Add(hn::Set(d, 1.0), hn::Mul(hn::Set(d, 10.0), speed)), d, vel + k);
        });
}

// The history of tracers first..first + n - 1 moves back one step: separate
// arrays, copied whole, the oldest first.
void ShiftHistory(SimState& s, int first, int n) {
    const hn::ScalableTag<double> d;
    const TracerArray* from[] = {&s.markerxold2, &s.markeryold2, &s.markerxold,
                                 &s.markeryold,  &s.markerx,     &s.markery};
    TracerArray* to[] = {&s.markerxold3, &s.markeryold3, &s.markerxold2,
                         &s.markeryold2, &s.markerxold,  &s.markeryold};
    for (int a = 0; a < 6; ++a) CopyRun(d, from[a]->data() + first, to[a]->data() + first, n);
}

// Tracers first..first + n - 1 moved from (px, py) (indexed from 0 for
// `first`) by their jitter, and re-seeded where they left the tank, in order.
// A vector of tracers whose numbers are at hand and which all stay is moved
// at once; any other tracer alone. The vector compares only values that are
// numbers (Eq is quiet), so it raises no flag the tracer alone would not.
void JitterBlock(SimState& s, BlockDraws& draws, int first, int n, const double* HWY_RESTRICT px,
                 const double* HWY_RESTRICT py) {
    const hn::ScalableTag<double> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const double right = s.M - 2, bottom = s.N - 1;
    double* HWY_RESTRICT mx = s.markerx.data();
    double* HWY_RESTRICT my = s.markery.data();
    const int last = first + n - 1;
    for (int k = first; k <= last;) {
        if (k + lanes - 1 <= last && draws.ready(2 * (last - k + 1)) >= 2 * lanes) {
            hn::Vec<decltype(d)> jx, jy;
            hn::LoadInterleaved2(d, draws.next(), jx, jy);
            const auto half = hn::Set(d, 0.5), zero = hn::Zero(d);
            const auto nx = hn::Add(hn::LoadU(d, px + (k - first)), hn::Sub(jx, half));
            const auto ny = hn::Add(hn::LoadU(d, py + (k - first)), hn::Sub(jy, half));
            if (hn::AllTrue(d, hn::And(hn::Eq(nx, nx), hn::Eq(ny, ny)))
                && hn::AllTrue(
                    d, hn::And(hn::And(hn::Le(nx, hn::Set(d, right)), hn::Ge(nx, zero)),
                               hn::And(hn::Le(ny, hn::Set(d, bottom)), hn::Ge(ny, zero))))) {
                hn::StoreU(nx, d, mx + k);
                hn::StoreU(ny, d, my + k);
                draws.use(2 * lanes);
                k += lanes;
                continue;
            }
        }
        const double* jitter = draws.take(2 * (last - k + 1));
        const double nx = px[k - first] + (jitter[0] - 0.5);
        const double ny = py[k - first] + (jitter[1] - 0.5);
        mx[k] = nx;
        my[k] = ny;
        if (!(nx <= right && nx >= 0 && ny <= bottom && ny >= 0)) {
            const double* seed = draws.take(2 * (last - k) + 2);
            mx[k] = seed[0] * right;
            my[k] = seed[1] * bottom;
            s.markerxold[k] = s.markerxold2[k] = s.markerxold3[k] = mx[k];
            s.markeryold[k] = s.markeryold2[k] = s.markeryold3[k] = my[k];
        }
        ++k;
    }
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tsim {

HWY_EXPORT(SampleBlock);
HWY_EXPORT(ShiftHistory);
HWY_EXPORT(JitterBlock);

namespace {
constexpr int kBlock = 256;
}  // namespace

void movetracers(SimState& s, Random& random) {
    const int Mv = s.Mv, Nv = s.Nv;
    const double decim = s.decim;
    const double* mx = s.markerx.data();
    const double* my = s.markery.data();
    double* vel = s.markervel.data();

    // Per tracer of a block: the position moved by the velocity, before the jitter.
    double px[kBlock], py[kBlock];
    BlockDraws draws(random);

    for (int first = 1; first <= s.markerN; first += kBlock) {
        const int last = std::min(s.markerN, first + kBlock - 1);
        const int n = last - first + 1;

        if (!HWY_DYNAMIC_DISPATCH(SampleBlock)(s, first, n, px, py)) {
            for (int k = first; k <= last; ++k) {
                const double x = mx[k], y = my[k];
                const SamplePoint p = locate(x / decim + 0.5, y / decim + 0.5, Mv, Nv);
                const double u = sample(s.vxtemp, p);
                const double v = sample(s.vytemp, p);
                px[k - first] = x + u * decim;
                py[k - first] = y + v * decim;
                vel[k] = 1 + 10 * std::sqrt(u * u + v * v);
            }
        }

        HWY_DYNAMIC_DISPATCH(ShiftHistory)(s, first, n);

        takeLogarithms(vel + first, n);

        HWY_DYNAMIC_DISPATCH(JitterBlock)(s, draws, first, n, px, py);
    }
    // The older positions are copies of values checked before.
    checkTracersWritten(s);
}

}  // namespace tsim
#endif  // HWY_ONCE
